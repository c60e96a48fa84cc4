// libFuzzer target for the WAV and AIFF header parsers and the frame reader.
// Each input is written to a scratch file, opened, read, extended in place
// when the parser allows it, and read back; the invariants below must hold
// for any input.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "audio/files/ZeAIFFFile.h"
#include "audio/files/ZeWaveFile.h"

namespace {

#ifdef ULMI_FUZZ_AIFF
const char *const kName = "input.aif";
ZeAudioFile *makeFile(const QString &path) { return new ZeAIFFFile(path, nullptr); }
#else
const char *const kName = "input.wav";
ZeAudioFile *makeFile(const QString &path) { return new ZeWaveFile(path, nullptr); }
#endif

void fail(const char *what, int line)
{
    std::fprintf(stderr, "invariant broken at line %d: %s\n", line, what);
    std::abort();
}
#define check(condition) ((condition) ? (void)0 : fail(#condition, __LINE__))

const QString &scratchPath()
{
    static QTemporaryDir dir(QDir::tempPath() + "/ulmifuzz-XXXXXX");
    static const QString path = dir.path() + "/" + kName;
    return path;
}

void readSome(ZeAudioFile *file, std::vector<std::vector<float>> &store)
{
    const int channels = file->channelCount();
    check(channels >= 1 && channels <= ZeAudioFile::MaxChannels);
    const int bits = file->bitsPerSample();
    check(bits == 8 || bits == 16 || bits == 24 || bits == 32);
    check(!file->isFloat() || bits == 32);
    check(file->sampleRate() > 0.0);
    check(file->frameCount() >= 0);
    check(file->frameCount() == 0 || file->dataOffset() + file->frameCount() * channels * (bits / 8) <= file->size());
    // A little past the end as well: the zero fill is read too.
    const int64_t count = std::min<int64_t>(file->frameCount(), 2000) + 3;
    store.assign(size_t(channels), std::vector<float>(size_t(count), 1.0f));
    float *ptrs[ZeAudioFile::MaxChannels];
    for (int i = 0; i < channels; ++i)
        ptrs[i] = store[size_t(i)].data();
    check(file->readFrames(ptrs, 0, count));
    for (int i = 0; i < channels; ++i)
        for (float v : store[size_t(i)])
            check(std::isfinite(v));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString &path = scratchPath();
    {
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        out.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    std::vector<std::vector<float>> store;

    ZeAudioFile *file = makeFile(path);
    const bool valid = file->openRead();
    check(valid == file->hasValidHeader());
    int64_t frames = 0;
    if (valid) {
        readSome(file, store);
        frames = file->frameCount();
    }
    file->release();

    // Appending only happens to files laid out as the writer would lay them
    // out; the result must parse with the new frames.
    file = makeFile(path);
    if (file->openWrite()) {
        const int channels = file->channelCount();
        std::vector<std::vector<float>> more(size_t(channels), std::vector<float>(5, 0.5f));
        float *ptrs[ZeAudioFile::MaxChannels];
        for (int i = 0; i < channels; ++i)
            ptrs[i] = more[size_t(i)].data();
        const int64_t start = file->frameCount();
        const bool wrote = file->writeFrames(ptrs, start, 5);
        const bool finished = file->finishAndClose();
        file->release();
        if (wrote && finished) {
            ZeAudioFile *back = makeFile(path);
            check(back->openRead());
            check(back->frameCount() == start + 5);
            check(!valid || start == frames);
            readSome(back, store);
            back->release();
        }
    } else {
        file->release();
    }
    return 0;
}
