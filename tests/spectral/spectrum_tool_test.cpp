/*
 * Exercises ZeSpectrumTool, which shapes the partials of an incoming frame with a table of values,
 * or generates a frame while a note sounds. Tests either hand a frame straight to
 * applyToSpectrum(), or connect a source, advance the harness and call process(); both then read
 * outputSpectrum(). Value ids start at 1 while partials start at 0, so id 11 sets the gain of
 * partial 10 and id 1025 + 5 the frequency of partial 5. The later tests cover what reaches beyond
 * one call: proxies, arrays retired under a running cycle, and the editor hooks.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <cmath>
#include <thread>

#include "core/QGuiValue.h"
#include "core/ZeNode.h"
#include "spectral/ZeSpectrum.h"
#include "spectral/ZeSpectrumTool.h"
#include "spectral/support/ChainHarness.h"

namespace {

// A frame of n partials, partial i with amplitude 1 and frequency 100 * i.
ZeSpectrum rampFrame(int n, double base = 44100.0 / 2048.0)
{
    // The frequencies are steps of 100 whatever the base is, so a test can tell scaled input
    // frequencies from ones rebuilt out of the base.
    ZeSpectrum f(n, 0.0, base);
    for (int i = 0; i < n; ++i)
        *f.partialAt(i) = {1.0f, float(100.0 * i)};
    return f;
}

// Names the id in the failure when the tool has no such value.
QGuiValue *value(ZeSpectrumTool &tool, int id)
{
    QGuiValue *v = tool.valueById(id);
    EXPECT_NE(v, nullptr) << id;
    return v;
}

class SpectrumTool : public ::testing::Test
{
protected:
    // Built before each test body creates its tool; the rate given here is the 44100 in the
    // expected base frequencies.
    CycleHarness harness{44100.0};
};

} // namespace

TEST_F(SpectrumTool, NewToolHasSixtyFourPartialsAndItsControls)
{
    ZeSpectrumTool tool;
    EXPECT_EQ(tool.typeName(), "ZeSpectrumTool");
    EXPECT_TRUE(tool.producesSpectrum());
    EXPECT_EQ(tool.partialCount(), 64);
    // The base is the sample rate over twice the partial count: 44100 / 128 is about 344.5 for 64
    // partials, and 44100 / 2048 about 21.5 for 1024.
    EXPECT_DOUBLE_EQ(tool.baseFrequency(), 44100.0 / 128.0);
    EXPECT_EQ(tool.amplitudeValues().size(), 64);
    EXPECT_EQ(tool.frequencyValues().size(), 64);
    for (int i = 1; i <= 64; ++i) {
        EXPECT_EQ(value(tool, i)->name(), QString("amp%1").arg(i));
        EXPECT_EQ(value(tool, i)->value(), 0.5);
        EXPECT_EQ(value(tool, 1024 + i)->name(), QString("frq%1").arg(i));
        EXPECT_EQ(value(tool, 1024 + i)->value(), 0.5);
    }
    // Amplitude ids and frequency ids have separate ranges, the second starting at 1025. With 64
    // partials the first free ids are 65 and 1024 + 65 = 1089.
    EXPECT_EQ(tool.valueById(65), nullptr);
    EXPECT_EQ(tool.valueById(1089), nullptr);
    EXPECT_EQ(value(tool, ZeSpectrumTool::GenerateVolumeId)->value(), 0.125);
    EXPECT_EQ(value(tool, ZeSpectrumTool::PitchShiftId)->value(), 0.5);
    EXPECT_EQ(value(tool, ZeSpectrumTool::RightToolId)->value(), 0.0);
    EXPECT_EQ(value(tool, ZeSpectrumTool::RightToolId)->name(), "rightTool");
}

TEST_F(SpectrumTool, PartialCountsOutsideTheTablesAreRefused)
{
    ZeSpectrumTool tool;
    // The valid range is 1 to 1024, tried here just outside both ends. A refusal must leave the
    // old count and the old values in place.
    for (int n : {0, -3, 1025, 4096})
        EXPECT_FALSE(tool.setPartialCount(n)) << n;
    EXPECT_EQ(tool.partialCount(), 64);
    EXPECT_EQ(tool.amplitudeValues().size(), 64);

    EXPECT_TRUE(tool.setPartialCount(1024));
    EXPECT_EQ(tool.partialCount(), 1024);
    EXPECT_EQ(value(tool, 2048)->name(), "frq1024");
    EXPECT_DOUBLE_EQ(tool.baseFrequency(), 44100.0 / 2048.0);
    EXPECT_TRUE(tool.setPartialCount(1));
}

TEST_F(SpectrumTool, LargestToolIsWithinTheDocumentLimits)
{
    // Each value is an attribute: a tool of 1024 partials is the largest
    // element any of our node documents carries.
    ZeSpectrumTool tool;
    ASSERT_TRUE(tool.setPartialCount(1024));
    value(tool, 700)->setValue(0.25);
    const QByteArray bytes = tool.createDocument("Doc").toByteArray(1);
    QDomDocument doc;
    ASSERT_TRUE(ZeNode::parseDocument(bytes, "Doc", doc));
    const QDomElement props = ZeNode::rootNodeElement(doc).firstChildElement("properties");
    // 1024 amplitudes and 1024 frequencies make 2048 attributes, and the tool's other controls
    // come on top.
    EXPECT_GT(props.attributes().count(), 2048);
    EXPECT_LT(props.attributes().count(), ZeNode::maxElementAttributes / 2 + 100);
    EXPECT_EQ(props.attribute("amp700"), "0.25");
}

TEST_F(SpectrumTool, RebuildKeepsTheRightEarAndRenewsTheValues)
{
    ZeSpectrumTool tool;
    value(tool, ZeSpectrumTool::RightToolId)->setValue(1.0);
    value(tool, 3)->setValue(0.9);
    // A new tool has both flags set, so this is a real change: the values are built anew and
    // partial 2 falls back from 0.9 to 0.5, while the right ear setting is carried over.
    tool.setModes(true, false);
    EXPECT_EQ(value(tool, ZeSpectrumTool::RightToolId)->value(), 1.0);
    EXPECT_EQ(value(tool, 3)->value(), 0.5);
    EXPECT_EQ(tool.gain(2), 0.5f);
    tool.setModes(true, false); // unchanged: no rebuild
    value(tool, ZeSpectrumTool::RightToolId)->setValue(0.0);
    // The carried setting is the current one, 0.0, and not the 1.0 that the first rebuild kept.
    tool.setPartialCount(1024);
    EXPECT_EQ(value(tool, ZeSpectrumTool::RightToolId)->value(), 0.0);
}

TEST_F(SpectrumTool, GainAndPitchInTheApplicationMode)
{
    ZeSpectrumTool tool;
    tool.setModes(true, false);
    tool.setPartialCount(1024);
    value(tool, 11)->setValue(0.25); // partial 10
    value(tool, 12)->setValue(1.0);
    value(tool, 13)->setValue(0.0);
    EXPECT_EQ(tool.gain(10), 0.25f);

    const ZeSpectrum in = rampFrame(1024);
    struct Case { double pitchShift; double factor; };
    // A shift of 0.5 leaves the pitch alone, 1.0 is an octave up and 0.0 an octave down. The way
    // down is linear in the factor: 0.25 gives 0.75, halfway between 0.5 and 1.0, and not the
    // 0.707 of half an octave.
    for (const Case &k : {Case{0.5, 1.0}, Case{1.0, 2.0}, Case{0.25, 0.75}, Case{0.0, 0.5}}) {
        value(tool, ZeSpectrumTool::PitchShiftId)->setValue(k.pitchShift);
        tool.applyToSpectrum(&in, 0);
        ZeSpectrum *out = tool.outputSpectrum(0, 0);
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(out->count(), 1024);
        EXPECT_FLOAT_EQ(out->partialAt(10)->amplitude, 0.25f);
        EXPECT_FLOAT_EQ(out->partialAt(11)->amplitude, 1.0f);
        EXPECT_FLOAT_EQ(out->partialAt(12)->amplitude, 0.0f);
        // Partial 500 was never set, so it is halved by the default: in this mode the value itself
        // is the gain, with no doubling.
        EXPECT_FLOAT_EQ(out->partialAt(500)->amplitude, 0.5f);
        for (int i : {1, 10, 700, 1023})
            EXPECT_FLOAT_EQ(out->partialAt(i)->frequency, float(100.0 * i * k.factor)) << k.pitchShift;
    }
    EXPECT_EQ(tool.activeCount(), 1024);
}

TEST_F(SpectrumTool, AddGenerateRaisesTheCutPartials)
{
    ZeSpectrumTool tool;
    tool.setModes(true, false);
    // The volume 0.1 scales a term that depends on twice the gain: 0.5 gives 1.5, 1.0 gives 0 and
    // 1.5 gives -0.5. So 0.15 is added to partial 0, nothing to partial 1, and 0.05 is taken from
    // partial 2.
    value(tool, ZeSpectrumTool::AddGenerateVolumeId)->setValue(0.1);
    value(tool, 1)->setValue(0.25);
    value(tool, 2)->setValue(0.5);
    value(tool, 3)->setValue(0.75);
    ZeSpectrum in(64, 0.0, 10.0);
    for (int i = 0; i < 64; ++i)
        *in.partialAt(i) = {0.8f, 10.0f * i};
    tool.applyToSpectrum(&in, 0);
    const ZeSpectrum *out = tool.outputSpectrum(0, 0);
    // The input 0.8 is multiplied by the gain first and the term added afterwards: the three
    // results are 0.35, 0.4 and 0.55.
    EXPECT_NEAR(out->partialAt(0)->amplitude, 0.8 * 0.25 + 0.15, 1e-6);
    EXPECT_NEAR(out->partialAt(1)->amplitude, 0.4, 1e-6);
    EXPECT_NEAR(out->partialAt(2)->amplitude, 0.8 * 0.75 - 0.05, 1e-6);
}

TEST_F(SpectrumTool, OtherModesUseTheValuesAndTheBinCentres)
{
    ZeSpectrumTool tool; // both flags after construction
    const double base = 10.0;
    ZeSpectrum in(64, 0.0, base);
    // Each partial lies 3 above its bin centre, i * base, so the frequency values have a deviation
    // to scale.
    for (int i = 0; i < 64; ++i)
        *in.partialAt(i) = {0.4f, float(i * base + 3.0)};
    value(tool, 1025 + 5)->setValue(0.0);  // pulled onto the bin centre
    value(tool, 1025 + 6)->setValue(1.0);  // deviation times 33
    value(tool, 1 + 7)->setValue(1.0);     // doubled
    tool.applyToSpectrum(&in, 0);
    const ZeSpectrum *out = tool.outputSpectrum(0, 0);
    // The default 0.5 keeps the deviation of 3: 40 + 3 = 43. A value of 0 removes it, and 1.0
    // stretches it to 99, which puts partial 6 at 159.
    EXPECT_FLOAT_EQ(out->partialAt(4)->frequency, 43.0f);
    EXPECT_FLOAT_EQ(out->partialAt(5)->frequency, 50.0f);
    EXPECT_FLOAT_EQ(out->partialAt(6)->frequency, float(60.0 + 33.0 * 3.0));
    EXPECT_FLOAT_EQ(out->partialAt(4)->amplitude, 0.4f);
    EXPECT_FLOAT_EQ(out->partialAt(7)->amplitude, 0.8f);

    tool.setModes(false, true);
    // The mode change rebuilt the values, so the setting for partial 5 has to be made again.
    // Partial 9 is left at the default and keeps its 93.
    value(tool, 1025 + 5)->setValue(0.0);
    tool.applyToSpectrum(&in, 1);
    out = tool.outputSpectrum(1, 0);
    EXPECT_FLOAT_EQ(out->partialAt(5)->frequency, 50.0f);
    EXPECT_FLOAT_EQ(out->partialAt(9)->frequency, 93.0f);
}

TEST_F(SpectrumTool, LargerFramesAndUnknownChannels)
{
    ZeSpectrumTool tool;
    tool.setModes(true, false);
    tool.setPartialCount(1024);
    for (int i = 0; i < 1024; ++i)
        tool.amplitudeValues()[i]->setValue(0.25);
    // The frame has twice as many partials as the tool has gains. The output keeps the frame's
    // size, but only the first 1024 are shaped and partial 1024, the first one past them, comes
    // out silent.
    const ZeSpectrum in = rampFrame(2048);
    tool.applyToSpectrum(&in, 0);
    const ZeSpectrum *out = tool.outputSpectrum(0, 0);
    ASSERT_EQ(out->count(), 2048);
    EXPECT_EQ(tool.activeCount(), 1024);
    EXPECT_FLOAT_EQ(out->partialAt(1023)->amplitude, 0.25f);
    EXPECT_FLOAT_EQ(out->partialAt(1024)->amplitude, 0.0f); // not shaped

    // No frame exists for channel 16 on; the tool's bus has two channels.
    tool.applyToSpectrum(&in, 16);
    // A negative channel and a null frame must return without touching any output, just as channel
    // 16 does.
    tool.applyToSpectrum(&in, -1);
    tool.applyToSpectrum(nullptr, 0);
    EXPECT_EQ(tool.outputSpectrum(2, 0), nullptr);
    EXPECT_EQ(tool.outputSpectrum(-1, 0), nullptr);
    EXPECT_NE(tool.outputSpectrum(1, 0), nullptr);
}

TEST_F(SpectrumTool, ShapesEachChannelOfASpectrumSourceInACycle)
{
    FrameSource source(2, 64, 10.0);
    for (int i = 0; i < 64; ++i) {
        *source.frame(0).partialAt(i) = {1.0f, 10.0f * i};
        *source.frame(1).partialAt(i) = {0.5f, 10.0f * i};
    }
    ZeSpectrumTool tool;
    tool.setModes(true, false);
    tool.addSource(&source, false, 0);
    // Id 4 is partial 3: it is silenced in both channels, while partial 2 is halved from each
    // channel's own amplitude, 1.0 to 0.5 and 0.5 to 0.25.
    value(tool, 4)->setValue(0.0);
    harness.tick();
    EXPECT_TRUE(tool.process());
    EXPECT_FLOAT_EQ(tool.outputSpectrum(0, 0)->partialAt(2)->amplitude, 0.5f);
    EXPECT_FLOAT_EQ(tool.outputSpectrum(1, 0)->partialAt(2)->amplitude, 0.25f);
    EXPECT_FLOAT_EQ(tool.outputSpectrum(0, 0)->partialAt(3)->amplitude, 0.0f);
    tool.removeAllSources(-1);
}

TEST_F(SpectrumTool, GenerationNeedsANote)
{
    ZeSpectrumTool tool;
    tool.setModes(true, false);
    value(tool, ZeSpectrumTool::GenerateId)->setValue(1.0);
    value(tool, 3)->setValue(0.3);
    harness.tick();
    // With no source and no note there is nothing to output, and process() says so by returning
    // false.
    EXPECT_FALSE(tool.process());

    tool.noteOn(110.0, 1.0, 0);
    harness.tick();
    EXPECT_TRUE(tool.process());
    const ZeSpectrum *out = tool.outputSpectrum(0, 0);
    // The note's frequency becomes the base and partial i lies at i times it, so partial 2 is at
    // 220. Generated amplitudes are twice the value, 0.3 to 0.6, even in the mode where shaping
    // uses the value as it is.
    EXPECT_DOUBLE_EQ(out->baseFrequency(), 110.0);
    EXPECT_FLOAT_EQ(out->partialAt(2)->amplitude, 0.6f);
    EXPECT_FLOAT_EQ(out->partialAt(2)->frequency, 220.0f);
    EXPECT_FLOAT_EQ(out->partialAt(5)->amplitude, 1.0f);

    // The inverse turns quiet partials loud: 0.6 becomes 1.4, scaled by the default generate
    // volume 0.125 to 0.175, while a partial at the neutral 1.0 drops to 0.
    value(tool, ZeSpectrumTool::GenerateInverseId)->setValue(1.0);
    harness.tick();
    tool.process();
    // M(0.6) * 0.125 and M(1.0) * 0.125
    EXPECT_FLOAT_EQ(out->partialAt(2)->amplitude, float(1.4 * 0.125));
    EXPECT_FLOAT_EQ(out->partialAt(5)->amplitude, 0.0f);

    // With a release of 0 the note is already over in the next cycle.
    tool.noteOff(0.0);
    harness.tick();
    EXPECT_FALSE(tool.process());
}

TEST_F(SpectrumTool, AudioModulationReadsHalfASamplePerPartial)
{
    // A ramp from -1 up to just under 1 that repeats every 512 frames, so the modulation shows
    // which sample was read.
    SignalSource audio([](long long frame, int) { return float((frame % 512) / 256.0 - 1.0); });
    ZeSpectrumTool tool;
    tool.setPartialCount(1024);
    value(tool, ZeSpectrumTool::GenerateId)->setValue(1.0);
    // With a proxy set, value lookups answer from the proxy: set ours first.
    ZeSpectrumTool proxy;
    tool.setValueProxy(&proxy);
    tool.addSource(&audio, false, 0);
    tool.noteOn(100.0, 1.0, 0);
    harness.tick();
    tool.process();
    for (int i : {0, 1, 2, 3, 500, 1023}) {
        // Two neighbouring partials share a sample: 0 and 1 read sample 0, and 1023 reads sample
        // 511. The signal is then mapped from -1..1 to 0..1, so partial 500 gets sample 250, about
        // -0.023, and a modulation of about 0.488.
        const double s = ((i / 2) % 512) / 256.0 - 1.0;
        EXPECT_NEAR(tool.modulation(i), (s + 1.0) * 0.5, 1e-6) << i;
    }
    // The read position wraps at the block, so the next block starts again at 0.
    harness.tick();
    tool.process();
    EXPECT_NEAR(tool.modulation(0), 0.0, 1e-6);
    tool.removeAllSources(-1);
}

TEST_F(SpectrumTool, ProxyChainsEndAtTheLastToolEvenWhenTheyLoop)
{
    ZeSpectrumTool a, b, c;
    a.setValueProxy(&b);
    b.setValueProxy(&c);
    // Only the end of the chain is changed, so a and b can get 0.9 only by following it to c.
    value(c, 5)->setValue(0.9);
    EXPECT_FLOAT_EQ(a.proxyAmplitude(4), 0.9f);
    EXPECT_FLOAT_EQ(b.proxyAmplitude(4), 0.9f);
    // A ring has no last tool, so no value is expected here; the calls only have to return.
    c.setValueProxy(&a); // a loop must not hang the audio thread
    (void)a.proxyAmplitude(4);
    (void)a.proxyFrequency(4);
    // Opens the ring again before the three tools are destroyed.
    c.setValueProxy(nullptr);
}

TEST_F(SpectrumTool, TheAudioThreadsProxyIsDroppedWhenTheProxyLeaves)
{
    ZeSpectrumTool a;
    // On the heap, because release() ends its life in the middle of the test.
    auto *b = new ZeSpectrumTool;
    value(*b, 5)->setValue(0.9);
    ASSERT_TRUE(a.setValueProxy(b));
    EXPECT_EQ(a.audioProxy(), b);
    EXPECT_FLOAT_EQ(a.proxyAmplitude(4), 0.9f);
    // Leaving the audio system clears the plain pointer before b is freed,
    // so a cycle never shapes with freed gains.
    b->release();
    // Both views of the proxy must be gone: the plain pointer the audio thread uses and the one
    // the window side asks for.
    EXPECT_EQ(a.audioProxy(), nullptr);
    EXPECT_EQ(a.valueProxy(), nullptr);
    harness.tick();
    a.process();
    (void)a.proxyAmplitude(4);
}

namespace {
// Holds a cycle inside the shaping, its output array taken, until let go;
// later shapings pass.
std::atomic<bool> g_shapingHeld{false};
// Atomic because the audio thread waits on it while the test thread sets it.
std::atomic<bool> g_shapingLetGo{false};

void holdShaping()
{
    // Once let go, the hook returns at once and no longer reports a hold, so further channels or
    // cycles are not stopped.
    if (g_shapingLetGo.load())
        return;
    g_shapingHeld = true;
    while (!g_shapingLetGo.load())
        std::this_thread::yield();
}

struct ShapingHold
{
    ShapingHold()
    {
        // The flags are cleared before the hook goes in; a flag left over from the previous case
        // would let the cycle run straight through.
        g_shapingHeld = false;
        g_shapingLetGo = false;
        ZeSpectrumTool::setShapingHook(holdShaping);
    }
    ~ShapingHold()
    {
        // Letting go comes first, so a cycle still waiting in the hook can finish even when the
        // test leaves the scope early.
        g_shapingLetGo = true;
        ZeSpectrumTool::setShapingHook(nullptr);
    }
};
} // namespace

// The audio thread is held inside the shaping past the lock's bound (a
// loaded machine, a debugger) while the window rebuilds the tool: each
// change waits out the bound and goes ahead, and the cycle, let go, writes
// the arrays and reads the values it took, which are kept until it has
// ended. The sanitizer build reports any use of them freed.
TEST_F(SpectrumTool, ACycleHeldPastTheLockUsesNothingFreed)
{
    struct Case
    {
        bool editFrequencies; // the values' mode, or the application's
        int partials;         // a new partial count, or 0
        int frames;           // a new frame size, or 0
    };
    // Fewer partials, larger frames, then a single partial in the values' mode: the first and last
    // replace the value tables, the second the output arrays.
    for (const Case &c : {Case{false, 64, 0}, Case{false, 0, 2048}, Case{true, 1, 0}}) {
        SCOPED_TRACE(testing::Message() << c.partials << " partials, frames of " << c.frames);
        FrameSource source(1, 1024, 10.0);
        for (int i = 0; i < 1024; ++i)
            *source.frame(0).partialAt(i) = {1.0f, 10.0f * i};
        ZeSpectrumTool tool;
        tool.setModes(true, c.editFrequencies);
        tool.setPartialCount(1024);
        tool.setFrameCount(1024);
        tool.addSource(&source, false, 0);
        {
            ShapingHold hold;
            harness.tick();
            std::thread audio([&tool] { tool.process(); });
            // Waits until the cycle is really inside the shaping, so the changes below fall in the
            // middle of it.
            while (!g_shapingHeld.load())
                std::this_thread::yield();
            if (c.partials)
                tool.setPartialCount(c.partials);
            if (c.frames)
                tool.setFrameCount(c.frames);
            // What the held cycle took has been replaced but not freed: it is parked as retired.
            EXPECT_GT(tool.retiredCount(), 0);
            g_shapingLetGo = true;
            audio.join();
        }
        // Ended: the next look frees what it used.
        tool.lock();
        tool.unlock();
        EXPECT_EQ(tool.retiredCount(), 0);

        harness.tick();
        EXPECT_TRUE(tool.process());
        // The last partial the tool still shapes: 63, 1023 and 0 for the three cases.
        const int last = (c.partials ? c.partials : 1024) - 1;
        EXPECT_EQ(tool.activeCount(), last + 1);
        const ZeSpectrum *out = tool.outputSpectrum(0, 0);
        // The output follows the source's 1024 partials, also after setFrameCount(2048).
        ASSERT_EQ(out->count(), 1024);
        // A gain of 0.5 halves; in the values' mode 0.5 passes.
        EXPECT_FLOAT_EQ(out->partialAt(last)->amplitude, c.editFrequencies ? 1.0f : 0.5f);
        EXPECT_FLOAT_EQ(out->partialAt(last)->frequency, 10.0f * last);
        tool.removeAllSources(-1);
    }
}

namespace {
// Counts the editors opened, which tells a reopened editor from one that was kept.
int g_opened = 0;
double g_low = 0.0, g_high = 0.0;

// The hooks are plain functions over these globals: each run starts them
// afresh and leaves no hooks behind, even when an assertion ends it early.
struct EditorHookRun
{
    EditorHookRun()
    {
        g_opened = 0;
        g_low = g_high = 0.0;
    }
    // The hooks are shared by all tools, so a test that left them set would open editors in later
    // ones.
    ~EditorHookRun() { ZeSpectrumTool::setEditorHooks({}); }
};
} // namespace

TEST_F(SpectrumTool, EditorOpensThroughTheRegisteredHook)
{
    EditorHookRun run;
    ZeSpectrumTool tool;
    tool.openEditor(); // nothing registered: nothing opens
    EXPECT_EQ(tool.editor(), nullptr);

    ZeSpectrumToolEditorHooks hooks;
    hooks.open = [](ZeSpectrumTool *) -> QWidget * {
        ++g_opened;
        auto *w = new QWidget;
        // Closing the widget then also deletes it, through a deferred delete event.
        w->setAttribute(Qt::WA_DeleteOnClose);
        return w;
    };
    hooks.setFrequencyRange = [](QWidget *, double low, double high) {
        g_low = low;
        g_high = high;
    };
    ZeSpectrumTool::setEditorHooks(hooks);
    // Set while no editor is open: the tool keeps the range and hands it to the editor once it
    // opens.
    tool.setFrequencyRange(600.0, 12500.0);
    tool.openEditor();
    EXPECT_NE(tool.editor(), nullptr);
    EXPECT_EQ(g_opened, 1);
    EXPECT_EQ(g_low, 600.0);
    EXPECT_EQ(g_high, 12500.0);
    // With an editor open, a new range is passed on at once.
    tool.setFrequencyRange(20.0, 20000.0);
    EXPECT_EQ(g_high, 20000.0);

    // New values need a new editor: the rebuild opens it again.
    tool.setPartialCount(128);
    EXPECT_EQ(g_opened, 2);
    EXPECT_NE(tool.editor(), nullptr);
    tool.closeEditor();
    ZeSpectrumTool::setEditorHooks({});
    // No event loop runs here, so the deferred delete of the closed widgets is carried out by
    // hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
