/*
 * Reads a WAV file whole and walks its chunks to report the size fields as written, without
 * holding them against the file's real length.
 */
#include "audio/support/WaveHeader.h"

#include <QByteArray>
#include <QFile>

namespace ulmitest {

namespace {

int64_t le32(const QByteArray &b, int64_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(b[static_cast<int>(at) + i]);
    return int64_t(v);
}

} // namespace

WaveHeader readWaveHeader(const QString &path)
{
    WaveHeader h;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return h;
    const QByteArray b = f.readAll();
    h.fileBytes = b.size();
    if (b.size() < 12 || !b.startsWith("RIFF") || b.mid(8, 4) != "WAVE")
        return h;
    h.riffBytes = le32(b, 4);
    for (int64_t at = 12; at + 8 <= b.size();) {
        const QByteArray id = b.mid(static_cast<int>(at), 4);
        const int64_t size = le32(b, at + 4);
        if (id == "fact" && size >= 4 && at + 12 <= b.size())
            h.factFrames = le32(b, at + 8);
        // The walk ends here, so a fact chunk after the data is not seen.
        if (id == "data") {
            h.dataAt = at + 8;
            h.dataBytes = size;
            break;
        }
        // Chunks are padded to an even length: one of 5 bytes takes 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    return h;
}

} // namespace ulmitest
