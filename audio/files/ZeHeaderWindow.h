#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "audio/files/ZeAudioFile.h"

// Reads a file's header a block at a time: a file of many small chunks
// costs one read per block rather than one seek and read per chunk, and a
// chunk the parser does not want (a large tag, say) is jumped over without
// being read at all. Bytes come back as stored; the caller decodes them.
class ZeHeaderWindow
{
public:
    ZeHeaderWindow(ZeAudioFile &file, int64_t fileSize) : m_file(file), m_fileSize(fileSize) {}
    ZeHeaderWindow(const ZeHeaderWindow &) = delete;
    ZeHeaderWindow &operator=(const ZeHeaderWindow &) = delete;

    // Copies count bytes from pos; false when they do not all lie in the
    // file or the read fails.
    bool get(int64_t pos, char *out, int count)
    {
        if (pos < 0 || count < 0 || count > kBlock || pos > m_fileSize - count)
            return false;
        if (m_start < 0 || pos < m_start || pos + count > m_start + m_filled) {
            m_start = -1;
            if (!m_file.seekBytes(pos))
                return false;
            const int want = int(std::min<int64_t>(kBlock, m_fileSize - pos));
            const int64_t got = m_file.readBytes(m_block, want);
            if (got < count)
                return false;
            m_start = pos;
            m_filled = int(got);
        }
        std::memcpy(out, m_block + (pos - m_start), size_t(count));
        return true;
    }

    static uint16_t be16(const char *b) { return uint16_t((uint8_t(b[0]) << 8) | uint8_t(b[1])); }
    static uint32_t be32(const char *b) { return (uint32_t(be16(b)) << 16) | be16(b + 2); }
    static uint16_t le16(const char *b) { return uint16_t(uint8_t(b[0]) | (uint8_t(b[1]) << 8)); }
    static uint32_t le32(const char *b) { return uint32_t(le16(b)) | (uint32_t(le16(b + 2)) << 16); }

private:
    static constexpr int kBlock = 4096;
    ZeAudioFile &m_file;
    const int64_t m_fileSize;
    int64_t m_start = -1;
    int m_filled = 0;
    char m_block[kBlock];
};
