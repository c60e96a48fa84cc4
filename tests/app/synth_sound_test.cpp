// What the synthesiser plays, measured on its output frames against figures
// worked out independently (tests/data/synth_chords.py).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <cmath>
#include <set>

#include "app/UlmiSynth.h"
#include "app/UlmiSynthPreset.h"
#include "app/UlmiSynthPresets.h"
#include "app/support/SynthFixtures.h"
#include "core/QGuiValue.h"
#include "spectral/ZeSpectrum.h"
#include "spectral/ZeSpectrumSamplePool.h"
#include "spectral/support/ChainHarness.h"
#include "spectral/support/SampleFiles.h"
#include "support/dialog_fakes.h"
#include "support/test_env.h"

using synthtest::freshFolder;

namespace {

QString userDoc(const QString &root)
{
    return root + QStringLiteral("/presets.xml");
}

// A user document with one preset for the tone, modulation and boost off.
void writeOnePreset(const QString &path, const QString &tone, double boost = 0.0, double modulation = 0.0)
{
    QFile f(path);
    // ASSERT macros return from the function they stand in, so this helper has to be void; a
    // failed open ends the helper and marks the test failed, but the caller runs on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The tone goes into the attribute unescaped, so names must hold no quotes, ampersands or
    // angle brackets. The temporary stream flushes when the statement ends, before f closes.
    QTextStream(&f) << "<ZeDocument><UlmiSynthPresets><properties className=\"UlmiSynthPresets\"/>"
                    << "<UlmiSynthPreset><properties className=\"UlmiSynthPreset\" sampleName=\"" << tone
                    << "\" volume=\"1\" modulationAmount=\"" << modulation << "\" boost=\"" << boost
                    << "\"/></UlmiSynthPreset></UlmiSynthPresets></ZeDocument>";
}

// Sums over both channels of one output frame. total adds signed amplitudes, so opposite values
// could cancel there, while nonZero still counts them.
struct Rendered
{
    int nonZero = 0;
    double total = 0.0;
};

// Ticks the harness before each process() call and measures only the frame left after the last
// cycle; what earlier cycles played is not seen.
Rendered run(CycleHarness &harness, UlmiSynth &synth, int cycles)
{
    Rendered r;
    for (int i = 0; i < cycles; ++i) {
        harness.tick();
        synth.process();
    }
    for (int c = 0; c < 2; ++c) {
        const ZeSpectrum *s = synth.outputSpectrum(c, 0);
        for (int j = 0; j < s->count(); ++j)
            if (s->partials()[j].amplitude != 0.0f) {
                ++r.nonZero;
                r.total += s->partials()[j].amplitude;
            }
    }
    return r;
}

// True for 1, 2, 3 and so on within 1e-6. Zero and negatives fail the second test, and a division
// by a zero fundamental fails too, because infinity minus infinity is not a number.
bool isWhole(double x)
{
    return std::fabs(x - std::round(x)) < 1e-6 && std::round(x) >= 1.0;
}

} // namespace

TEST(SynthSound, SilentWithoutStart)
{
    CycleHarness harness(44100.0);
    const QString root = freshFolder("start");
    UlmiSynth synth(root + "/none", userDoc(root));
    synth.setBinCount(1024);
    harness.tick();
    // Before the start, process() must report false as well as leave the frame empty, which the
    // next line checks over 20 cycles.
    EXPECT_FALSE(synth.process());
    EXPECT_EQ(run(harness, synth, 20).nonZero, 0);

    synth.valueById(UlmiSynth::StartId)->setValue(1.0);
    EXPECT_GT(run(harness, synth, 20).nonZero, 0);
    synth.valueById(UlmiSynth::StartId)->setValue(0.0);
    // A single cycle is allowed here: stopping must clear the output in the very next block, with
    // no notes ringing on.
    EXPECT_EQ(run(harness, synth, 1).nonZero, 0);
}

TEST(SynthSound, NotesFollowTheTarget)
{
    // target note sounding h fundamental harmonics, from the independent script.
    QFile data(ulmitest::testsSourceDir() + "/data/synth_chords.txt");
    ASSERT_TRUE(data.open(QIODevice::ReadOnly));
    QTextStream in(&data);
    int checked = 0;
    while (!in.atEnd()) {
        const QStringList f = in.readLine().split(' ', Qt::SkipEmptyParts);
        // Comment lines, blank lines and rows with fewer than six fields are passed over silently;
        // the count after the loop is what notices a row lost this way.
        if (f.isEmpty() || f[0].startsWith('#') || f.size() < 6)
            continue;
        const double target = f[0].toDouble();
        const int note = f[1].toInt();
        SCOPED_TRACE(qPrintable(f.join(' ')));
        // The chord tone is random; among a few voices one plays the note itself.
        bool found = false;
        // Tries seeds 1 to 199 and stops at the first voice whose chord tone is the sounding note
        // of the row.
        for (uint32_t seed = 1; seed < 200 && !found; ++seed) {
            UlmiSynthVoice voice(1024, target, 44100.0, seed);
            voice.modulationAmount = 0.0;
            voice.setNote(note);
            ZeSpectrum frame(1024, 0.1, 44100.0 / 2048.0);
            voice.render(&frame, 512);
            // A voice on another chord tone, or one with no partials, is no failure, only the
            // wrong seed. If no seed fits, found stays false and the row fails below.
            if (voice.sounding() != f[2].toInt() || voice.partialCount() == 0)
                continue;
            found = true;
            EXPECT_NEAR(voice.fundamental(), f[4].toDouble(), 1e-6);
            EXPECT_EQ(voice.partialCount(), f[5].toInt());
            // The target must be exactly the h-th harmonic of the fundamental, so fundamental
            // times h gives the target back.
            EXPECT_NEAR(voice.fundamental() * f[3].toInt(), target, 1e-6);
        }
        EXPECT_TRUE(found);
        ++checked;
    }
    EXPECT_EQ(checked, 6);
}

TEST(SynthSound, ChordsLieOnHarmonicsOfNotesThatMeetTheTarget)
{
    CycleHarness harness(44100.0);
    const QString root = freshFolder("chords");
    UlmiSynth synth(root + "/none", userDoc(root));
    synth.setBinCount(1024);
    // 1024 bins share the 22050 Hz below half the sample rate, so each is about 21.53 Hz wide.
    const double binWidth = 44100.0 / 2048.0;
    synth.valueById(UlmiSynth::StartId)->setValue(1.0);
    for (double target : {600.0, 1234.5, 4000.0, 8000.0, 12500.0}) {
        SCOPED_TRACE(target);
        synth.valueById(UlmiSynth::FrequencyId)->setValue(target);
        for (double transpose : {0.0, 0.5, 1.0}) {
            synth.valueById(UlmiSynth::TransposeId)->setValue(transpose);
            // The checks run from the first block after a change, so voices must take up a new
            // target at once: a fundamental of 200 Hz fits 600 but gives 6.17 for 1234.5 and
            // fails.
            for (int block = 0; block < 40; ++block) {
                harness.tick();
                synth.process();
                for (int c = 0; c < 2; ++c) {
                    // Voices c and c + 2 play into channel c.
                    std::set<double> fundamentals;
                    for (int v = c; v < 4; v += 2) {
                        // A silent voice adds no fundamental. If both voices of a channel are
                        // silent the set stays empty, and any partial found in the frame then
                        // fails the harmonic check.
                        if (synth.voice(v)->partialCount() == 0)
                            continue;
                        const double f0 = synth.voice(v)->fundamental();
                        EXPECT_TRUE(isWhole(target / f0)) << target / f0;
                        fundamentals.insert(f0);
                    }
                    const ZeSpectrum *s = synth.outputSpectrum(c, 0);
                    for (int j = 0; j < s->count(); ++j) {
                        const ZeSpectrum::Partial p = s->partials()[j];
                        if (p.amplitude == 0.0f)
                            continue;
                        EXPECT_GT(p.amplitude, 0.0f);
                        // The bound is strict, so with the target at 12500 Hz even the harmonic
                        // that meets the target must be absent from the output.
                        EXPECT_LT(p.frequency, 12500.0f);
                        // A partial may sit up to one and a half bins from the centre of its own
                        // bin, about 32.3 Hz: bin 100 is centred on 2153.3 Hz and accepts roughly
                        // 2121.0 to 2185.6.
                        EXPECT_LE(std::fabs(p.frequency - j * binWidth), binWidth * 1.5) << j;
                        bool onHarmonic = false;
                        for (double f0 : fundamentals)
                            onHarmonic = onHarmonic || std::fabs(p.frequency / f0 - std::round(p.frequency / f0)) < 1e-4;
                        EXPECT_TRUE(onHarmonic) << p.frequency;
                    }
                }
            }
        }
    }
}

TEST(SynthSound, SampleHarmonicsWeightTheMatchingHarmonics)
{
    // Declared before the synth and so destroyed after it, since locals go in reverse order.
    ZeSpectrumSamplePool pool;
    CycleHarness harness(44100.0);
    const QString root = freshFolder("weights");
    const QString tones = root + "/tones";
    QDir().mkpath(tones);
    // Harmonics 1 and 3 of A3, the third in opposite phase so that the
    // analysis window's spill into bin 2 cancels: the sample then holds
    // nothing at all for harmonic 2.
    ASSERT_TRUE(synthtest::writeHarmonicTone(tones + "/Odd.wav", 220.0, {0.4, 0.0, -0.4}, 1.0));
    writeOnePreset(userDoc(root), "Odd.wav");
    UlmiSynth synth(tones, userDoc(root));
    synth.setBinCount(1024);
    // The document gives only sampleName "Odd.wav"; the preset is found under that file name
    // without its extension.
    synth.selectPresetByName("Odd");
    ASSERT_TRUE(synth.currentSample());
    synth.valueById(UlmiSynth::StartId)->setValue(1.0);
    synth.valueById(UlmiSynth::FrequencyId)->setValue(3000.0);
    run(harness, synth, 30);

    // Gains of the voice's harmonics 1 to 4 from tests/data/synth_weights.py.
    const double expected[4] = {12.8, 0.0, 12.8, 6.4};
    int voices = 0;
    for (int v = 0; v < 4; ++v) {
        SCOPED_TRACE(v);
        const UlmiSynthVoice *voice = synth.voice(v);
        // The loop below reads four gains, so voices with fewer harmonics are left out.
        if (voice->partialCount() < 4)
            continue;
        ++voices;
        // The tolerance of 0.6 keeps the three levels 0, 6.4 and 12.8 well apart. Harmonic 3 must
        // weigh as much as harmonic 1 although it was written with a negative amplitude, so only
        // its size counts.
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(voice->gains()[k], expected[k], 0.6) << "harmonic " << k + 1;
    }
    // Without this the test would pass with nothing compared if every voice had been skipped.
    EXPECT_GT(voices, 0);
}

TEST(SynthSound, SampleWithoutFramesIsSilentNotACrash)
{
    ZeSpectrumSamplePool pool;
    CycleHarness harness(44100.0);
    const QString root = freshFolder("empty");
    const QString tones = root + "/tones";
    QDir().mkpath(tones);
    ASSERT_TRUE(synthtest::writeHarmonicTone(tones + "/Blip.wav", 220.0, {0.5}, 0.5));
    // Its cache loads, but holds no frame to play.
    samplefiles::Header h;
    // The header announces no frames and the frame list is empty too, so the two agree; the other
    // fields are ordinary values, with a frame time of one period of 220 Hz.
    h.frames = 0;
    h.partials = 64;
    h.baseFrequency = 220.0;
    h.frameTime = 1.0 / 220.0;
    ASSERT_TRUE(samplefiles::writeFile(tones + "/Blip.sssamp", samplefiles::sampleFile(h, {})));
    // The last two arguments are boost, then modulation: boost stays off and modulation is 0.5
    // here.
    writeOnePreset(userDoc(root), "Blip.wav", 0.0, 0.5);
    UlmiSynth synth(tones, userDoc(root));
    synth.setBinCount(1024);
    synth.selectPresetByName("Blip");
    ASSERT_TRUE(synth.currentSample());
    // The sample pointer is set although there is nothing to play, so a null check alone does not
    // tell the synth that a sample is empty.
    EXPECT_EQ(synth.currentSample()->frameCount(), 0);
    synth.valueById(UlmiSynth::StartId)->setValue(1.0);
    const Rendered r = run(harness, synth, 50);
    EXPECT_EQ(r.total, 0.0);
    QString why;
    EXPECT_TRUE(synthtest::amplitudesSane(synth, &why)) << qPrintable(why);
}

TEST(SynthSound, NoPresetPlaysNegativeOrEndlessAmplitudes)
{
    ZeSpectrumSamplePool pool;
    CycleHarness harness(44100.0);
    const QString root = freshFolder("everypreset");
    const QString tones = root + "/tones";
    QDir().mkpath(tones);
    ASSERT_TRUE(synthtest::writeHarmonicTone(tones + "/Strings.wav", 220.0, {0.5, 0.3, 0.2, 0.1}, 0.4));
    // Every built-in tone gets the same recording under its own name, so that each preset finds a
    // file. Strings.wav is the source and is left out.
    for (const QString &name : synthtest::builtInTones())
        if (name != "Strings.wav")
            QFile::copy(tones + "/Strings.wav", tones + "/" + name);
    UlmiSynth synth(tones, userDoc(root));
    synth.setBinCount(1024);
    synth.valueById(UlmiSynth::StartId)->setValue(1.0);
    const QStringList names = synth.valueById(UlmiSynth::SampleId)->menuItems();
    // Pins the size of the menu, so the loop cannot pass by running over a short or empty list.
    ASSERT_EQ(names.size(), 37);
    for (const QString &name : names) {
        SCOPED_TRACE(qPrintable(name));
        synth.selectPresetByName(name);
        // Makes sure the selection took effect; otherwise the loop would measure the previous
        // preset again under the wrong name.
        ASSERT_EQ(synth.currentPreset()->displayName(), name);
        for (double target : {600.0, 3000.0, 12500.0}) {
            synth.valueById(UlmiSynth::FrequencyId)->setValue(target);
            for (int block = 0; block < 25; ++block) {
                harness.tick();
                synth.process();
                QString why;
                ASSERT_TRUE(synthtest::amplitudesSane(synth, &why)) << qPrintable(why);
            }
        }
    }
    // The strongest boost too, over the whole range of targets.
    synth.valueById(UlmiSynth::BoostId)->setValue(1.0);
    // Runs on the last preset of the loop above. The target moves 30 Hz per block, from 600 to
    // 12570, so the voices get a new one before every block.
    for (int block = 0; block < 400; ++block) {
        synth.valueById(UlmiSynth::FrequencyId)->setValue(600.0 + block * 30.0);
        harness.tick();
        synth.process();
        QString why;
        ASSERT_TRUE(synthtest::amplitudesSane(synth, &why)) << qPrintable(why);
    }
}

TEST(SynthSound, PresetChosenDuringAnalysisFollowsOnce)
{
    ZeSpectrumSamplePool pool;
    const QString root = freshFolder("queue");
    const QString tones = root + "/tones";
    QDir().mkpath(tones);
    ASSERT_TRUE(synthtest::writeHarmonicTone(tones + "/Strings.wav", 220.0, {0.5}, 0.3));
    ASSERT_TRUE(synthtest::writeHarmonicTone(tones + "/Tuba.wav", 110.0, {0.5}, 0.3));
    UlmiSynth synth(tones, userDoc(root));
    synth.selectPresetByName("Synth");
    // The removal must succeed, so the cache has to exist by now; without it, selecting Strings
    // has to analyse the wave again and report progress.
    ASSERT_TRUE(QFile::remove(tones + "/Strings.sssamp"));

    // While Strings is analysed (its progress dialog lets events run), the
    // user picks two more presets: the last one follows, once.
    ulmitest::ScriptedProgress progress;
    bool chosen = false;
    int currentAtChoice = -1;
    progress.onStep = [&](const QString &, int) {
        if (chosen)
            return;
        // Set before the selections, since these may themselves lead to further progress steps,
        // which must not choose again.
        chosen = true;
        // Read before either new choice is made, so it shows which preset is current while the
        // analysis is still running.
        currentAtChoice = synth.presets()->presets().indexOf(synth.currentPreset());
        synth.valueById(UlmiSynth::SampleId)->setValue(0.0); // Synth
        synth.selectPresetByName("Tuba");
    };
    synth.selectPresetByName("Strings");
    EXPECT_TRUE(chosen);
    EXPECT_EQ(currentAtChoice, 0);
    ASSERT_TRUE(synth.currentPreset());
    // Checked straight after the call returns, with no event loop in between: the waiting choice
    // must be carried out before selectPresetByName comes back.
    EXPECT_EQ(synth.currentPreset()->sampleName(), "Tuba.wav");
    ASSERT_TRUE(synth.currentSample());
    EXPECT_EQ(synth.currentSample()->name(), tones + "/Tuba.wav");
    // The Strings cache is back, so its analysis ran to the end although other presets were chosen
    // meanwhile.
    EXPECT_TRUE(QFileInfo(tones + "/Strings.sssamp").isFile());
    EXPECT_TRUE(QFileInfo(tones + "/Tuba.sssamp").isFile());
    EXPECT_EQ(synth.valueById(UlmiSynth::SampleId)->value(), 2.0);
}

TEST(SynthSound, VolumeChangeReachesTheVoicesOverTwentyMilliseconds)
{
    // Two voices with the same numbers play the same notes; one has been at
    // full volume all along, the other jumps there from 0.2.
    UlmiSynthVoice steady(1024, 4000.0, 44100.0, 7);
    UlmiSynthVoice voice(1024, 4000.0, 44100.0, 7);
    for (UlmiSynthVoice *v : {&steady, &voice}) {
        v->modulationAmount = 0.0;
        v->speed = 0.0; // long notes
        v->setNote(60);
    }
    steady.volume = 1.0;
    voice.volume = 0.2;
    ZeSpectrum a(1024, 0.1, 44100.0 / 2048.0), b(1024, 0.1, 44100.0 / 2048.0);
    // The loudest partial's amplitude of each voice after one block.
    auto render = [&]() {
        a.zero();
        b.zero();
        steady.render(&a, 512);
        voice.render(&b, 512);
        int loudest = 0;
        for (int j = 0; j < a.count(); ++j)
            if (a.partials()[j].amplitude > a.partials()[loudest].amplitude)
                loudest = j;
        // Both amplitudes come from the bin that is loudest in the steady voice. This works
        // because equal seeds and settings put the same partials into the same bins, so the ratio
        // shows the volume alone.
        return std::make_pair(double(a.partials()[loudest].amplitude), double(b.partials()[loudest].amplitude));
    };
    for (int i = 0; i < 3; ++i) {
        const auto [full, part] = render();
        ASSERT_GT(full, 0.0);
        // The ratio holds from the first block, so a volume set before any rendering applies at
        // once and is not faded in.
        EXPECT_NEAR(part / full, 0.2, 1e-6);
    }
    voice.volume = 1.0;
    const int ramp = int(std::lround(0.02 * 44100.0));
    for (int k = 0; k < 4; ++k) {
        const auto [full, part] = render();
        // The ramp is 882 samples long. After the first block 512 / 882 = 0.58 of it is done, so
        // the ratio is 0.2 + 0.8 * 0.58, about 0.664; the second block reaches 1024 samples, and
        // from there on the levels must be equal without tolerance.
        const double reached = std::min(1.0, double((k + 1) * 512) / ramp);
        if (reached < 1.0)
            EXPECT_NEAR(part / full, 0.2 + 0.8 * reached, 1e-6) << "block " << k;
        else
            EXPECT_EQ(part, full) << "block " << k; // exactly the new volume's level
    }
}
