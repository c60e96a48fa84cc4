/*
 * Checks four nodes that pass spectrum frames along: one picks partials by frequency band, one
 * modulates them by audio, one scales or shifts their frequencies, and one holds frames or relays
 * those of another node. For the first three, a test fills a source, attaches it, sets values,
 * ticks the harness and calls process() before reading the output. Frames are pushed into the
 * listener directly. Several tests keep an output pointer across cycles, which works because a
 * node refills its own frame.
 */
#include <gtest/gtest.h>

#include <memory>

#include "audio/ZeAudioBuffer.h"
#include "core/QGuiValue.h"
#include "spectral/ZeSpectrum.h"
#include "spectral/ZeSpectrumFilter.h"
#include "spectral/ZeSpectrumListener.h"
#include "spectral/ZeSpectrumMod.h"
#include "spectral/ZeSpectrumPitcher.h"
#include "spectral/support/ChainHarness.h"

namespace {

// Harmonics of 440 Hz with falling amplitudes: partial i is harmonic i + 1.
void fillHarmonics(ZeSpectrum &f)
{
    for (int i = 0; i < f.count(); ++i)
        *f.partialAt(i) = {1.0f / float(i + 1), 440.0f * float(i + 1)};
}

// One expected value of a node. The id is what callers look it up by, and the default is in the
// value's own stored scale, not in hertz or counts.
struct ValueRow {
    const char *name;
    int id;
    double defaultValue;
};

// The count is compared first, so a value missing from the table is noticed as well. A failed
// ASSERT leaves this helper but not the test that called it.
void expectValues(ZeAudioValueContainer &node, std::initializer_list<ValueRow> rows)
{
    EXPECT_EQ(node.values().size(), int(rows.size()));
    for (const ValueRow &s : rows) {
        QGuiValue *v = node.valueById(s.id);
        ASSERT_NE(v, nullptr) << s.name;
        EXPECT_EQ(v->name(), QString::fromLatin1(s.name));
        EXPECT_DOUBLE_EQ(v->value(), s.defaultValue) << s.name;
        EXPECT_TRUE(v->isEnabled()) << s.name;
    }
}

} // namespace

TEST(SpectrumFrameNodes, NamesValuesAndOutputFrames)
{
    CycleHarness harness(48000.0);
    ZeSpectrumFilter filter;
    ZeSpectrumMod mod;
    ZeSpectrumPitcher pitcher;
    ZeSpectrumListener listener;
    struct Names { ZeAudioProcess *node; const char *cls; const char *display; };
    for (const Names &n : {Names{&filter, "ZeSpectrumFilter", "Spectrum Filter"},
                           Names{&mod, "ZeSpectrumMod", "Spectrum Modulator"},
                           Names{&pitcher, "ZeSpectrumPitcher", "Spectrum Pitcher"},
                           Names{&listener, "ZeSpectrumListener", "Spectrum Listener"}}) {
        EXPECT_EQ(n.node->className(), QString::fromLatin1(n.cls));
        EXPECT_EQ(n.node->name(), QString::fromLatin1(n.display));
        EXPECT_TRUE(n.node->producesSpectrum()) << n.cls;
        EXPECT_EQ(n.node->outputBusType(), ZeBusStereo) << n.cls;
        // Channels 0 and 1 have a frame before any source is attached or any cycle has run.
        // Indices outside that range give null and must not reach past the held frames.
        EXPECT_NE(n.node->outputSpectrum(1, 0), nullptr) << n.cls;
        EXPECT_EQ(n.node->outputSpectrum(2, 0), nullptr) << n.cls;
        EXPECT_EQ(n.node->outputSpectrum(-1, 0), nullptr) << n.cls;
    }
    // Values are stored as fractions of a range: 0.0275 x 16000 = 440 Hz for the two frequencies,
    // and 24 / 2050 for 24 bands.
    expectValues(filter, {{"baseFrequency", 100000, 0.0275},
                          {"harmonicsDelta", 100001, 0.0275},
                          {"numHarmonics", 100002, 24.0 / 2050.0},
                          {"naturalHarmonics", 100003, 1.0},
                          {"bandwidth", 100004, 0.5}});
    // The ids start again at 100000 in each node class, so an id means something only together
    // with its node.
    expectValues(mod, {{"frequencyModulation", 100000, 0.0}, {"amplitudeModulation", 100001, 1.0}, {"amount", 100002, 1.0}});
    expectValues(pitcher, {{"pitch", 100000, 0.5}, {"add", 100001, 0.0}});
    // The listener has no values of its own. Lookups by id are answered by its proxy, if it has
    // one.
    EXPECT_EQ(listener.values().size(), 0);
    EXPECT_EQ(listener.heldChannelCount(), 2);
}

TEST(SpectrumFilter, DefaultBandsPickTheLoudestPartialOfEachBand)
{
    CycleHarness harness(48000.0);
    FrameSource source(2, 32, 440.0);
    fillHarmonics(source.frame(0));
    fillHarmonics(source.frame(1));
    ZeSpectrumFilter filter;
    filter.addSource(&source, false, 0);
    harness.tick();
    ASSERT_TRUE(filter.process());

    // F = 440 Hz, G = 440 x 0.45 = 198 Hz; band i is centred on 440 + 198 i.
    const ZeSpectrum *out = filter.outputSpectrum(0, 0);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->count(), 32);
    EXPECT_DOUBLE_EQ(out->baseFrequency(), 440.0);
    struct Band { int band; float frequency; };
    // A band takes in its edges: band 1 starts exactly at 440 Hz and still finds that partial. Two
    // neighbouring bands can therefore hand out the same partial.
    for (const Band &b : {Band{0, 440.0f},   // 242 .. 638
                          Band{1, 440.0f},   // 440 .. 836: the same partial again
                          Band{2, 880.0f},   // 638 .. 1034
                          Band{3, 880.0f},   // 836 .. 1232
                          Band{4, 1320.0f},  // 1034 .. 1430
                          Band{23, 4840.0f}}) { // 4796 .. 5192: harmonic 11
        EXPECT_FLOAT_EQ(out->partialAt(b.band)->frequency, b.frequency) << b.band;
        // Harmonic n has amplitude 1 / n and frequency 440 n, so the amplitude equals 440 /
        // frequency. This shows that the band passes the amplitude on along with the frequency.
        EXPECT_FLOAT_EQ(out->partialAt(b.band)->amplitude, 440.0f / b.frequency) << b.band;
    }
    // 24 bands; the slots after them are silent.
    for (int i = 24; i < 32; ++i)
        EXPECT_EQ(out->partialAt(i)->amplitude, 0.0f) << i;
    EXPECT_FLOAT_EQ(filter.outputSpectrum(1, 0)->partialAt(2)->frequency, 880.0f);
    filter.removeAllSources(-1);
}

TEST(SpectrumFilter, EmptyBandsBandCountsAndShortFrames)
{
    CycleHarness harness(48000.0);
    FrameSource source(1, 32, 440.0);
    *source.frame(0).partialAt(0) = {0.5f, 440.0f}; // the other partials sit at 0 Hz, silent
    ZeSpectrumFilter filter;
    filter.addSource(&source, false, 0);
    harness.tick();
    ASSERT_TRUE(filter.process());
    // A band that finds nothing hands out its centre, silent: band 5 is centred on 1430 Hz.
    EXPECT_EQ(filter.outputSpectrum(0, 0)->partialAt(5)->amplitude, 0.0f);
    // 440 + 5 x 198 = 1430. An empty band keeps a sensible frequency at amplitude 0 instead of
    // leaving old data in its slot.
    EXPECT_FLOAT_EQ(filter.outputSpectrum(0, 0)->partialAt(5)->frequency, 1430.0f);

    // No band at all: no output.
    filter.valueById(ZeSpectrumFilter::NumHarmonicsId)->setValue(0.0);
    harness.tick();
    // The false result tells the caller that there is no spectrum to play in this cycle.
    EXPECT_FALSE(filter.process());

    // 2050 bands over a frame of 3 partials: only 3 fit, nothing is written past them.
    FrameSource shortSource(1, 3, 440.0);
    fillHarmonics(shortSource.frame(0));
    // The old source is detached first, so that the three-partial frame is the node's one input.
    filter.removeAllSources(-1);
    filter.addSource(&shortSource, false, 0);
    filter.valueById(ZeSpectrumFilter::NumHarmonicsId)->setValue(1.0);
    harness.tick();
    ASSERT_TRUE(filter.process());
    const ZeSpectrum *out = filter.outputSpectrum(0, 0);
    EXPECT_EQ(out->count(), 3);
    // Slot 2 is band 2, 638 to 1034 Hz, which holds the second harmonic. The bands keep their
    // meaning when the frame is too short for all of them.
    EXPECT_FLOAT_EQ(out->partialAt(2)->frequency, 880.0f);

    // A frame without partials is skipped; the output keeps what it had.
    shortSource.frame(0).clear();
    harness.tick();
    // The result is still true, as the output holds a usable spectrum from the cycle before.
    EXPECT_TRUE(filter.process());
    EXPECT_EQ(filter.outputSpectrum(0, 0)->count(), 3);

    // Steps of D instead of F: D = 0.01 x 16000 = 160 Hz, G = 160 x 0.45 = 72 Hz.
    fillHarmonics(source.frame(0));
    filter.removeAllSources(-1);
    filter.addSource(&source, false, 0);
    // At 0 the bands step by the delta value. The first centre stays at 440 Hz, and the half width
    // now follows the 160 Hz delta.
    filter.valueById(ZeSpectrumFilter::NaturalHarmonicsId)->setValue(0.0);
    filter.valueById(ZeSpectrumFilter::HarmonicsDeltaId)->setValue(0.01);
    // 4 / 2050 asks for four bands, so slots 0 to 3 are filled and slot 4 is the first silent one.
    filter.valueById(ZeSpectrumFilter::NumHarmonicsId)->setValue(4.0 / 2050.0);
    harness.tick();
    ASSERT_TRUE(filter.process());
    out = filter.outputSpectrum(0, 0);
    // Bands 368..512, 440..584, 512..656, 584..728: 440 twice, then nothing.
    EXPECT_FLOAT_EQ(out->partialAt(0)->frequency, 440.0f);
    EXPECT_FLOAT_EQ(out->partialAt(1)->frequency, 440.0f);
    EXPECT_EQ(out->partialAt(2)->amplitude, 0.0f);
    // Band 2 runs from 512 to 656 Hz and finds nothing, so it gives its centre, 440 + 2 x 72 = 584
    // Hz.
    EXPECT_FLOAT_EQ(out->partialAt(2)->frequency, 584.0f);
    EXPECT_EQ(out->partialAt(4)->amplitude, 0.0f);
    filter.removeAllSources(-1);
}

TEST(SpectrumMod, ModulatesByTheAudioOfItsOtherSources)
{
    // One constant modulating sample with the two modulation values, and the factors they must
    // give. For example, -0.5 gives (-0.5 + 2) / 2 = 0.75 for the frequency. A sample of 1 doubles
    // it and -1 halves it, so both ends are one octave away.
    struct Case {
        double sample, fm, am;
        float amplitudeFactor, frequencyFactor;
    };
    // m = sample (amount 1): amplitude x (m + 1); frequency x (m + 1), or (m + 2) / 2 below 0.
    for (const Case &k : {Case{0.0, 0, 1, 1.0f, 1.0f}, Case{0.5, 0, 1, 1.5f, 1.0f}, Case{0.5, 1, 1, 1.5f, 1.5f},
                          Case{-0.5, 1, 0, 1.0f, 0.75f}, Case{-1.0, 1, 0, 1.0f, 0.5f}, Case{1.0, 1, 0, 1.0f, 2.0f},
                          Case{0.5, 0, 0, 1.0f, 1.0f}}) {
        // Each case gets a new harness, sources and node, so no modulation position or output
        // carries over from the case before.
        CycleHarness harness(48000.0);
        FrameSource frames(2, 64, 100.0);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 64; ++i)
                *frames.frame(c).partialAt(i) = {0.25f, 100.0f * float(i + 1)};
        SignalSource audio([&](long long, int) { return float(k.sample); });
        ZeSpectrumMod mod;
        // A modulation value of 0 leaves its property alone. The last case sets both to 0 and
        // expects unchanged partials despite a sample of 0.5.
        mod.valueById(ZeSpectrumMod::FrequencyModulationId)->setValue(k.fm);
        mod.valueById(ZeSpectrumMod::AmplitudeModulationId)->setValue(k.am);
        // The audio source is attached ahead of the frame source, so the node cannot simply take
        // its partials from the first one.
        mod.addSource(&audio, false, 0);
        mod.addSource(&frames, false, 0);
        harness.tick();
        ASSERT_TRUE(mod.process());
        for (int c = 0; c < 2; ++c) {
            const ZeSpectrum *out = mod.outputSpectrum(c, 0);
            ASSERT_NE(out, nullptr);
            // The first, an inner and the last partial are checked, since every partial reads its
            // own place in the audio block.
            for (int i : {0, 17, 63}) {
                EXPECT_FLOAT_EQ(out->partialAt(i)->amplitude, 0.25f * k.amplitudeFactor) << k.sample << " " << i;
                EXPECT_FLOAT_EQ(out->partialAt(i)->frequency, 100.0f * float(i + 1) * k.frequencyFactor)
                    << k.sample << " " << i;
            }
        }
        mod.removeAllSources(-1);
    }
}

TEST(SpectrumMod, PartialsReadEvenlySpacedSamplesAndSilenceLeavesThemAlone)
{
    CycleHarness harness(48000.0);
    FrameSource frames(1, 4, 100.0);
    for (int i = 0; i < 4; ++i)
        *frames.frame(0).partialAt(i) = {1.0f, 1000.0f};
    // A ramp over the 512-frame block: 4 partials read frames 0, 128, 256 and 384.
    SignalSource ramp([](long long n, int) { return float((n % 512) / 512.0); }, 1);
    ZeSpectrumMod mod;
    mod.addSource(&ramp, false, 0);
    mod.addSource(&frames, false, 0);
    harness.tick();
    ASSERT_TRUE(mod.process());
    const ZeSpectrum *out = mod.outputSpectrum(0, 0);
    // The ramp reads 0, 0.25, 0.5 and 0.75 at those frames, so the amplitudes become 1.0, 1.25,
    // 1.5 and 1.75.
    for (int i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(out->partialAt(i)->amplitude, 1.0f + i * 0.25f) << i;
    // Four steps of 512 / 4 = 128 frames take the position to the end of the block.
    EXPECT_DOUBLE_EQ(mod.modulationPosition(), 512.0);

    // A silent modulating source: m = 0, amplitudes pass unchanged.
    ramp.setSilent(true);
    harness.tick();
    // The pointer from the first cycle still shows the result, because the node writes into the
    // same output frame again.
    ASSERT_TRUE(mod.process());
    for (int i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(out->partialAt(i)->amplitude, 1.0f) << i;

    // A frame without partials is skipped, not divided by.
    frames.frame(0).clear();
    harness.tick();
    EXPECT_TRUE(mod.process());
    // Skipping leaves the four partials of the previous cycle in the output, so the frame does not
    // shrink to the empty source.
    EXPECT_EQ(mod.outputSpectrum(0, 0)->count(), 4);
    mod.removeAllSources(-1);
}

TEST(SpectrumPitcher, ScalesOrShiftsTheFrequencies)
{
    CycleHarness harness(48000.0);
    FrameSource frames(2, 8, 440.0);
    for (int c = 0; c < 2; ++c)
        fillHarmonics(frames.frame(c));
    ZeSpectrumPitcher pitcher;
    pitcher.addSource(&frames, false, 0);
    // 0.75 scales by 1.5 here: 440 becomes 660 and the third harmonic, 1320, becomes 1980. The
    // base frequency is scaled too, so it keeps matching the partials.
    pitcher.valueById(ZeSpectrumPitcher::PitchId)->setValue(0.75);
    harness.tick();
    ASSERT_TRUE(pitcher.process());
    const ZeSpectrum *out = pitcher.outputSpectrum(1, 0);
    EXPECT_DOUBLE_EQ(out->baseFrequency(), 660.0);
    EXPECT_FLOAT_EQ(out->partialAt(0)->frequency, 660.0f);
    EXPECT_FLOAT_EQ(out->partialAt(2)->frequency, 1980.0f);
    EXPECT_FLOAT_EQ(out->partialAt(2)->amplitude, 1.0f / 3.0f);

    // With add switched on, the same pitch value moves the partials by 1500 Hz: 440 becomes 1940
    // and 1320 becomes 2820. The harmonic spacing stays at 440 Hz, and so does the base frequency.
    pitcher.valueById(ZeSpectrumPitcher::AddId)->setValue(1.0);
    harness.tick();
    ASSERT_TRUE(pitcher.process());
    EXPECT_DOUBLE_EQ(out->baseFrequency(), 440.0);
    EXPECT_FLOAT_EQ(out->partialAt(0)->frequency, 1940.0f);
    EXPECT_FLOAT_EQ(out->partialAt(2)->frequency, 2820.0f);
    EXPECT_FLOAT_EQ(out->partialAt(2)->amplitude, 1.0f / 3.0f);
    pitcher.removeAllSources(-1);
}

TEST(SpectrumListener, HoldsWhatItIsGivenAndRelaysItsProxy)
{
    CycleHarness harness(48000.0);
    ZeSpectrumListener listener;
    EXPECT_EQ(listener.outputSpectrum(2, 0), nullptr);
    // Kept for comparison throughout the test. The listener must refill this frame and not replace
    // it, or callers holding the pointer would lose it.
    ZeSpectrum *held = listener.outputSpectrum(1, 0);
    ASSERT_NE(held, nullptr);

    ZeSpectrum given(5, 0.01, 440.0);
    fillHarmonics(given);
    listener.setSpectrum(&given, 1);
    EXPECT_EQ(listener.outputSpectrum(1, 0), held); // the same frame, refilled
    EXPECT_EQ(held->count(), 5);
    EXPECT_FLOAT_EQ(held->partialAt(4)->frequency, 2200.0f);
    // Changing the given frame and setting it again tests the path where the sizes already match
    // and no resize is needed.
    given.partialAt(4)->frequency = 1.0f;
    listener.setSpectrum(&given, 1); // same size: copied over
    EXPECT_FLOAT_EQ(held->partialAt(4)->frequency, 1.0f);
    listener.setSpectrum(&given, 2); // not a held channel
    listener.setSpectrum(&given, -1);
    listener.setSpectrum(nullptr, 0);
    // Channel 0 was passed just a null frame, so it is still empty. The calls for channels 2 and
    // -1 wrote nothing into it either.
    EXPECT_EQ(listener.outputSpectrum(0, 0)->count(), 0);
    // The count is back at zero after accepted and refused calls alike, so no way out of
    // setSpectrum() leaves a lock held.
    EXPECT_EQ(listener.lockCount(), 0);
    harness.tick();
    EXPECT_TRUE(listener.process());

    // With a proxy, its frames; a channel it does not have is null.
    auto *pitcher = new ZeSpectrumPitcher;
    // A node with a proxy answers for both frames and values through it, while its own held frames
    // stay untouched in the background.
    listener.setValueProxy(pitcher);
    EXPECT_EQ(listener.outputSpectrum(0, 0), pitcher->outputSpectrum(0, 0));
    EXPECT_EQ(listener.outputSpectrum(2, 0), nullptr);
    EXPECT_EQ(listener.valueById(ZeSpectrumPitcher::PitchId), pitcher->valueById(ZeSpectrumPitcher::PitchId));
    // Once the proxy is gone, its own frames again: nothing points at the freed node.
    pitcher->release();
    // The same pointer as at the start, so relaying neither replaced nor dropped the frame held
    // for this channel.
    EXPECT_EQ(listener.outputSpectrum(1, 0), held);

    // A relay back to a listener that relays here is refused, so neither
    // frames nor values can loop.
    ZeSpectrumListener a, b;
    EXPECT_TRUE(a.setValueProxy(&b));
    EXPECT_EQ(a.outputSpectrum(0, 0), b.outputSpectrum(0, 0));
    // The refusal returns false and leaves the second listener without a proxy, so it hands out
    // its own frame and the first one goes on relaying it.
    EXPECT_FALSE(b.setValueProxy(&a));
    EXPECT_EQ(b.valueProxy(), nullptr);
    EXPECT_NE(b.outputSpectrum(0, 0), nullptr);
    EXPECT_EQ(a.outputSpectrum(0, 0), b.outputSpectrum(0, 0));
    // An id that no node knows travels along the relay and ends in null instead of circling.
    EXPECT_EQ(a.valueById(12345), nullptr);
    ZeSpectrumListener c;
    c.setValueProxy(&c); // itself: ignored
    EXPECT_EQ(c.outputSpectrum(0, 0), c.outputSpectrum(0, 0));
    EXPECT_NE(c.outputSpectrum(0, 0), nullptr);
    // Locals are destroyed in reverse order, so the listener relayed to goes while the relaying
    // one still exists. The link is undone first.
    a.setValueProxy(nullptr);
}

// No harness is created here, so the proxy's destruction has to reach the listener without help
// from a running audio system.
TEST(SpectrumListener, ProxyWithoutAnAudioSystemIsDroppedWhenDestroyed)
{
    ZeSpectrumListener listener;
    auto *mod = new ZeSpectrumMod;
    listener.setValueProxy(mod);
    EXPECT_EQ(listener.outputSpectrum(0, 0), mod->outputSpectrum(0, 0));
    mod->release();
    EXPECT_EQ(listener.valueProxy(), nullptr);
    // The listener falls back to its own frame, so a caller gets a usable pointer right after the
    // proxy has gone.
    EXPECT_NE(listener.outputSpectrum(0, 0), nullptr);
}
