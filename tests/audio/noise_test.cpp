#include <gtest/gtest.h>

#include "audio/ZeAudioBuffer.h"
#include "audio/ZeNoiseGenerator.h"
#include "audio/support/FakeAudioSystem.h"
#include "core/QGuiValue.h"
#include "support/reference_fft.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <complex>
#include <cstdint>
#include <vector>

namespace {

// A source of constant samples.
class ConstSource : public ZeAudioProcess
{
public:
    explicit ConstSource(float v) : ZeAudioProcess(nullptr, nullptr), value(v) { setBusType(ZeBusStereo); }
    ~ConstSource() override { prepareDestroy(); }
    float value;

protected:
    bool render(bool) override
    {
        for (int c = 0; c < channelCount(); ++c)
            std::fill_n(outputBuffer()->channel(c), outputBuffer()->frameCount(), value);
        return value != 0.0f;
    }
};

// Reference generator, written from the generator's definition.
struct Reference {
    uint32_t state = 22222;
    double white()
    {
        state = uint32_t(uint64_t(state) * 196314165u + 907633515u);
        return double(state) / 4294967296.0 * 2.0 - 1.0;
    }
};

// The pink filter as defined, on one channel's white samples.
struct PinkReference {
    double b0 = 0, b1 = 0, b2 = 0;
    double next(double w)
    {
        b0 = 0.99765 * b0 + w * 0.099046;
        b1 = 0.963 * b1 + w * 0.2965164;
        b2 = 0.57 * b2 + w * 1.0526913;
        return (b0 + b1 + b2 + w * 0.1848) * 0.175;
    }
};

// Mean power per bin of each octave band [2^k, 2^(k+1)) of channel 0, in dB,
// averaged over the given number of blocks.
std::vector<double> octaveLevels(ZeNoiseGenerator *gen, ZeAudioSys *sys, int blocks)
{
    const int n = gen->outputBuffer()->frameCount();
    std::vector<double> power(size_t(n / 2), 0.0);
    for (int b = 0; b < blocks; ++b) {
        sys->tick();
        gen->process();
        std::vector<std::complex<double>> x(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            const double w = 0.5 - 0.5 * std::cos(2 * M_PI * i / n); // Hann
            x[size_t(i)] = gen->outputBuffer()->channel(0)[i] * w;
        }
        ulmitest::referenceFft(x);
        for (int k = 0; k < n / 2; ++k)
            power[size_t(k)] += std::norm(x[size_t(k)]);
    }
    std::vector<double> levels;
    for (int lo = 8; lo < n / 2; lo *= 2) {
        double sum = 0;
        for (int k = lo; k < 2 * lo; ++k)
            sum += power[size_t(k)];
        levels.push_back(10 * std::log10(sum / lo));
    }
    return levels;
}

class Noise : public ::testing::Test
{
protected:
    FakeAudioSystem fake;
};

} // namespace

TEST_F(Noise, FirstSamplesAreThoseOfTheGenerator)
{
    auto *gen = new ZeNoiseGenerator;
    EXPECT_EQ(gen->typeName(), "ZeNoiseGenerator");
    EXPECT_EQ(gen->name(), "Noise Generator");
    ASSERT_EQ(gen->channelCount(), 2);
    fake.sys->tick();
    EXPECT_TRUE(gen->process());
    Reference ref;
    const int n = gen->outputBuffer()->frameCount();
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
            ASSERT_NEAR(gen->outputBuffer()->channel(c)[i], ref.white() * 0.5, 1e-6) << c << " " << i;
    EXPECT_EQ(gen->generatorState(), ref.state);

    // Pulled again within the cycle, it hands out the block it made.
    const float first = gen->outputBuffer()->channel(0)[0];
    EXPECT_TRUE(gen->process());
    EXPECT_EQ(gen->outputBuffer()->channel(0)[0], first);
    EXPECT_EQ(gen->generatorState(), ref.state);

    // Pink: the three-pole filter, one state per channel, over the one
    // white sequence that runs on through the channels and the blocks.
    gen->valueById(2)->setValue(1.0);
    PinkReference pink[2];
    for (int block = 0; block < 3; ++block) {
        fake.sys->tick();
        gen->process();
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                ASSERT_NEAR(gen->outputBuffer()->channel(c)[i], pink[c].next(ref.white()) * 0.5, 1e-5)
                    << block << " " << c << " " << i;
    }

    // Twenty channels: noise in the first sixteen only.
    gen->setBusType(ZeBusCustom, 20);
    fake.sys->tick();
    gen->process();
    EXPECT_NE(gen->outputBuffer()->channel(15)[10], 0.0f);
    EXPECT_EQ(gen->outputBuffer()->channel(16)[10], 0.0f);
    EXPECT_EQ(gen->outputBuffer()->channel(19)[10], 0.0f);
    gen->release();
}

TEST_F(Noise, WhiteIsFlatAndPinkFallsThreeDecibelsPerOctave)
{
    auto *gen = new ZeNoiseGenerator;
    const std::vector<double> white = octaveLevels(gen, fake.sys, 96);
    ASSERT_GE(white.size(), 5u);
    double mean = 0;
    for (double l : white)
        mean += l / double(white.size());
    for (double l : white)
        EXPECT_NEAR(l, mean, 0.5);

    gen->valueById(2)->setValue(1.0);
    octaveLevels(gen, fake.sys, 8); // let the filter settle
    const std::vector<double> pink = octaveLevels(gen, fake.sys, 96);
    // About -3 dB per octave over the whole range; the three-pole filter
    // ripples by well under a decibel from one octave to the next.
    const double slope = (pink.back() - pink.front()) / double(pink.size() - 1);
    EXPECT_NEAR(slope, -3.01, 0.3);
    for (size_t k = 1; k < pink.size(); ++k)
        EXPECT_NEAR(pink[k] - pink[k - 1], -3.01, 1.0) << "octave " << k;
    gen->release();
}

TEST_F(Noise, GainMeterAppliesVolumeOnceAndFallsByTicks)
{
    auto *src = new ConstSource(1.0f);
    auto *vu = new ZeGainVu;
    EXPECT_EQ(vu->typeName(), "ZeGainVu");
    vu->addSource(src);
    vu->valueById(10000)->setValue(0.5);
    fake.sys->tick();
    EXPECT_TRUE(vu->process());
    EXPECT_FLOAT_EQ(vu->outputBuffer()->channel(1)[100], 0.5f);
    EXPECT_TRUE(vu->process()); // repeated: no second gain
    EXPECT_FLOAT_EQ(vu->outputBuffer()->channel(1)[100], 0.5f);
    EXPECT_FLOAT_EQ(vu->peak(), 0.5f);

    QGuiValue *level = vu->valueById(10001);
    vu->meterTick();
    EXPECT_DOUBLE_EQ(level->value(), 0.5);
    src->value = 0.0f; // silence from now on
    std::vector<double> seen;
    for (int i = 0; i < 25; ++i) {
        fake.sys->tick();
        vu->process();
        vu->meterTick();
        seen.push_back(level->value());
    }
    EXPECT_NEAR(seen[0], 0.475, 1e-9);
    EXPECT_NEAR(seen[1], 0.45, 1e-9);
    for (size_t i = 1; i < seen.size(); ++i)
        EXPECT_LE(seen[i], seen[i - 1]);
    EXPECT_EQ(seen.back(), 0.0);
    EXPECT_EQ(seen[19], 0.0);

    // The display timer runs only while an editor is really open.
    vu->openEditor();
    EXPECT_EQ(vu->meterRunning(), vu->editor() != nullptr);
    vu->closeEditor();
    EXPECT_FALSE(vu->meterRunning());
    vu->release();
    src->release();
}

TEST_F(Noise, PinkRunsOnSmoothlyFromBlockToBlockInEveryChannel)
{
    auto *gen = new ZeNoiseGenerator;
    gen->valueById(2)->setValue(1.0);
    const int n = gen->outputBuffer()->frameCount();
    ASSERT_GE(n, 64);
    // Mean sample-to-sample step inside the blocks and across their edges.
    double inner[2] = {0, 0}, edge[2] = {0, 0};
    long innerCount = 0, edgeCount = 0;
    float last[2] = {0, 0};
    const int blocks = 600;
    for (int b = 0; b < blocks; ++b) {
        fake.sys->tick();
        gen->process();
        for (int c = 0; c < 2; ++c) {
            const float *x = gen->outputBuffer()->channel(c);
            if (b > 20) { // the slow pole has settled
                edge[c] += std::fabs(double(x[0]) - last[c]);
                for (int i = 1; i < n; ++i)
                    inner[c] += std::fabs(double(x[i]) - x[i - 1]);
            }
            last[c] = x[n - 1];
        }
        if (b > 20) {
            ++edgeCount;
            innerCount += n - 1;
        }
    }
    for (int c = 0; c < 2; ++c) {
        const double ratio = (edge[c] / double(edgeCount)) / (inner[c] / double(innerCount));
        std::printf("channel %d: edge steps %.3f times the inner ones\n", c, ratio);
        // One filter per channel: an edge is just another step (the mean
        // of some 600 steps varies by a few percent).
        EXPECT_GT(ratio, 0.8) << c;
        EXPECT_LT(ratio, 1.25) << c;
    }
    gen->release();
}

TEST_F(Noise, VolumeChangeRampsOverTwentyMillisecondsThenHoldsTheLevel)
{
    // Two generators make the same white sequence; one has been at full
    // volume all along, the other jumps there from silence.
    auto *steady = new ZeNoiseGenerator;
    auto *gen = new ZeNoiseGenerator;
    steady->valueById(1)->setValue(1.0);
    gen->valueById(1)->setValue(0.0);
    Reference ref;
    const int n = gen->outputBuffer()->frameCount();
    fake.sys->tick();
    gen->process();
    steady->process();
    for (int i = 0; i < 2 * n; ++i)
        ref.white();
    const double rate = gen->sampleRate();
    ASSERT_GT(rate, 0.0);
    const int ramp = int(std::lround(0.02 * rate));
    const int fiveMs = int(0.005 * rate);

    gen->valueById(1)->setValue(1.0);
    int frame = 0;
    double peakFirst5ms = 0.0;
    while (frame < ramp + 2 * n) {
        fake.sys->tick();
        gen->process();
        steady->process();
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i) {
                const int t = frame + i;
                const double w = ref.white();
                const float s = gen->outputBuffer()->channel(c)[i];
                if (t >= ramp) {
                    // Once the ramp is over, bit for bit the steady level.
                    ASSERT_EQ(s, steady->outputBuffer()->channel(c)[i]) << c << " " << t;
                } else {
                    // A straight line from silence over 20 ms.
                    ASSERT_NEAR(s, w * double(t + 1) / ramp, 1e-5) << c << " " << t;
                }
                if (t < fiveMs)
                    peakFirst5ms = std::max(peakFirst5ms, double(std::fabs(s)));
            }
        frame += n;
    }
    // A step gives full-scale noise at once; the ramp a quarter at most.
    EXPECT_LE(peakFirst5ms, 0.25 + 1e-6);
    EXPECT_GT(peakFirst5ms, 0.1);
    gen->release();
    steady->release();
}
