// libFuzzer target for the spectrum sample file reader. Each input is
// written to a scratch file and read; the reader must refuse it or hand
// back frames that are safe to play, allocating no more than the file can
// justify.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "spectral/ZeSpectrumSampleFile.h"

namespace {

void fail(const char *what, int line)
{
    // The line goes out first because abort ends the process at once; libFuzzer then reports the
    // input as a crash.
    std::fprintf(stderr, "invariant broken at line %d: %s\n", line, what);
    std::abort();
}
// Unlike assert, this stays active when NDEBUG is defined. __LINE__ expands where the macro is
// used, so the message names the failed check.
#define check(condition) ((condition) ? (void)0 : fail(#condition, __LINE__))

const QString &scratchPath()
{
    // Created on the first call and kept for the whole process, so every input reuses one file.
    static QTemporaryDir dir(QDir::tempPath() + "/ulmifuzz-XXXXXX");
    static const QString path = dir.path() + "/input.sssamp";
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString &path = scratchPath();
    {
        // The inner scope closes the file, which flushes its buffer before the reader opens it.
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        out.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return 0;

    ZeSpectrumSampleHeader header;
    ZeSpectrumFrames frames;
    const bool ok = ZeSpectrumSampleFile::read(in, header, frames);
    if (!ok) {
        // A refusal must leave no partly filled frames behind.
        check(frames.channelCount == 0 && frames.frameCount == 0);
        return 0;
    }
    const int c = header.channelCount();
    const int p = header.partialCount();
    const int f = header.frameCount();
    check(c >= 1 && c <= ZeSpectrumSampleHeader::MaxChannels);
    check(p >= 1 && p <= ZeSpectrumSampleHeader::MaxPartials);
    check(f >= 0);
    check(frames.channelCount == c && frames.frameCount == f);
    // Each partial takes 8 bytes: 2 frames, 1 channel and 4 partials need 64 beyond the header.
    // Widening f first keeps the product from overflowing int.
    check(int64_t(ZeSpectrumSampleHeader::Size) + int64_t(f) * c * p * 8 <= int64_t(size));
    check(std::isfinite(frames.duration) && frames.duration >= 0.0);
    check(std::isfinite(header.baseFrequency()));
    for (int ch = 0; ch < c; ++ch) {
        for (int i = 0; i < f; ++i) {
            const ZeSpectrum *s = frames.frame(ch, i);
            check(s && s->count() == p && s->partials());
            check(s->frameTime() > 0.0 && std::isfinite(s->frameTime()));
            for (int k = 0; k < p; ++k) {
                check(std::isfinite(s->partials()[k].amplitude));
                check(std::isfinite(s->partials()[k].frequency));
            }
        }
    }
    // One step outside each end must give null.
    check(!frames.frame(c, 0) && !frames.frame(-1, 0) && !frames.frame(0, f) && !frames.frame(0, -1));
    return 0;
}
