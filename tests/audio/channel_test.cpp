/*
 * Tests a mixer channel strip and its solo server block by block, without a sound card. Sources
 * with known samples feed a channel; one cycle ticks the fake audio system and then calls the
 * channel's process(), which renders the sources and applies volume, pan, mute and, on output
 * strips, a limiter. The tests then read the channel's buffer, meters and values. The fake system
 * has to exist before the channels and sources and goes after them. Gains are compared with their
 * laws after the 20 ms ramp of a change, except where the ramp or the limiter itself is under
 * test.
 */
#include <gtest/gtest.h>

#include <QDomDocument>
#include <QSignalSpy>

#include <cmath>
#include <memory>
#include <vector>

#include "audio/ZeAudioBuffer.h"
#include "audio/ZeAudioChannel.h"
#include "audio/ZeAudioProcess.h"
#include "audio/ZeAudioSoloServer.h"
#include "audio/support/FakeAudioSystem.h"
#include "support/window_language.h"

namespace {

// A stereo source with a constant level on each channel.
class Level : public ZeAudioProcess
{
public:
    Level(float left, float right) : ZeAudioProcess(nullptr, nullptr), left(left), right(right)
    {
        setBusType(ZeBusStereo, 0);
    }
    // Called here rather than left to the base class, because once this destructor has finished, a
    // virtual call to render() no longer reaches this class.
    ~Level() override { prepareDestroy(); }

protected:
    bool render(bool) override
    {
        const int n = blockSize();
        for (int i = 0; i < n; ++i) {
            channelData(0)[i] = left;
            channelData(1)[i] = right;
        }
        return true;
    }

public:
    // Public and not const, so a test can change the level between two cycles. The next rendered
    // block has the new level from its first sample, so a ramp seen at the output comes from the
    // channel.
    float left, right;
};

// Any number of channels: each at a constant level, the last a 1 kHz sine
// of the given amplitude.
class ManyChannels : public ZeAudioProcess
{
public:
    ManyChannels(int layout, int channels, float level, float sineAmplitude)
        : ZeAudioProcess(nullptr, nullptr), level(level), amplitude(sineAmplitude)
    {
        setBusType(layout, channels);
    }
    ~ManyChannels() override { prepareDestroy(); }
    // Depends on the frame number alone, not on how far rendering has got, so a test can work out
    // the input sample behind an output sample after the block is done.
    float sineAt(int64_t frame) const
    {
        return amplitude * float(std::sin(2.0 * M_PI * 1000.0 * double(frame) / sampleRate()));
    }

protected:
    bool render(bool) override
    {
        const int n = blockSize();
        // The sine sits on the highest channel, so a limiter that looked only at the first few
        // channels would miss the one loud signal.
        const int last = channelCount() - 1;
        for (int c = 0; c < last; ++c)
            for (int i = 0; i < n; ++i)
                channelData(c)[i] = level;
        for (int i = 0; i < n; ++i)
            channelData(last)[i] = sineAt(m_frame + i);
        // Carries the sine on without a jump into the next block. A test that counts frames itself
        // stays in step only while this source renders once per tick.
        m_frame += n;
        return true;
    }

public:
    const float level, amplitude;

private:
    int64_t m_frame = 0;
};

// One ordinary stereo channel fed by one constant source at level 1 on both sides, so at settled
// gain the output samples are the channel's gains themselves.
class Channel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        audio = std::make_unique<FakeAudioSystem>();
        sys = audio->sys;
        // Small blocks let a 20 ms ramp spread over many cycles, and 64 frames still hold the
        // frame 10 that out() reads.
        sys->setBlockSize(64);
        source = new Level(1.0f, 1.0f);
        // Kind 3 is an ordinary channel; kinds 1 and 2, used further down, are an input and an
        // output channel.
        channel = new ZeAudioChannel(3, nullptr);
        channel->addSource(source, false, 0);
    }
    void TearDown() override
    {
        // The channel goes before the source it is connected to, and the audio system last, as
        // both were made while it was running.
        channel->release();
        source->release();
        audio.reset();
    }
    // One audio cycle; answers whether the channel produced output.
    bool cycle()
    {
        sys->tick();
        return channel->process();
    }
    // Cycles until more than the given seconds have passed.
    bool cyclesPast(double seconds)
    {
        bool ok = true;
        // The bound is inclusive, so the time rendered ends up beyond the one asked for. At 44100
        // Hz a block of 64 lasts about 1.45 ms, and 0.02 s takes 14 cycles, about 20.3 ms.
        for (double t = 0.0; t <= seconds; t += sys->blockSize() / channel->sampleRate())
            ok = cycle() && ok;
        return ok;
    }
    // With a constant source and a settled gain, one frame stands for the whole block. During a
    // ramp this is just a value somewhere along it.
    float out(int ch) const { return channel->channelData(ch)[10]; }
    QGuiValue *value(const char *name) { return channel->guiValue(QString::fromLatin1(name)); }

    std::unique_ptr<FakeAudioSystem> audio;
    ZeAudioSys *sys = nullptr;
    Level *source = nullptr;
    ZeAudioChannel *channel = nullptr;
};

TEST_F(Channel, ValuesAndLayout)
{
    EXPECT_EQ(channel->typeName(), "ZeAudioChannel");
    EXPECT_EQ(channel->channelCount(), 2);
    struct Expected
    {
        const char *name;
        int id;
        double value;
    };
    // The ids are fixed numbers that the other tests pass to valueById(). The defaults also matter
    // there: volume 0.5 is unity gain and pan 0.5 is the centre.
    const Expected table[] = {{"Volume", 1, 0.5},       {"Pan", 2, 0.5},         {"Mute", 3, 0.0},
                              {"Solo", 4, 0.0},         {"Name", 5, 0.0},        {"Select", 2000, 0.0},
                              {"InsertsActive", 2003, 1.0}, {"VST", 6, 0.0}};
    for (const Expected &e : table) {
        QGuiValue *v = channel->valueById(e.id);
        ASSERT_NE(v, nullptr) << e.name;
        EXPECT_EQ(v->name(), e.name);
        EXPECT_EQ(v->value(), e.value) << e.name;
    }
    EXPECT_TRUE(channel->valueById(1)->isSquareLaw());
    // Not stored by the general value mechanism, because the value may also be raised by another
    // channel's solo. The channel writes the mute itself, as the saved document test checks.
    EXPECT_FALSE(channel->valueById(3)->isStored()) << "an ordinary channel saves its own mute";
    EXPECT_FALSE(channel->valueById(4)->isStored());
    EXPECT_TRUE(channel->valueById(1)->isStored());
}

TEST_F(Channel, VolumeAndPanLaws)
{
    struct Case
    {
        double volume, pan;
        float left, right;
    };
    // The gain is 2 × volume, times min(1, 4(1 − p)²) on the left and min(1, 4p²) on the right.
    // For volume 0.25 and pan 0.75 the gain is 0.5, the left factor 4 × 0.0625 = 0.25 and the
    // right one is capped at 1, which gives 0.125 and 0.5.
    const Case cases[] = {
        {0.5, 0.5, 1.0f, 1.0f},   // unity
        {1.0, 0.5, 2.0f, 2.0f},   // volume 1 doubles
        {0.5, 0.25, 1.0f, 0.25f}, // right × 4p²
        {0.5, 0.0, 1.0f, 0.0f},   // hard left silences the right
        {0.5, 1.0, 0.0f, 1.0f},   // and hard right the left
        {0.25, 0.75, 0.125f, 0.5f},
        {0.0, 0.5, 0.0f, 0.0f},
    };
    for (const Case &c : cases) {
        value("Volume")->setValue(c.volume);
        value("Pan")->setValue(c.pan);
        // A change ramps; once the ramp is over the laws hold exactly.
        ASSERT_TRUE(cyclesPast(0.02));
        EXPECT_FLOAT_EQ(out(0), c.left) << c.volume << " " << c.pan;
        EXPECT_FLOAT_EQ(out(1), c.right) << c.volume << " " << c.pan;
    }
}

TEST_F(Channel, MuteStopsOutputAndZeroesMeters)
{
    channel->setMeteringEnabled(true);
    source->left = 0.5f;
    ASSERT_TRUE(cycle());
    // A rendered block only collects a peak; it is this call that moves the peak to the meter
    // value. The first call shows it in full, without taking the step off.
    channel->decayMeters(0.04f);
    EXPECT_FLOAT_EQ(float(channel->meterValue(0)->value()), 0.5f);
    value("Mute")->setValue(1.0);
    // Muting clears meter and peak inside setValue(), with no cycle or decay between. Otherwise a
    // muted channel, which gives no further blocks, would keep showing its last level.
    EXPECT_EQ(channel->meterValue(0)->value(), 0.0);
    EXPECT_EQ(channel->peak(0), 0.0f);
    // A muted channel answers false, meaning no output at all. That differs from a channel without
    // sources, which answers true and delivers a block of zeros.
    EXPECT_FALSE(cycle());
    value("Mute")->setValue(0.0);
    EXPECT_TRUE(cycle());
}

TEST_F(Channel, ChannelWithoutSourcesStillGivesSilence)
{
    channel->removeSource(source, -1);
    EXPECT_TRUE(cycle());
    EXPECT_EQ(out(0), 0.0f);
}

TEST_F(Channel, MetersShowPeaksAtOnceAndFallPerTick)
{
    source->left = 0.5f;
    // Negative on purpose: the meter takes the absolute value, so it has to read 0.3 on the right.
    source->right = -0.3f;
    ASSERT_TRUE(cycle());
    channel->decayMeters(0.04f);
    EXPECT_EQ(channel->meterValue(0)->value(), 0.0) << "metering is off";

    channel->setMeteringEnabled(true);
    ASSERT_TRUE(cycle());
    channel->decayMeters(0.04f);
    EXPECT_FLOAT_EQ(float(channel->meterValue(0)->value()), 0.5f);
    EXPECT_FLOAT_EQ(float(channel->meterValue(1)->value()), 0.3f);
    // No block was rendered since the last call, so the meter falls by one step: 0.5 − 0.04 =
    // 0.46, then 0.42 with the default step.
    channel->decayMeters(0.04f);
    EXPECT_FLOAT_EQ(float(channel->meterValue(0)->value()), 0.46f);
    channel->decayMeters(0.0f); // no step given: the usual 0.04
    EXPECT_FLOAT_EQ(float(channel->meterValue(0)->value()), 0.42f);

    // A quieter block does not lower the peak; a louder one shows at once.
    source->left = 0.1f;
    ASSERT_TRUE(cycle());
    // The peak of 0.1 lies under the falling meter, so the fall goes on from 0.42 to 0.38. The
    // meter takes the larger of the fallen value and the new peak.
    channel->decayMeters(0.04f);
    EXPECT_FLOAT_EQ(float(channel->meterValue(0)->value()), 0.38f);
    source->left = 0.9f;
    ASSERT_TRUE(cycle());
    channel->decayMeters(0.04f);
    EXPECT_FLOAT_EQ(float(channel->meterValue(0)->value()), 0.9f);

    // From 0.9 the meter needs 23 steps of 0.04 to reach the bottom. The further ones check that
    // it stops at 0 exactly instead of going negative.
    for (int i = 0; i < 30; ++i)
        channel->decayMeters(0.04f);
    EXPECT_EQ(channel->meterValue(0)->value(), 0.0);
    QSignalSpy spy(channel->meterValue(0), &QGuiValue::valueChangedSignal);
    channel->decayMeters(0.04f);
    EXPECT_EQ(spy.count(), 0) << "a meter at 0 sends nothing";
}

TEST_F(Channel, Texts)
{
    struct Case
    {
        const char *value;
        double v;
        const char *text;
    };
    // Decibels are 20·log10(2 × volume), so 0.25 gives 20·log10(0.5) = −6.02. Pan shows its
    // distance from the centre times 200: 0.2 is 60 to the left, and 0.49995 is only 0.01 away,
    // which rounds to the centre.
    const Case cases[] = {
        {"Volume", 0.5, "0.00 dB"}, {"Volume", 1.0, "6.02 dB"}, {"Volume", 0.25, "-6.02 dB"},
        {"Pan", 0.5, "C"},          {"Pan", 0.49995, "C"},      {"Pan", 0.2, "L 60"},
        {"Pan", 0.9, "R 80"},       {"Pan", 0.0, "L 100"},      {"Pan", 1.0, "R 100"},
    };
    for (const Case &c : cases) {
        QGuiValue *v = value(c.value);
        v->setValue(c.v);
        EXPECT_EQ(channel->valueToText(v), c.text) << c.value << " " << c.v;
    }
    {
        // A German window writes a decimal comma.
        const WindowLanguage german(QLocale::German);
        value("Volume")->setValue(0.25);
        EXPECT_EQ(channel->valueToText(value("Volume")), "-6,02 dB");
    }
    QGuiValue *inserts = channel->valueById(2003);
    inserts->setValue(0.42);
    EXPECT_EQ(channel->valueToText(inserts), "42 %");
    value("Volume")->setValue(0.0);
    // Volume 0 has no finite decibel figure, so only the presence of some text is required here,
    // not its wording.
    EXPECT_FALSE(channel->valueToText(value("Volume")).isEmpty());
    EXPECT_EQ(channel->editedText(inserts, "abc"), "abc");
}

// The volume read-out takes typed decibels: the gain is twice the value,
// so 0 dB is 0.5, and a level beyond the fader's ends is the nearer end.
TEST_F(Channel, TypedDecibelsSetTheVolume)
{
    struct Case
    {
        const char *typed;
        double v;
    };
    // Typed decibels become 0.5 × 10^(dB / 20), held between 0 and 1. So −20 gives 0.05, while +40
    // would give 50 and ends at 1. A comma counts as the decimal sign in an English window too,
    // but a number with both separators in the German order is refused there, as is a unit in the
    // wrong case.
    const Case cases[] = {
        {"-6.02 dB", 0.25}, {"0 dB", 0.5}, {"-6,5", 0.5 * 0.47315125896148047}, {" -20dB ", 0.05},
        {"+6.0206", 1.0},   {"+40 dB", 1.0}, {"-inf dB", 0.0}, {"-400", 0.0},
        // Not read: the volume stays.
        {"loud", 0.3}, {"nan dB", 0.3}, {"-6 db", 0.3}, {"1.000,5", 0.3}, {"inf dB", 0.3}, {"+inf", 0.3},
    };
    QGuiValue *volume = value("Volume");
    {
        const WindowLanguage english(QLocale::English);
        for (const Case &c : cases) {
            // Each case starts from 0.3, which no readable entry in the table produces, so a
            // refused text can be told from an accepted one.
            volume->setValue(0.3);
            channel->textToValue(volume, QString::fromUtf8(c.typed));
            EXPECT_NEAR(volume->value(), c.v, 1e-4) << c.typed;
        }
    }
    {
        // As a German window writes it.
        const WindowLanguage german(QLocale::German);
        volume->setValue(0.3);
        channel->textToValue(volume, QStringLiteral("-6,02 dB"));
        EXPECT_NEAR(volume->value(), 0.25, 1e-4);
        volume->setValue(0.3);
        // Here the point groups thousands, so this is −1000.5 dB and the volume is practically 0.
        // Read as −1.0005 it would come out near 0.45.
        channel->textToValue(volume, QStringLiteral("-1.000,5 dB"));
        EXPECT_NEAR(volume->value(), 0.0, 1e-4);
    }
    // Its own read-out read back moves nothing.
    volume->setValue(0.123456789);
    // The read-out is rounded to −12.15 dB, which converts back to about 0.12344. The exact
    // comparison below therefore requires unchanged text to leave the value alone, or merely
    // opening and closing the editor would shift the fader.
    channel->textToValue(volume, channel->valueToText(volume));
    EXPECT_EQ(volume->value(), 0.123456789);
    // Pan takes no typed text.
    QGuiValue *pan = value("Pan");
    // Taken as a pan position, this text would mean 0.25; the value has to stay at the centre.
    channel->textToValue(pan, "L 50");
    EXPECT_EQ(pan->value(), 0.5);
}

TEST_F(Channel, NameValueRenamesTheChannel)
{
    channel->setName("Drums");
    EXPECT_EQ(channel->name(), "Drums");
    QGuiValue *name = channel->valueById(5);
    EXPECT_EQ(name->text(), "Drums");
    EXPECT_EQ(name->value(), 0.0);
    EXPECT_EQ(channel->valueToText(name), "Drums");

    name->setText("Bass");
    // The name travels as text, and the number is 0 at rest. The text is set first, then the
    // number; afterwards the channel has the new name and the number has fallen back to 0.
    name->setValue(1.0);
    EXPECT_EQ(channel->name(), "Bass");
    EXPECT_EQ(name->value(), 0.0);
}

TEST_F(Channel, SelectMirrorsTheNode)
{
    // The link is tested both ways: selecting the node raises the value, and clearing the value
    // deselects the node.
    channel->setSelected(true);
    EXPECT_EQ(channel->valueById(2000)->value(), 1.0);
    channel->valueById(2000)->setValue(0.0);
    EXPECT_FALSE(channel->isSelected());
}

TEST_F(Channel, MeterLookupsStayInsideTheChannels)
{
    EXPECT_EQ(channel->guiValue("MeterLeft"), channel->meterValue(0));
    EXPECT_EQ(channel->guiValue("MeterRight"), channel->meterValue(1));
    // The named lookup leads to the meter of a channel, which is a different object from what the
    // id 2001 yields, so the two lookups are not interchangeable for meters.
    EXPECT_NE(channel->guiValue("MeterLeft"), channel->valueById(2001));
    EXPECT_EQ(channel->guiValue("Volume"), channel->valueById(1));
    EXPECT_EQ(channel->meterValue(2), nullptr);
    EXPECT_EQ(channel->meterValue(-1), nullptr);
    // The size of the list is the smaller of the limit asked for and the number of metered
    // channels: 2 for a limit of 8, 1 for a limit of 1.
    EXPECT_EQ(channel->guiValueList("any", 8).size(), 2);
    EXPECT_EQ(channel->guiValueList("any", 1).size(), 1);

    // A layout wider than the meter arrays passes the extra channels through.
    channel->setBusType(ZeBusCustom, 20);
    // The meters stop at MaxChannels while the audio may be wider. Rendering and decaying with
    // metering on must keep to the arrays, though the channel count goes past them.
    if (channel->channelCount() > ZeAudioChannel::MaxChannels) {
        EXPECT_EQ(channel->meterValue(16), nullptr);
        EXPECT_EQ(channel->guiValueList("any", 40).size(), ZeAudioChannel::MaxChannels);
        channel->setMeteringEnabled(true);
        EXPECT_TRUE(cycle());
        channel->decayMeters(0.04f);
    }
}

// Three ordinary channels and one solo server. The channels are not handed the server; it exists
// before them, so they can join it as they are made.
class ChannelSolo : public ::testing::Test
{
protected:
    void SetUp() override
    {
        audio = std::make_unique<FakeAudioSystem>();
        server = new ZeAudioSoloServer;
        for (auto &c : ch)
            c = new ZeAudioChannel(3, nullptr);
    }
    void TearDown() override
    {
        for (auto &c : ch)
            if (c)
                c->release();
        server->release();
        audio.reset();
    }
    // This is the effective mute: it is on for a channel muted by hand as well as for one silenced
    // by another channel's solo.
    static bool muted(ZeAudioChannel *c) { return c->valueById(3)->value() > 0; }
    static void solo(ZeAudioChannel *c, bool on) { c->valueById(4)->setValue(on ? 1.0 : 0.0); }

    std::unique_ptr<FakeAudioSystem> audio;
    ZeAudioSoloServer *server = nullptr;
    ZeAudioChannel *ch[3] = {};
};

TEST_F(ChannelSolo, SoloMutesTheOthersAndReleasingRestores)
{
    ZeAudioChannel *a = ch[0], *b = ch[1], *c = ch[2];
    a->valueById(3)->setValue(1.0); // A muted by hand before any solo

    solo(b, true);
    EXPECT_TRUE(muted(a));
    EXPECT_FALSE(muted(b));
    EXPECT_TRUE(muted(c));

    // Solos add up: c becomes audible beside b, and only channels without a solo stay muted.
    solo(c, true);
    EXPECT_TRUE(muted(a));
    EXPECT_FALSE(muted(c));

    solo(b, false);
    solo(c, false);
    EXPECT_TRUE(muted(a)) << "A's own mute comes back";
    EXPECT_FALSE(muted(b));
    EXPECT_FALSE(muted(c));
    EXPECT_FALSE(server->isSoloActive());
}

TEST_F(ChannelSolo, DestroyingTheSoloedChannelRestoresMutes)
{
    solo(ch[1], true);
    ASSERT_TRUE(muted(ch[0]));
    // Releasing a soloed channel has to count as ending its solo. Otherwise the others would stay
    // muted with no solo button left to free them.
    ch[1]->release();
    ch[1] = nullptr;
    EXPECT_FALSE(muted(ch[0]));
    EXPECT_FALSE(muted(ch[2]));
}

TEST_F(ChannelSolo, DeviceChannelsTakeNoPart)
{
    ZeAudioChannel *input = new ZeAudioChannel(1, nullptr);
    ZeAudioChannel *output = new ZeAudioChannel(2, nullptr);
    EXPECT_EQ(output->valueById(4), nullptr);
    EXPECT_EQ(input->valueById(4), nullptr);
    EXPECT_TRUE(output->valueById(3)->isStored());
    EXPECT_FALSE(server->clients().contains(input));
    EXPECT_FALSE(server->clients().contains(output));

    solo(ch[0], true);
    EXPECT_FALSE(muted(input));
    EXPECT_FALSE(muted(output));
    solo(ch[0], false);

    // Made ordinary later, the output channel gets a solo and takes part.
    output->setKind(3);
    // Changing the kind creates the solo value on demand. From here on the mute is no longer
    // stored as a plain value, since solo can now alter it.
    ASSERT_NE(output->valueById(4), nullptr);
    EXPECT_FALSE(output->valueById(3)->isStored());
    solo(ch[0], true);
    EXPECT_TRUE(muted(output));
    solo(ch[0], false);
    EXPECT_FALSE(muted(output));

    // Back to an output channel: its solo resets itself and leaves.
    output->setKind(2);
    // The solo value survives the change back to an output channel, so its presence does not prove
    // that the channel takes part in solo. Switching it on must fall back to 0 and leave the
    // server untouched.
    solo(output, true);
    EXPECT_EQ(output->valueById(4)->value(), 0.0);
    EXPECT_FALSE(server->isSoloActive());

    input->release();
    output->release();
}

TEST_F(ChannelSolo, SavedDocumentKeepsTheOwnMuteNotTheSoloMute)
{
    solo(ch[1], true); // mutes ch[0] through solo only
    QDomDocument doc;
    QDomElement node = doc.createElement("node");
    QDomElement props = doc.createElement("properties");
    ASSERT_TRUE(ch[0]->writeProperties(node, props));
    EXPECT_EQ(props.attribute("Mute").toDouble(), 0.0);
    EXPECT_FALSE(props.hasAttribute("Solo"));
    EXPECT_TRUE(props.hasAttribute("Volume"));
    EXPECT_FALSE(props.hasAttribute("iD")) << "channels write no process attributes";
    // The solo ends before the mute is set by hand, so the 1 written below can only be the
    // channel's own mute.
    solo(ch[1], false);

    ch[0]->valueById(3)->setValue(1.0);
    ch[0]->valueById(1)->setValue(0.75);
    QDomElement props2 = doc.createElement("properties");
    ASSERT_TRUE(ch[0]->writeProperties(node, props2));
    EXPECT_EQ(props2.attribute("Mute").toDouble(), 1.0);

    ZeAudioChannel *copy = new ZeAudioChannel(3, nullptr);
    // Changes one attribute by hand, so the copy is read from a document that differs from what
    // the first channel wrote.
    props2.setAttribute("InsertsActive", "0");
    ASSERT_TRUE(copy->readProperties(node, props2));
    EXPECT_TRUE(muted(copy));
    EXPECT_EQ(copy->valueById(1)->value(), 0.75);
    EXPECT_TRUE(copy->savedMute());
    copy->release();
}

TEST_F(ChannelSolo, LinkedChannelsFollow)
{
    ch[0]->linkValuesTo(ch[1]);
    ch[1]->valueById(1)->setValue(0.8);
    EXPECT_EQ(ch[0]->valueById(1)->value(), 0.8);
    // Unlinking leaves the follower at the last value it took over, 0.8; it does not return to the
    // value it had before the link.
    ch[0]->unlinkValuesFrom(ch[1]);
    ch[1]->valueById(1)->setValue(0.3);
    EXPECT_EQ(ch[0]->valueById(1)->value(), 0.8);
}

} // namespace

TEST_F(Channel, VolumeClickRampsOverTwentyMillisecondsThenHoldsTheLaw)
{
    source->left = source->right = 0.25f;
    ASSERT_TRUE(cyclesPast(0.05)); // at unity
    value("Volume")->setValue(1.0); // one click to the end: twice the gain
    const int ramp = int(std::lround(0.02 * channel->sampleRate()));
    std::vector<float> left;
    // Collects whole blocks until the ramp and at least four blocks after it are covered, so the
    // hold at the new gain is tested as well as the rise.
    while (int(left.size()) < ramp + 4 * sys->blockSize()) {
        ASSERT_TRUE(cycle());
        left.insert(left.end(), channel->channelData(0), channel->channelData(0) + sys->blockSize());
    }
    // A straight line from 0.25 to 0.5, then exactly the new gain's level.
    float before = 0.25f;
    for (int t = 0; t < int(left.size()); ++t) {
        // Frame t has made (t + 1) / ramp of the way, so the last ramp frame, ramp − 1, is already
        // at the target. At 48000 Hz the ramp has 960 frames, and frame 239 stands at 0.25 × 1.25
        // = 0.3125.
        if (t >= ramp - 1) {
            ASSERT_EQ(left[size_t(t)], 0.5f) << t;
            continue;
        }
        ASSERT_NEAR(left[size_t(t)], 0.25 * (1.0 + double(t + 1) / ramp), 1e-6) << t;
        // Limits the rise between neighbouring frames to one ramp step. Frame 0 is compared with
        // the level before the click, so a jump at the block boundary would show too.
        ASSERT_LE(left[size_t(t)] - before, 0.25 / ramp + 1e-6) << "a step at " << t;
        before = left[size_t(t)];
    }
    // The first 5 ms have risen by a quarter of the change at most.
    EXPECT_LE(left[size_t(0.005 * channel->sampleRate()) - 1], 0.25f * 1.25f + 1e-6f);
}

TEST_F(Channel, OutputStripLimitsAfterItsVolumeAndOthersDoNot)
{
    auto *output = new ZeAudioChannel(2, nullptr);
    output->addSource(source, false, 0);
    EXPECT_TRUE(output->limitsOutput());
    EXPECT_FALSE(channel->limitsOutput());
    // One decibel below full scale, about 0.891. The 0.8 used first is just under it, so the
    // limiter has to leave those samples exactly as they are.
    const float ceiling = float(std::pow(10.0, -1.0 / 20.0));
    // cycle() drives only the fixture's channel; this runs a tick for whichever strip is passed,
    // while both share the one source.
    auto run = [&](ZeAudioChannel *c) {
        sys->tick();
        return c->process();
    };

    // Below the ceiling: bit for bit.
    source->left = 0.8f;
    source->right = -0.5f;
    ASSERT_TRUE(run(output));
    for (int i = 0; i < sys->blockSize(); ++i) {
        ASSERT_EQ(output->channelData(0)[i], 0.8f);
        ASSERT_EQ(output->channelData(1)[i], -0.5f);
    }

    // Twice the gain takes the left over the ceiling: both channels fall by
    // the same gain at once, so the balance stays.
    output->valueById(1)->setValue(1.0);
    // Unlimited, the levels would reach 1.6 and −1.0. The limiter needs a gain of 0.891 / 1.6 =
    // 0.557, which puts the right at about −0.557. The ceiling is checked from the first block, so
    // the volume ramp may not overshoot it either.
    for (int k = 0; k < 40; ++k) {
        ASSERT_TRUE(run(output));
        for (int i = 0; i < sys->blockSize(); ++i) {
            const float l = output->channelData(0)[i];
            const float r = output->channelData(1)[i];
            ASSERT_LE(std::fabs(l), ceiling) << k << " " << i;
            ASSERT_NEAR(r / l, -0.5 / 0.8, 1e-5) << k << " " << i;
        }
    }
    EXPECT_NEAR(output->channelData(0)[10], ceiling, 1e-6);

    // An ordinary strip gives what its volume asks.
    channel->valueById(1)->setValue(1.0);
    for (int k = 0; k < 40; ++k)
        ASSERT_TRUE(run(channel));
    EXPECT_FLOAT_EQ(out(0), 1.6f);
    output->release();
}

// However many channels an output strip carries, the loudest of all of them
// sets the one gain: a sine of amplitude 4 on the last channel is held at
// the ceiling and pulls the quiet channels down with it.
TEST_F(Channel, OutputStripLimitsEveryChannelWithOneGain)
{
    const float ceiling = float(std::pow(10.0, -1.0 / 20.0));
    struct Layout {
        int code, channels;
    };
    // Covers plain stereo, named wide layouts and custom counts just above 16, so that no channel
    // falls outside the search for the loudest.
    for (const Layout &layout : {Layout{ZeBusStereo, 2}, Layout{ZeBus16, 16}, Layout{ZeBusCustom, 17},
                                 Layout{ZeBusCustom, 20}, Layout{ZeBus24, 24}}) {
        const int channels = layout.channels;
        SCOPED_TRACE(channels);
        auto *many = new ManyChannels(layout.code, channels, 0.25f, 4.0f);
        auto *output = new ZeAudioChannel(2, nullptr);
        output->setBusType(layout.code, channels);
        output->addSource(many, false, 0);
        ASSERT_EQ(output->channelCount(), channels);
        const int block = sys->blockSize();
        const int last = channels - 1;
        float loudest = 0.0f;
        int64_t frame = 0;
        // frame repeats the source's own count: both start at 0 for each layout and grow by one
        // block per tick. Out of step, the comparison with sineAt() would use the wrong input.
        for (int k = 0; k < 40; ++k, frame += block) {
            sys->tick();
            ASSERT_TRUE(output->process());
            for (int i = 0; i < block; ++i) {
                for (int c = 0; c < channels; ++c)
                    ASSERT_LE(std::fabs(output->channelData(c)[i]), ceiling) << "channel " << c << " frame " << i;
                // The quiet channels show the gain; the sine has had it too.
                const double gain = output->channelData(0)[i] / 0.25;
                // With stereo this loop is empty, as channel 0 is the only quiet one; with more
                // channels it shows that they all share one gain.
                for (int c = 1; c < last; ++c)
                    ASSERT_NEAR(output->channelData(c)[i] / 0.25, gain, 1e-6) << c;
                const float in = many->sineAt(frame + i);
                // Near its zero crossings the sine is too small to divide by without magnifying
                // rounding errors, so the gain is compared only where the input is large enough.
                if (std::fabs(in) > 0.5f) {
                    ASSERT_NEAR(output->channelData(last)[i] / in, gain, 1e-5) << "frame " << frame + i;
                }
                loudest = std::max(loudest, std::fabs(output->channelData(last)[i]));
            }
        }
        // Held at the ceiling, not below it; the quiet channels at about the
        // gain a peak of 4 needs (ceiling / 4), which climbs back by less
        // than 2 % between two peaks half a millisecond apart.
        EXPECT_NEAR(loudest, ceiling, 1e-4);
        // At a peak the gain is 0.891 / 4 = 0.223, which puts a quiet channel at about 0.0557. The
        // 2 % allowed on top raises the bound to about 0.0568.
        EXPECT_LT(output->channelData(0)[block - 1], 0.25f * ceiling / 4.0f * 1.02f);
        output->release();
        many->release();
    }
}
