#include "audio/asio/drivers/ZeWaveFileWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <QFile>

#include "core/ZeUtilities.h"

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

// All of the bytes at the offset, or as many as the system took; error
// holds why it took no more (a write that takes nothing counts as a full
// disk).
int64_t writeAt(int fd, const unsigned char *bytes, int64_t count, int64_t offset, int &error)
{
    int64_t done = 0;
    while (done < count) {
        const ssize_t n = ::pwrite(fd, bytes + done, static_cast<size_t>(count - done), static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n < 0 ? errno : ENOSPC;
            break;
        }
        done += n;
    }
    return done;
}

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
    for (int n = 1; n <= 999 && m_fd < 0; ++n) {
        const std::string path = base + stem + (n == 1 ? std::string() : " (" + std::to_string(n) + ")") + ".wav";
        // O_EXCL: fails when anything is at the name, a link too (it is
        // never followed), so no user file is ever replaced or written
        // through; O_NOFOLLOW says the same should a system not.
        m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (m_fd >= 0) {
            QString reason;
            if (!isOpenAt(m_fd, QFile::decodeName(path.c_str()), &reason)) {
                // Not the new file any more: whatever is there is left alone.
                ::close(m_fd);
                m_fd = -1;
                error = path + ": " + reason.toStdString();
                return false;
            }
            m_path = path;
        } else if (errno != EEXIST && errno != ELOOP) {
            error = path + ": " + std::strerror(errno);
            return false;
        }
    }
    if (m_fd < 0) {
        error = "no free file name in " + folder;
        return false;
    }
    m_channels = channels;
    m_rate = rate;
    m_float = isFloat;
    m_frames = 0;
    m_limitFrames = (int64_t(0xffffffffu) - headerBytes()) / frameBytes();
    m_maxFrames = m_limitFrames;
    if (!writeHeader()) {
        error = m_path + ": header not written";
        ::close(m_fd);
        m_fd = -1;
        std::remove(m_path.c_str());
        return false;
    }
    return true;
}

int64_t ZeWaveFileWriter::headerBytes() const { return m_float ? kFloatHeader : kIntHeader; }
int64_t ZeWaveFileWriter::frameBytes() const { return int64_t(m_channels) * (m_float ? 4 : 2); }

void ZeWaveFileWriter::setMaxFrames(int64_t maxFrames)
{
    m_maxFrames = std::max<int64_t>(0, std::min(maxFrames, m_limitFrames));
}

bool ZeWaveFileWriter::writeHeader()
{
    const int bytes = m_float ? 4 : 2;
    const uint32_t blockAlign = static_cast<uint32_t>(m_channels * bytes);
    const uint32_t dataBytes = static_cast<uint32_t>(m_frames * blockAlign);
    const int64_t headerBytes = this->headerBytes();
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
    return writeAt(m_fd, h, headerBytes, 0, m_lastError) == headerBytes;
}

bool ZeWaveFileWriter::write(const void *interleaved, int frames)
{
    if (m_fd < 0 || frames <= 0)
        return m_fd >= 0;
    const int64_t n = std::min<int64_t>(frames, m_maxFrames - m_frames);
    if (n <= 0)
        return true;
    const int64_t bytes = n * frameBytes();
    const int64_t done = writeAt(m_fd, static_cast<const unsigned char *>(interleaved), bytes,
                                 headerBytes() + m_frames * frameBytes(), m_lastError);
    // A partial frame is written over by the next write or cut at close.
    m_frames += done / frameBytes();
    return done == bytes;
}

bool ZeWaveFileWriter::isNoRoom(int error)
{
    return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

bool ZeWaveFileWriter::updateHeader()
{
    if (m_fd < 0)
        return false;
    return writeHeader();
}

void ZeWaveFileWriter::close()
{
    if (m_fd < 0)
        return;
    writeHeader();
    // Bytes past the last whole frame (a write cut short) must not follow
    // the data the header describes.
    [[maybe_unused]] const int cut = ::ftruncate(m_fd, static_cast<off_t>(headerBytes() + m_frames * frameBytes()));
    ::close(m_fd);
    m_fd = -1;
}
