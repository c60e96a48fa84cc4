/*
 * Builds WAV and sample files byte by byte in memory, then writes them out in one go. The WAV path
 * appends its fields in file order, while the sample header is a zeroed block patched at fixed
 * offsets.
 */
#include "spectral/support/SampleFiles.h"

#include <QFile>

#include <cstring>

namespace samplefiles {
namespace {
void put16(QByteArray &b, uint16_t v)
{
    b.append(char(v & 0xff));
    b.append(char(v >> 8));
}
// Lowest byte first on any machine: 36 becomes 24 00 00 00 in hex.
void put32(QByteArray &b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.append(char((v >> (8 * i)) & 0xff));
}
void putAt(QByteArray &b, int offset, const void *v, int size)
{
    std::memcpy(b.data() + offset, v, size_t(size)); // the test machine is little-endian
}
} // namespace

bool writeFloatWave(const QString &path, int sampleRate, int channels, int64_t frames,
                    const std::function<float(int64_t, int)> &signal)
{
    QByteArray data;
    data.reserve(int(frames * channels * 4));
    for (int64_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c) {
            const float s = signal(f, c);
            uint32_t bits;
            std::memcpy(&bits, &s, 4);
            put32(data, bits);
        }
    QByteArray out("RIFF");
    // 36 counts what follows this field besides the samples: 4 for WAVE, 24 for the format chunk,
    // 8 for the data chunk's head. Two stereo frames hold 16 bytes, giving 52.
    put32(out, uint32_t(36 + data.size()));
    out.append("WAVEfmt ");
    put32(out, 16);
    put16(out, 3); // IEEE float
    put16(out, uint16_t(channels));
    put32(out, uint32_t(sampleRate));
    put32(out, uint32_t(sampleRate * channels * 4));
    put16(out, uint16_t(channels * 4));
    put16(out, 32);
    out.append("data");
    put32(out, uint32_t(data.size()));
    out.append(data);
    return writeFile(path, out);
}

QByteArray headerBytes(const Header &h)
{
    QByteArray b(1024, '\0');
    // A longer magic is cut at 8 bytes and a shorter one is padded with zeros.
    std::memcpy(b.data(), h.magic.constData(), size_t(std::min(8, int(h.magic.size()))));
    putAt(b, 32, &h.frameTime, 8);
    putAt(b, 40, &h.peak, 8);
    putAt(b, 48, &h.baseFrequency, 8);
    putAt(b, 64, &h.channels, 4);
    putAt(b, 68, &h.partials, 4);
    putAt(b, 72, &h.frames, 4);
    return b;
}

QByteArray sampleFile(const Header &h, const std::vector<Partial> &body)
{
    // The body isn't checked against the header's counts, so a test can make the two disagree.
    QByteArray b = headerBytes(h);
    b.append(reinterpret_cast<const char *>(body.data()), int(body.size() * sizeof(Partial)));
    return b;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// A file that can't be opened gives an empty array, just as an empty file does.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace samplefiles
