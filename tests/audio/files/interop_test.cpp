// Our files against independent tools: libsndfile reads what we write, and
// we read what sox writes, each compared sample by sample.
#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>

#include <sndfile.h>

#include <cmath>
#include <vector>

#include "audio/files/ZeAIFFFile.h"
#include "audio/files/ZeWaveFile.h"
#include "filetest_support.h"

using filetest::Planar;

namespace {

// What libsndfile makes of a file. ok stays false both when the file can't be opened and when
// fewer frames arrive than its header announced, so the other fields count only after ok is
// checked.
struct Decoded
{
    bool ok = false;
    int64_t frames = 0;
    int channels = 0;
    int rate = 0;
    // Container and sample encoding in one word, which lets a test compare both at once.
    int format = 0;
    std::vector<float> interleaved;
};

Decoded readWithSndfile(const QString &path)
{
    Decoded d;
    SF_INFO info{};
    // libsndfile wants the format field zeroed before it opens a file for reading, which the empty
    // initializer above provides.
    SNDFILE *f = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!f)
        return d;
    d.frames = info.frames;
    d.channels = info.channels;
    d.rate = info.samplerate;
    d.format = info.format;
    d.interleaved.resize(size_t(info.frames) * size_t(info.channels));
    // The count here is in frames, not single values, so the buffer needs frames times channels
    // floats. Integer samples come back scaled to the range -1 to 1.
    d.ok = sf_readf_float(f, d.interleaved.data(), info.frames) == info.frames;
    sf_close(f);
    return d;
}

// Speed and phase of the sine both depend on the channel, so swapped or repeated channels do not
// compare equal.
float testSignal(int channel, int64_t frame)
{
    // Full scale, both extremes, and values between the steps.
    if (frame == 0)
        return 1.0f;
    if (frame == 1)
        return -1.0f;
    return 0.97f * std::sin(0.01f * float(frame) * float(channel + 1) + float(channel));
}

// What an integer file holds for v, as a fraction of full scale.
float stored(float v, int bits)
{
    // 32 bits mean float in the files we write, so the value comes back as it went in.
    if (bits == 32)
        return v;
    // Scaled by one less than the divisor and cut towards zero: at 16 bits 1.0 becomes 32767 /
    // 32768, -1.0 becomes -32767 / 32768, and 0.5 gives 16383.5, held as 16383.
    const double top = std::ldexp(1.0, bits - 1);
    return float(std::trunc(double(v) * (top - 1.0)) / top);
}

struct WriteCase
{
    const char *name;
    int channels;
    int bits;
    int rate;
    int64_t frames;
    int sndfileFormat;
};

class Interop : public ::testing::Test
{
protected:
    filetest::Folder folder;
};

TEST_F(Interop, SndfileReadsWhatWeWrite)
{
    // The three-channel files are expected in the extensible form (WAVEX), the mono and stereo
    // ones in the plain form. The 1001 frames of pcm8.wav make an odd number of data bytes.
    const WriteCase cases[] = {
        {"pcm8.wav", 1, 8, 8000, 1001, SF_FORMAT_WAV | SF_FORMAT_PCM_U8},
        {"pcm16.wav", 2, 16, 44100, 4410, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {"pcm24.wav", 2, 24, 48000, 999, SF_FORMAT_WAV | SF_FORMAT_PCM_24},
        {"float.wav", 2, 32, 96000, 1000, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {"ext3.wav", 3, 16, 44100, 500, SF_FORMAT_WAVEX | SF_FORMAT_PCM_16},
        {"ext3float.wav", 3, 32, 44100, 500, SF_FORMAT_WAVEX | SF_FORMAT_FLOAT},
        {"pcm8.aif", 1, 8, 22050, 1000, SF_FORMAT_AIFF | SF_FORMAT_PCM_S8},
        {"pcm16.aif", 2, 16, 44100, 777, SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
        {"pcm24.aif", 2, 24, 48000, 1000, SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
        {"float.aif", 2, 32, 44100, 1000, SF_FORMAT_AIFF | SF_FORMAT_FLOAT},
    };
    for (const WriteCase &c : cases) {
        const QString path = folder.path(c.name);
        ZeAudioFile *file = createAudioFile(path, nullptr);
        ASSERT_NE(file, nullptr);
        file->setChannelCount(c.channels);
        file->setBitsPerSample(c.bits);
        file->setSampleRate(c.rate);
        ASSERT_TRUE(file->create()) << c.name;
        Planar data(c.channels, c.frames);
        for (int i = 0; i < c.channels; ++i)
            for (int64_t j = 0; j < c.frames; ++j)
                data.data[i][j] = testSignal(i, j);
        ASSERT_TRUE(file->writeFrames(data.p(), 0, c.frames));
        // The file has to be finished and closed before libsndfile opens the same path, or it
        // could meet an incomplete header or missing samples.
        ASSERT_TRUE(file->finishAndClose()) << c.name;
        file->release();

        const Decoded d = readWithSndfile(path);
        ASSERT_TRUE(d.ok) << c.name << ": " << sf_strerror(nullptr);
        EXPECT_EQ(d.frames, c.frames) << c.name;
        EXPECT_EQ(d.channels, c.channels) << c.name;
        EXPECT_EQ(d.rate, c.rate) << c.name;
        EXPECT_EQ(d.format, c.sndfileFormat) << c.name << std::hex << " got 0x" << d.format;
        // One quantization step: 2^-15 at 16 bits, 2^-7 at 8 bits. Float files get only a rounding
        // allowance.
        const float step = c.bits == 32 ? 1e-7f : float(std::ldexp(1.0, 1 - c.bits));
        // Bounded by both counts, because a wrong frame count above is reported without ending the
        // test.
        for (int64_t j = 0; j < d.frames && j < c.frames; ++j)
            for (int i = 0; i < c.channels; ++i)
                ASSERT_NEAR(d.interleaved[size_t(j * c.channels + i)], stored(testSignal(i, j), c.bits), step)
                    << c.name << " channel " << i << " frame " << j;
    }
}

struct SoxCase
{
    const char *name;
    QStringList format; // sox output options
    int channels;
    int bits;
    // The bit depth does not tell this: sox32.wav and soxfloat.wav both have 32 bits, one as
    // integers and the other as floats.
    bool isFloat;
};

// libsndfile is the reference here: both readers get the same sox file and have to agree on each
// sample, so the exact output of sox's synthesis need not be known.
TEST_F(Interop, WeReadWhatSoxWrites)
{
    // A machine without sox fails this test rather than skipping it.
    const QString sox = QStandardPaths::findExecutable("sox");
    ASSERT_FALSE(sox.isEmpty()) << "sox is needed for this test (tools/deps.sh installs it)";
    const SoxCase cases[] = {
        {"sox8.wav", {"-t", "wav", "-e", "unsigned-integer", "-b", "8", "-c", "1"}, 1, 8, false},
        {"sox16.wav", {"-t", "wav", "-e", "signed-integer", "-b", "16", "-c", "2"}, 2, 16, false},
        {"sox24.wav", {"-t", "wav", "-e", "signed-integer", "-b", "24", "-c", "2"}, 2, 24, false},
        {"sox32.wav", {"-t", "wav", "-e", "signed-integer", "-b", "32", "-c", "2"}, 2, 32, false},
        {"soxfloat.wav", {"-t", "wav", "-e", "floating-point", "-b", "32", "-c", "2"}, 2, 32, true},
        {"sox3.wav", {"-t", "wav", "-e", "signed-integer", "-b", "16", "-c", "3"}, 3, 16, false},
        {"sox8.aif", {"-t", "aiff", "-e", "signed-integer", "-b", "8", "-c", "1"}, 1, 8, false},
        {"sox16.aif", {"-t", "aiff", "-e", "signed-integer", "-b", "16", "-c", "2"}, 2, 16, false},
        {"sox24.aif", {"-t", "aiff", "-e", "signed-integer", "-b", "24", "-c", "2"}, 2, 24, false},
        {"soxfloat.aif", {"-t", "aifc", "-e", "floating-point", "-b", "32", "-c", "2"}, 2, 32, true},
    };
    for (const SoxCase &c : cases) {
        const QString path = folder.path(c.name);
        // 0.1 s of tones at 44.1 kHz, 0.8 of full scale, no dither.
        QStringList args{"-D", "-n", "-r", "44100"};
        // sox applies format options to the file name that follows them, so the rate and the
        // case's options stand before the path, and the effects come after it. 0.1 s at 44100 Hz
        // makes the 4410 frames expected below.
        args << c.format << path << "synth" << "0.1" << "sine" << "440" << "sine" << "1000" << "sine" << "3000"
             << "vol" << "0.8";
        QProcess process;
        process.start(sox, args);
        // Also false when the process could not be started at all.
        ASSERT_TRUE(process.waitForFinished(10000)) << c.name;
        ASSERT_EQ(process.exitCode(), 0) << c.name << ": " << process.readAllStandardError().toStdString();

        ZeAudioFile *file = createAudioFile(path, nullptr);
        ASSERT_TRUE(file->openRead()) << c.name;
        EXPECT_EQ(file->channelCount(), c.channels) << c.name;
        EXPECT_EQ(file->bitsPerSample(), c.bits) << c.name;
        EXPECT_EQ(file->isFloat(), c.isFloat) << c.name;
        EXPECT_EQ(file->sampleRate(), 44100.0) << c.name;
        EXPECT_EQ(file->frameCount(), 4410) << c.name;
        Planar out(c.channels, file->frameCount());
        ASSERT_TRUE(file->readFrames(out.p(), 0, file->frameCount()));
        file->release();

        const Decoded d = readWithSndfile(path);
        ASSERT_TRUE(d.ok) << c.name;
        ASSERT_EQ(d.frames, 4410) << c.name;
        // For 32-bit integers this is 2^-31, finer than the spacing of floats near full scale, so
        // there both readers have to arrive at the same float.
        const float step = c.isFloat ? 1e-7f : float(std::ldexp(1.0, 1 - c.bits));
        double energy = 0.0;
        for (int64_t j = 0; j < d.frames; ++j)
            for (int i = 0; i < c.channels; ++i) {
                const float ref = d.interleaved[size_t(j * c.channels + i)];
                ASSERT_NEAR(out.data[i][j], ref, step) << c.name << " channel " << i << " frame " << j;
                energy += double(ref) * ref;
            }
        // The tones are there, not silence or a shifted reading of it.
        const double rms = std::sqrt(energy / double(d.frames * c.channels));
        // A sine of amplitude 0.8 has an RMS of about 0.57, well above this limit. Two readers
        // that both returned zeros would pass the comparison above but fail here.
        EXPECT_GT(rms, 0.2) << c.name;
    }
}

} // namespace
