#include <gtest/gtest.h>

#include "audio/ZeAudioBuffer.h"

#include <algorithm>
#include <vector>

namespace {

constexpr int kFrames = 8;

// A buffer of the given layout whose channel i holds value(i) in every frame.
ZeAudioBuffer *makeBuffer(int code, int custom, const std::vector<float> &values, float fill)
{
    auto *b = new ZeAudioBuffer(kFrames, 0);
    b->setBusType(code, custom);
    for (int c = 0; c < b->channelCount(); ++c)
        for (int i = 0; i < kFrames; ++i)
            b->channel(c)[i] = c < int(values.size()) ? values[c] : fill < 0 ? float(c + 1) : fill;
    return b;
}

struct Conversion {
    const char *name;
    int target, targetCustom;
    int source, sourceCustom;
    bool mix;
    std::vector<float> sourceValues; // missing entries: channel i holds i + 1
    std::vector<float> expected;     // per target channel; target starts at 0.25
};

// Every row: a target prefilled with 0.25 receives the source.
const Conversion kConversions[] = {
    {"mono<-stereo copy", ZeBusMono, 0, ZeBusStereo, 0, false, {1, 0}, {0.5f}},
    {"mono<-stereo mix", ZeBusMono, 0, ZeBusStereo, 0, true, {1, 0}, {0.75f}},
    {"mono<-quadro copy", ZeBusMono, 0, ZeBusQuadro, 0, false, {}, {10}},
    {"mono<-5.1 mix", ZeBusMono, 0, ZeBus51, 0, true, {}, {21.25f}},
    {"mono<-7.1 copy", ZeBusMono, 0, ZeBus71, 0, false, {}, {36}},
    {"mono<-16 copy sums all", ZeBusMono, 0, ZeBus16, 0, false, {}, {136}},
    {"mono<-16 mix nothing", ZeBusMono, 0, ZeBus16, 0, true, {}, {0.25f}},
    {"mono<-3ch copy", ZeBusMono, 0, ZeBus3, 0, false, {}, {6}},
    {"stereo<-mono copy", ZeBusStereo, 0, ZeBusMono, 0, false, {3}, {3, 3}},
    {"stereo<-mono mix", ZeBusStereo, 0, ZeBusMono, 0, true, {3}, {3.25f, 3.25f}},
    // Stereo: even channels to the left, odd to the right, each side the
    // mean of the channels that feed it.
    {"stereo<-quadro copy", ZeBusStereo, 0, ZeBusQuadro, 0, false, {}, {2, 3}},
    {"stereo<-quadro mix", ZeBusStereo, 0, ZeBusQuadro, 0, true, {}, {2.25f, 3.25f}},
    {"stereo<-5.1 copy", ZeBusStereo, 0, ZeBus51, 0, false, {}, {3, 4}},
    {"stereo<-7.1 copy", ZeBusStereo, 0, ZeBus71, 0, false, {}, {4, 5}},
    {"stereo<-7.1 mix", ZeBusStereo, 0, ZeBus71, 0, true, {}, {4.25f, 5.25f}},
    {"stereo<-24 mix", ZeBusStereo, 0, ZeBus24, 0, true, {}, {12.25f, 13.25f}},
    {"stereo<-32 copy", ZeBusStereo, 0, ZeBus32, 0, false, {}, {16, 17}},
    {"stereo<-32 mix", ZeBusStereo, 0, ZeBus32, 0, true, {}, {16.25f, 17.25f}},
    {"stereo<-64 copy", ZeBusStereo, 0, ZeBus64, 0, false, {}, {32, 33}},
    {"stereo<-custom 5 copy", ZeBusStereo, 0, ZeBusCustom, 5, false, {}, {3, 3}},
    {"stereo<-custom 5 mix", ZeBusStereo, 0, ZeBusCustom, 5, true, {1, 2, 4, 8, 16}, {7.25f, 5.25f}},
    {"stereo<-custom 1 to both", ZeBusStereo, 0, ZeBusCustom, 1, false, {0.5f}, {0.5f, 0.5f}},
    {"stereo<-3ch copy", ZeBusStereo, 0, ZeBus3, 0, false, {0.5f, -0.25f, 0.1f}, {0.3f, -0.25f}},
    {"stereo<-5ch mix", ZeBusStereo, 0, ZeBus5, 0, true, {}, {3.25f, 3.25f}},
    {"stereo<-7ch copy", ZeBusStereo, 0, ZeBus7, 0, false, {1, 2, 4, 8, 16, 32, 64}, {21.25f, 14}},
    {"stereo<-none nothing", ZeBusStereo, 0, ZeBusNone, 0, false, {}, {0.25f, 0.25f}},
    {"quadro<-mono copy", ZeBusQuadro, 0, ZeBusMono, 0, false, {3}, {3, 3, 3, 3}},
    {"quadro<-stereo mix", ZeBusQuadro, 0, ZeBusStereo, 0, true, {}, {1.25f, 2.25f, 1.25f, 2.25f}},
    {"quadro<-5.1 copy", ZeBusQuadro, 0, ZeBus51, 0, false, {}, {1, 2, 3, 4}},
    {"quadro<-7.1 copy", ZeBusQuadro, 0, ZeBus71, 0, false, {}, {4, 6, 12, 14}},
    {"quadro<-16 nothing", ZeBusQuadro, 0, ZeBus16, 0, false, {}, {0.25f, 0.25f, 0.25f, 0.25f}},
    {"5.1<-stereo copy", ZeBus51, 0, ZeBusStereo, 0, false, {}, {1, 2, 0.25f, 0.25f, 0.25f, 0.25f}},
    {"5.1<-stereo mix nothing", ZeBus51, 0, ZeBusStereo, 0, true, {}, {0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f}},
    {"3ch<-stereo copy", ZeBus3, 0, ZeBusStereo, 0, false, {}, {1, 2, 0.25f}},
    {"5.1<-mono nothing", ZeBus51, 0, ZeBusMono, 0, false, {}, {0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f}},
    {"custom<-stereo nothing", ZeBusCustom, 3, ZeBusStereo, 0, false, {}, {0.25f, 0.25f, 0.25f}},
    {"stereo<-stereo copy", ZeBusStereo, 0, ZeBusStereo, 0, false, {}, {1, 2}},
    {"stereo<-stereo mix", ZeBusStereo, 0, ZeBusStereo, 0, true, {}, {1.25f, 2.25f}},
    {"custom 4<-custom 2 same code", ZeBusCustom, 4, ZeBusCustom, 2, false, {}, {1, 2, 0.25f, 0.25f}},
};

} // namespace

TEST(AudioBuffer, LayoutConversions)
{
    for (const Conversion &c : kConversions) {
        SCOPED_TRACE(c.name);
        ZeAudioBuffer *src = makeBuffer(c.source, c.sourceCustom, c.sourceValues, -1);
        ZeAudioBuffer *dst = makeBuffer(c.target, c.targetCustom, {}, 0.25f);
        ASSERT_EQ(dst->channelCount(), int(c.expected.size()));
        if (c.mix)
            dst->mixFrom(src);
        else
            dst->copyFrom(src);
        for (int ch = 0; ch < dst->channelCount(); ++ch)
            for (int i = 0; i < kFrames; ++i)
                ASSERT_FLOAT_EQ(dst->channel(ch)[i], c.expected[ch]) << "channel " << ch;
        src->release();
        dst->release();
    }
}

TEST(AudioBuffer, StereoMixdownOfEveryLayoutKeepsTheLevel)
{
    // Every layout that has channels, 3, 5 and 7 included, and custom
    // counts odd and even.
    std::vector<std::pair<int, int>> layouts;
    for (int code = ZeBusMono; code < ZeBusCustom; ++code)
        if (code != ZeBusStereo)
            layouts.push_back({code, 0});
    for (int n : {1, 2, 3, 9, 65})
        layouts.push_back({ZeBusCustom, n});
    for (const auto &[code, custom] : layouts) {
        for (const bool mix : {false, true}) {
            SCOPED_TRACE(testing::Message() << "code " << code << " custom " << custom << (mix ? " mix" : " copy"));
            ZeAudioBuffer src(kFrames, 0);
            src.setBusType(code, custom);
            ASSERT_GT(src.channelCount(), 0);
            ZeAudioBuffer dst(kFrames, 0);
            dst.setBusType(ZeBusStereo);

            // A quarter of full scale on every channel stays a quarter.
            for (int c = 0; c < src.channelCount(); ++c)
                std::fill_n(src.channel(c), kFrames, 0.25f);
            mix ? dst.mixFrom(&src) : dst.copyFrom(&src);
            EXPECT_EQ(dst.channel(0)[kFrames - 1], 0.25f);
            EXPECT_EQ(dst.channel(1)[kFrames - 1], 0.25f);

            // Any one channel at full scale is heard, and no louder.
            for (int one = 0; one < src.channelCount(); ++one) {
                src.clear();
                dst.clear();
                std::fill_n(src.channel(one), kFrames, 1.0f);
                mix ? dst.mixFrom(&src) : dst.copyFrom(&src);
                const float l = dst.channel(0)[0], r = dst.channel(1)[0];
                ASSERT_GT(std::max(l, r), 0.0f) << "channel " << one << " is silent";
                ASSERT_LE(std::max(l, r), 1.0f) << "channel " << one;
            }
        }
    }
}

TEST(AudioBuffer, BusTypeForChannelCount)
{
    const int table[][2] = {{-3, 0}, {0, 0},   {1, 1},   {2, 2},   {3, 9},   {4, 3},   {5, 10},
                            {6, 4},  {7, 11},  {8, 5},   {9, 6},   {16, 6},  {17, 7},  {24, 7},
                            {25, 8}, {40, 8},  {56, 8},  {57, 12}, {64, 12}, {65, 13}, {500, 13}};
    for (auto &row : table)
        EXPECT_EQ(busTypeForChannelCount(row[0]), row[1]) << row[0] << " channels";
    // The code picked for a count carries at least that many channels, except
    // for 33 to 56, which share the 32-channel layout.
    for (int n = 1; n <= 64; ++n) {
        if (n > 32 && n <= 56)
            continue;
        EXPECT_GE(ZeAudioBuffer::channelsForBusType(busTypeForChannelCount(n), n), n) << n;
    }
}

TEST(AudioBuffer, ConstructionLayoutAndNames)
{
    ZeAudioBuffer b(512, 2);
    EXPECT_EQ(b.typeName(), "ZeAudioBuffer");
    EXPECT_EQ(b.busType(), 0);
    EXPECT_EQ(b.busTypeName(), "No Bus Type");
    ASSERT_EQ(b.channelCount(), 2);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ(b.channel(c)[i], 0.0f);
    EXPECT_EQ(b.channel(-1), nullptr);
    EXPECT_EQ(b.channel(2), nullptr);

    b.setBusType(ZeBusStereo);
    b.channel(0)[3] = 0.5f;
    b.setBusType(ZeBusStereo); // same code and count: samples stay
    EXPECT_EQ(b.channel(0)[3], 0.5f);
    EXPECT_EQ(b.busTypeName(), "Stereo");

    b.setBusType(ZeBusCustom, 5);
    EXPECT_EQ(b.channelCount(), 5);
    EXPECT_EQ(b.busTypeName(), "5 ch");
    EXPECT_EQ(b.channel(0)[3], 0.0f); // a layout change clears

    const int codes[][2] = {{ZeBus3, 3}, {ZeBus5, 5}, {ZeBus7, 7}, {ZeBus64, 64}, {ZeBus71, 8}};
    for (auto &row : codes) {
        b.setBusType(row[0]);
        EXPECT_EQ(b.channelCount(), row[1]) << row[0];
    }
    // Codes from a damaged document mean no channels; custom counts are bounded.
    b.setBusType(99);
    EXPECT_EQ(b.busType(), 0);
    EXPECT_EQ(b.channelCount(), 0);
    EXPECT_EQ(b.channels(), nullptr);
    b.setBusType(ZeBusCustom, 1 << 30);
    EXPECT_EQ(b.channelCount(), ZeMaxCustomChannels);

    ZeAudioBuffer d(24000, 1);
    EXPECT_DOUBLE_EQ(d.duration(48000.0), 0.5);
    d.setFrameCount(16);
    EXPECT_EQ(d.frameCount(), 16);
    EXPECT_EQ(d.channelCount(), 1);
}

TEST(AudioBuffer, SingleChannelTransfers)
{
    ZeAudioBuffer *src = makeBuffer(ZeBusQuadro, 0, {}, -1); // 1 2 3 4
    ZeAudioBuffer *dst = makeBuffer(ZeBusStereo, 0, {}, 0.25f);

    dst->copyFrom(src, 2, 1);
    EXPECT_EQ(dst->channel(0)[0], 0.25f);
    EXPECT_EQ(dst->channel(1)[0], 3.0f);

    dst->mixFrom(src, 3, -1); // one source channel into every target channel
    EXPECT_EQ(dst->channel(0)[5], 4.25f);
    EXPECT_EQ(dst->channel(1)[5], 7.0f);

    dst->mixFrom(src, -1, 0); // source channels 0 and 1 into channel 0
    EXPECT_EQ(dst->channel(0)[7], 7.25f);
    dst->copyFrom(src, -1, 1);
    EXPECT_EQ(dst->channel(1)[7], 3.0f);

    // Out-of-range channel numbers change nothing.
    dst->copyFrom(src, 4, 0);
    dst->copyFrom(src, 0, 2);
    EXPECT_EQ(dst->channel(0)[7], 7.25f);
    EXPECT_EQ(dst->channel(1)[7], 3.0f);

    // A mono source mixed into channel 0 of a stereo target reads only the
    // channel it has.
    ZeAudioBuffer *mono = makeBuffer(ZeBusMono, 0, {2}, 0);
    dst->mixFrom(mono, -1, 0);
    EXPECT_EQ(dst->channel(0)[0], 9.25f);
    mono->release();
    src->release();
    dst->release();
}

TEST(AudioBuffer, TransfersStayInsideBothBuffers)
{
    // A shorter source: only its frames move, the rest of the target stays.
    ZeAudioBuffer shortSrc(4, 0);
    shortSrc.setBusType(ZeBusStereo);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 4; ++i)
            shortSrc.channel(c)[i] = 1.0f;
    ZeAudioBuffer dst(16, 0);
    dst.setBusType(ZeBusStereo);
    dst.copyFrom(&shortSrc);
    EXPECT_EQ(dst.channel(1)[3], 1.0f);
    EXPECT_EQ(dst.channel(1)[4], 0.0f);
    dst.mixFrom(&shortSrc, 0, 0);
    EXPECT_EQ(dst.channel(0)[3], 2.0f);

    // A layout whose channels were reallocated behind its back has fewer
    // channels than its code: the missing ones are not read.
    ZeAudioBuffer odd(16, 0);
    odd.setBusType(ZeBus71);
    odd.allocate(16, 3);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 16; ++i)
            odd.channel(c)[i] = float(c + 1);
    dst.copyFrom(&odd);
    EXPECT_EQ(dst.channel(0)[0], 2.0f); // (1 + 3) / 2
    EXPECT_EQ(dst.channel(1)[0], 2.0f);

    // Without storage, or without a source, nothing happens.
    ZeAudioBuffer empty(0, 2);
    EXPECT_EQ(empty.channels(), nullptr);
    empty.clear();
    empty.copyFrom(&dst);
    dst.copyFrom(nullptr);
    dst.copyFrom(&empty);
    EXPECT_EQ(dst.channel(0)[0], 2.0f);
}
