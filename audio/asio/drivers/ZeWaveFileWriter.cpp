#include "audio/asio/drivers/ZeWaveFileWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

void put16(unsigned char *p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

void put32(unsigned char *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// 16-bit: RIFF, fmt (16 bytes), data. Float: RIFF, fmt (18 bytes), fact, data.
constexpr int kIntHeader = 44;
constexpr int kFloatHeader = 58;

} // namespace

ZeWaveFileWriter::~ZeWaveFileWriter()
{
    close();
}

bool ZeWaveFileWriter::create(const std::string &folder, const std::string &stem, int channels, int rate,
                              bool isFloat, std::string &error)
{
    close();
    if (channels < 1 || channels > 64 || rate < 1) {
        error = "invalid channel count or rate";
        return false;
    }
    std::string base = folder;
    if (!base.empty() && base.back() != '/')
        base += '/';
    for (int n = 1; n <= 999 && !m_file; ++n) {
        const std::string path = base + stem + (n == 1 ? std::string() : " (" + std::to_string(n) + ")") + ".wav";
        // "x": fails when the file exists, so no user file is ever replaced.
        m_file = std::fopen(path.c_str(), "wbx");
        if (m_file)
            m_path = path;
        else if (errno != EEXIST) {
            error = path + ": " + std::strerror(errno);
            return false;
        }
    }
    if (!m_file) {
        error = "no free file name in " + folder;
        return false;
    }
    m_channels = channels;
    m_rate = rate;
    m_float = isFloat;
    m_frames = 0;
    const int64_t blockAlign = static_cast<int64_t>(channels) * (isFloat ? 4 : 2);
    m_limitFrames = (int64_t(0xffffffffu) - (isFloat ? kFloatHeader : kIntHeader)) / blockAlign;
    m_maxFrames = m_limitFrames;
    if (!writeHeader()) {
        error = m_path + ": header not written";
        std::fclose(m_file);
        m_file = nullptr;
        std::remove(m_path.c_str());
        return false;
    }
    return true;
}

void ZeWaveFileWriter::setMaxFrames(int64_t maxFrames)
{
    m_maxFrames = std::max<int64_t>(0, std::min(maxFrames, m_limitFrames));
}

bool ZeWaveFileWriter::writeHeader()
{
    const int bytes = m_float ? 4 : 2;
    const uint32_t blockAlign = static_cast<uint32_t>(m_channels * bytes);
    const uint32_t dataBytes = static_cast<uint32_t>(m_frames * blockAlign);
    const int headerBytes = m_float ? kFloatHeader : kIntHeader;
    unsigned char h[kFloatHeader];
    std::memset(h, 0, sizeof h);
    std::memcpy(h, "RIFF", 4);
    put32(h + 4, static_cast<uint32_t>(headerBytes - 8) + dataBytes);
    std::memcpy(h + 8, "WAVE", 4);
    std::memcpy(h + 12, "fmt ", 4);
    put32(h + 16, m_float ? 18 : 16);
    put16(h + 20, m_float ? 3 : 1);
    put16(h + 22, static_cast<uint32_t>(m_channels));
    put32(h + 24, static_cast<uint32_t>(m_rate));
    put32(h + 28, static_cast<uint32_t>(m_rate) * blockAlign);
    put16(h + 32, blockAlign);
    put16(h + 34, static_cast<uint32_t>(bytes * 8));
    unsigned char *p = h + 36;
    if (m_float) {
        put16(p, 0); // no extension
        p += 2;
        std::memcpy(p, "fact", 4);
        put32(p + 4, 4);
        put32(p + 8, static_cast<uint32_t>(m_frames));
        p += 12;
    }
    std::memcpy(p, "data", 4);
    put32(p + 4, dataBytes);
    if (std::fseek(m_file, 0, SEEK_SET) != 0)
        return false;
    if (std::fwrite(h, 1, static_cast<size_t>(headerBytes), m_file) != static_cast<size_t>(headerBytes))
        return false;
    const long end = static_cast<long>(headerBytes + static_cast<int64_t>(dataBytes));
    return std::fseek(m_file, end, SEEK_SET) == 0;
}

bool ZeWaveFileWriter::write(const void *interleaved, int frames)
{
    if (!m_file || frames <= 0)
        return m_file != nullptr;
    const int64_t n = std::min<int64_t>(frames, m_maxFrames - m_frames);
    if (n <= 0)
        return true;
    const size_t bytes = static_cast<size_t>(n) * static_cast<size_t>(m_channels) * (m_float ? 4u : 2u);
    if (std::fwrite(interleaved, 1, bytes, m_file) != bytes)
        return false;
    m_frames += n;
    return true;
}

bool ZeWaveFileWriter::updateHeader()
{
    if (!m_file)
        return false;
    return writeHeader() && std::fflush(m_file) == 0;
}

void ZeWaveFileWriter::close()
{
    if (!m_file)
        return;
    writeHeader();
    std::fclose(m_file);
    m_file = nullptr;
}
