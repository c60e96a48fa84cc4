// Cost of reading and writing audio file frames: 512-frame blocks of a
// stereo file as the player reads them, per sample format, and the sample
// converters alone on one full I/O chunk.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <vector>

#include "audio/files/ZeAIFFFile.h"
#include "audio/files/ZeAudioFileReader.h"
#include "audio/files/ZeSampleConverters.h"
#include "audio/files/ZeWaveFile.h"

namespace {

constexpr int kBlock = 512;
constexpr int64_t kFrames = 44100 * 10;

// Owns channel buffers and the pointer array that the readers and writers expect. The pointers aim
// into data, so its vectors must not be resized, and a copy would still point at the original's
// buffers.
struct Planar
{
    Planar(int channels, int64_t frames) : data(size_t(channels), std::vector<float>(size_t(frames)))
    {
        for (auto &c : data)
            ptrs.push_back(c.data());
    }
    std::vector<std::vector<float>> data;
    std::vector<float *> ptrs;
};

QString makeFile(const QTemporaryDir &dir, const char *name, int bits, double rate = 44100,
                 int64_t frames = kFrames)
{
    const QString path = dir.path() + "/" + name;
    ZeAudioFile *file = createAudioFile(path, nullptr);
    file->setChannelCount(2);
    file->setBitsPerSample(bits);
    file->setSampleRate(rate);
    file->create();
    Planar data(2, frames);
    // Both channels get the same sine at half scale, 0.01 radian per frame, which repeats about
    // every 628 frames.
    for (int64_t j = 0; j < frames; ++j)
        data.data[0][j] = data.data[1][j] = 0.5f * std::sin(0.01f * float(j));
    file->writeFrames(data.ptrs.data(), 0, frames);
    // Given up before the path is returned: the destructor of a wave file closes it, and that
    // finishes the header a reader needs.
    file->release();
    return path;
}

// Reads a 10 s stereo file from start to end in 512-frame blocks.
void readBlocks(benchmark::State &state, const char *name, int bits)
{
    QTemporaryDir dir;
    const QString path = makeFile(dir, name, bits);
    ZeAudioFile *file = createAudioFile(path, nullptr);
    // File creation, opening and header parsing stay outside the timed loop, so only the block
    // reads are measured.
    file->openRead();
    Planar out(2, kBlock);
    int64_t at = 0;
    for (auto _ : state) {
        // Wraps before a block would run past the end. 441000 frames hold 861 whole blocks, and
        // the last 168 frames are not read.
        if (at + kBlock > kFrames)
            at = 0;
        file->readFrames(out.ptrs.data(), at, kBlock);
        at += kBlock;
        benchmark::DoNotOptimize(out.data[0][0]);
    }
    // Items are frames, not samples, so the reported rate does not grow with the channel count.
    state.SetItemsProcessed(state.iterations() * kBlock);
    file->release();
}

void BM_ReadBlockWav16(benchmark::State &s) { readBlocks(s, "a.wav", 16); }
void BM_ReadBlockWav24(benchmark::State &s) { readBlocks(s, "b.wav", 24); }
void BM_ReadBlockWavFloat(benchmark::State &s) { readBlocks(s, "c.wav", 32); }
void BM_ReadBlockAiff16(benchmark::State &s) { readBlocks(s, "d.aif", 16); }
void BM_ReadBlockAifcFloat(benchmark::State &s) { readBlocks(s, "e.aif", 32); }
// The player's read: 512 frames at 48 kHz out of the 44.1 kHz file, through
// the rate conversion, block after block.
void BM_ReadBlockConverted(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = makeFile(dir, "r.wav", 16);
    ZeAudioFile *file = createAudioFile(path, nullptr);
    file->openRead();
    ZeAudioFileReader reader;
    reader.prepare(2);
    Planar out(2, kBlock);
    // Multiplying first keeps the division exact: 441000 * 48000 / 44100 = 480000 output frames,
    // or 937 whole blocks. One less leaves 936, so the reads stop 768 frames short of the end.
    const int64_t blocks = kFrames * 48000 / 44100 / kBlock - 1;
    int64_t block = 0;
    for (auto _ : state) {
        if (block == blocks) {
            block = 0;
            // Going back to block 0 breaks the run of consecutive positions, so the reader is
            // reset before it starts over.
            reader.reset();
        }
        reader.readFrames(file, 48000.0, out.ptrs.data(), block * kBlock, kBlock);
        ++block;
        benchmark::DoNotOptimize(out.data[0][0]);
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    file->release();
}

// The player's looped read of a short file at another rate: 5000 frames at
// 8 kHz, so at 48 kHz about one block in 59 holds a wrap.
void BM_ReadBlockLooped(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = makeFile(dir, "l.wav", 16, 8000, 5000);
    ZeAudioFile *file = createAudioFile(path, nullptr);
    file->openRead();
    ZeAudioFileReader reader;
    reader.prepare(2);
    Planar out(2, kBlock);
    int64_t at = 0;
    for (auto _ : state) {
        int64_t next = 0;
        reader.readLooped(file, 48000.0, out.ptrs.data(), at, kBlock, next);
        // The reader reports where the next block begins, wrap included, so the position is
        // carried over rather than computed here.
        at = next;
        benchmark::DoNotOptimize(out.data[0][0]);
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    file->release();
}

BENCHMARK(BM_ReadBlockConverted);
BENCHMARK(BM_ReadBlockLooped);
BENCHMARK(BM_ReadBlockWav16);
BENCHMARK(BM_ReadBlockWav24);
BENCHMARK(BM_ReadBlockWavFloat);
BENCHMARK(BM_ReadBlockAiff16);
BENCHMARK(BM_ReadBlockAifcFloat);

// Opening a file whose sample chunk comes after a million empty chunks
// (8 MB of headers): the header walk alone.
void openManyChunks(benchmark::State &state, bool aiff)
{
    QTemporaryDir dir;
    const QString path = dir.path() + (aiff ? "/many.aif" : "/many.wav");
    const int kChunks = 1000000;
    // Appends the low bytes of v in the byte order of the format: 44100 in 4 bytes is 44 AC 00 00
    // for WAVE and 00 00 AC 44 for AIFF.
    auto word = [aiff](QByteArray &b, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            b.append(char(aiff ? v >> (8 * (bytes - 1 - i)) : v >> (8 * i)));
    };
    QByteArray b;
    b.append(aiff ? "FORM" : "RIFF");
    // The outer size is left at 0; the wave parser does not use the stored value.
    word(b, 0, 4);
    b.append(aiff ? "AIFF" : "WAVE");
    if (aiff) {
        b.append("COMM");
        // The 18 bytes are 2 for channels, 4 for the frame count, 2 for bits and 10 for the sample
        // rate, an 80-bit extended float that the last three words spell out as 44100.
        word(b, 18, 4);
        word(b, 2, 2);
        word(b, 4, 4);
        word(b, 16, 2);
        word(b, 0x400E, 2);
        word(b, 0xAC440000u, 4);
        word(b, 0, 4);
    } else {
        b.append("fmt ");
        word(b, 16, 4);
        word(b, 1, 2);
        word(b, 2, 2);
        word(b, 44100, 4);
        word(b, 44100 * 4, 4);
        word(b, 4, 2);
        word(b, 16, 2);
    }
    // Each empty chunk is a bare 8-byte header, so a 4096-byte window block holds 512 of them and
    // the wave walk needs roughly 1950 reads.
    for (int i = 0; i < kChunks; ++i) {
        b.append(aiff ? "APPL" : "junk");
        word(b, 0, 4);
    }
    b.append(aiff ? "SSND" : "data");
    // Both forms hold 16 bytes of samples, 4 stereo 16-bit frames. The SSND chunk has 8 more for
    // its offset and block size fields, zero here.
    word(b, aiff ? 24 : 16, 4);
    b.append(QByteArray(aiff ? 24 : 16, '\0'));
    QFile out(path);
    out.open(QIODevice::WriteOnly);
    out.write(b);
    out.close();
    for (auto _ : state) {
        // A new object for every pass, because a wave file parses its header once per object and a
        // reused one would skip the walk being measured.
        ZeAudioFile *file = createAudioFile(path, nullptr);
        benchmark::DoNotOptimize(file->openRead());
        file->release();
    }
}

void BM_OpenManyChunksWav(benchmark::State &s) { openManyChunks(s, false); }
void BM_OpenManyChunksAiff(benchmark::State &s) { openManyChunks(s, true); }
BENCHMARK(BM_OpenManyChunksWav)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenManyChunksAiff)->Unit(benchmark::kMillisecond);

// One 19200-byte chunk through a read converter, stereo.
void BM_ReadConverter(benchmark::State &state)
{
    const int row = int(state.range(0));
    const int column = int(state.range(1));
    const int width = row == ZeSamplePcm8 ? 1 : row == ZeSamplePcm16 ? 2 : row == ZeSamplePcm24 ? 3 : 4;
    // 19200 divides evenly by the stereo frame size of every width, giving 9600, 4800, 3200 or
    // 2400 frames, so each format works through the whole chunk.
    const int64_t n = 19200 / (2 * width);
    // With all bytes equal, the in-place swap of the big-endian readers leaves the chunk
    // unchanged, so every pass decodes the same input. As a float, 0x11111111 is finite.
    std::vector<uint8_t> chunk(19200, 0x11);
    Planar out(2, n);
    for (auto _ : state) {
        sampleReadConverters[row][column](out.ptrs.data(), chunk.data(), n, 2, 0);
        benchmark::DoNotOptimize(out.data[1][n - 1]);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
// Runs every row with both columns, ten benchmarks in all. The numbers are table indexes and must
// stay within sampleReadConverters.
BENCHMARK(BM_ReadConverter)->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}});

} // namespace

// Stays outside the unnamed namespace, since it defines the program's main.
BENCHMARK_MAIN();
