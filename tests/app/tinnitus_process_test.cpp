// The tinnitus process over the real driver host with the "Silent Output"
// driver: start-up state, settings in and out, the Generate pins, source
// switching and the graph it builds.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cmath>
#include <memory>

#include "app/TinnitusEarCurve.h"
#include "app/TinnitusProcess.h"
#include "audio/asio/host/ZeAsioRest.h"
#include "app/TinnitusScale.h"
#include "app/UlmiGenerator.h"
#include "app/support/EngineRig.h"
#include "audio/ZeAudioChannel.h"
#include "audio/ZeAudioGraph.h"
#include "audio/ZeAudioMixer.h"
#include "audio/ZeAudioSys.h"
#include "audio/ZeMediaDevice.h"
#include "audio/files/ZeAudioFilePlayer.h"
#include "core/QGuiValue.h"
#include "core/ZeSettings.h"
#include "spectral/ZeSpectrumTool.h"
#include "spectral/ZeSpectrumToolAggregate.h"
#include "support/window_language.h"

namespace {

using TP = TinnitusProcess;

class TinnitusProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ZeSettings().remove(QStringLiteral("process"));
        rig = std::make_unique<EngineRig>(EngineRig::Silent);
        ASSERT_TRUE(rig->isOpen());
    }
    void TearDown() override
    {
        destroy();
        rig.reset();
    }
    // Built inside the change bracket, as the main window does.
    void create()
    {
        ZeAudioSys *sys = ZeAudioSys::instance();
        sys->beginChange();
        process = new TinnitusProcess;
        sys->endChange();
    }
    void destroy()
    {
        if (!process)
            return;
        ZeAudioSys *sys = ZeAudioSys::instance();
        if (sys)
            sys->beginChange();
        delete process;
        process = nullptr;
        if (sys)
            sys->endChange();
    }
    double v(int id) { return process->valueById(id)->value(); }
    void set(int id, double x) { process->valueById(id)->setValue(x); }
    // The gains a tool should hold for one ear's settings.
    static std::vector<double> curve(double frequency, double width, double slope, double amount, double boost)
    {
        return computeEarCurveGains(1024, ZeAudioSys::instance()->sampleRate() / 2048.0,
                                    {frequency, width, slope, amount, boost});
    }
    static ::testing::AssertionResult holds(ZeSpectrumTool *tool, const std::vector<double> &want)
    {
        for (int i = 0; i < 1024; ++i)
            if (tool->amplitudeValues()[i]->value() != want[size_t(i)])
                return ::testing::AssertionFailure() << "bin " << i << ": " << tool->amplitudeValues()[i]->value()
                                                     << " instead of " << want[size_t(i)];
        return ::testing::AssertionSuccess();
    }
    static bool flat(ZeSpectrumTool *tool)
    {
        for (QGuiValue *g : tool->amplitudeValues())
            if (g->value() != 0.5)
                return false;
        return true;
    }
    // The process's graph holds each process at most once.
    ::testing::AssertionResult graphIsSound()
    {
        const QList<ZeAudioProcess *> list = process->audioGraph()->processes();
        for (ZeAudioProcess *p : list)
            if (list.count(p) != 1)
                return ::testing::AssertionFailure() << "twice in the graph: " << p->typeName().toStdString();
        const int sources = process->aggregate()->sourceCount(0);
        const int expected = process->source() == TP::SynthSource && !process->synth() ? 0 : 1;
        if (sources != expected)
            return ::testing::AssertionFailure() << "aggregate sources " << sources;
        return ::testing::AssertionSuccess();
    }

    std::unique_ptr<EngineRig> rig;
    TinnitusProcess *process = nullptr;
};

} // namespace

TEST_F(TinnitusProcessTest, FreshStartIsGenerateLinkedNeutralAndSilentUntilStart)
{
    create();
    ZeAudioChannel *out = ZeAudioMixer::instance()->defaultOutputChannel();
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(out->hasSource(process));
    EXPECT_EQ(ZeAudioSys::instance()->blockSize(), 512);
    EXPECT_EQ(process->source(), TP::GenerateSource);
    EXPECT_EQ(process->instanceId(), 1000);
    EXPECT_EQ(process->generator()->instanceId(), 1003);
    EXPECT_EQ(process->player()->instanceId(), 1001);
    EXPECT_EQ(v(TP::ChannelLinkId), 1.0);
    for (int id : {TP::AmountLeftId, TP::AmountRightId})
        EXPECT_EQ(v(id), 0.5) << id;
    for (int id : {TP::SlopeLeftId, TP::SlopeRightId, TP::BoostLeftId, TP::BoostRightId})
        EXPECT_EQ(v(id), 0.0) << id;
    // The stored defaults, taken over by the generator; the text shown does
    // not round the value.
    for (int id : {TP::FrequencyLeftId, TP::FrequencyRightId})
        EXPECT_EQ(v(id), 0.666) << id;
    for (int id : {TP::WidthLeftId, TP::WidthRightId})
        EXPECT_EQ(v(id), 0.25) << id;
    EXPECT_EQ(process->generator()->valueById(UlmiGenerator::FrequencyId)->value(), 0.666);
    EXPECT_EQ(process->valueById(TP::FrequencyLeftId)->text(), QStringLiteral("4533.614 Hz"));
    EXPECT_TRUE(flat(process->leftTool()));
    EXPECT_TRUE(flat(process->rightTool()));
    EXPECT_TRUE(graphIsSound());
    EXPECT_TRUE(process->audioGraph()->isConnected());

    // Cycles run, and nothing at all comes out before Start: the output
    // soon rests on that silence, and Start wakes it.
    ZeAudioSys *sys = ZeAudioSys::instance();
    EXPECT_TRUE(waitFor([&] { return sys->cycleCount() >= 1 && ZeAsioRest::resting(); }, 20000))
        << "the output never rested, after " << sys->cycleCount() << " cycles";
    EXPECT_EQ(out->peak(0), 0.0f);
    EXPECT_EQ(out->peak(1), 0.0f);
    process->generator()->valueById(UlmiGenerator::StartId)->setValue(1.0);
    EXPECT_TRUE(waitFor([&] { return out->peak(0) > 0.001f && out->peak(1) > 0.001f; }, 20000));
    EXPECT_LT(out->peak(0), 1.0f);
}

TEST_F(TinnitusProcessTest, SettingsAreRestoredClampedAndWrittenBack)
{
    struct Stored
    {
        const char *key;
        QVariant stored;
        int id;
        double restored;
    };
    // The right ear's values survive Generate, so they show each rule.
    const Stored table[] = {
        {"process/rightAmount", QStringLiteral("50"), TP::AmountRightId, 1.0},
        {"process/rightSlope", QStringLiteral("nan"), TP::SlopeRightId, 0.5},
        {"process/rightWidth", QStringLiteral("wide"), TP::WidthRightId, 0.25},
        {"process/rightBoost", -2.0, TP::BoostRightId, 0.0},
        {"process/rightFrequency", 0.3, TP::FrequencyRightId, 0.3},
        {"process/pitchShift", QStringLiteral("inf"), TP::PitchShiftId, 0.5},
        {"process/link", 7, TP::ChannelLinkId, 1.0},
        {"process/leftFrequency", 0.4, TP::FrequencyLeftId, 0.4},
        {"process/leftWidth", 0.2, TP::WidthLeftId, 0.2},
    };
    {
        ZeSettings s;
        for (const Stored &e : table)
            s.setValue(QString::fromLatin1(e.key), e.stored);
        s.setValue(QStringLiteral("process/addGenerate"), 0.9); // never read
    }
    create();
    EXPECT_EQ(v(TP::PitchShiftId), 0.5);
    EXPECT_EQ(v(TP::AddGenerateId), 0.0);
    EXPECT_EQ(v(TP::FrequencyLeftId), 0.4);
    EXPECT_EQ(v(TP::WidthLeftId), 0.2);
    // In Generate the right ear shows the left; leaving brings its own back.
    EXPECT_EQ(v(TP::FrequencyRightId), 0.4);
    set(TP::SourceId, TP::PlayerSource);
    for (const Stored &e : table)
        EXPECT_EQ(v(e.id), e.restored) << e.key;
    EXPECT_EQ(v(TP::AmountLeftId), 0.0);
    EXPECT_EQ(v(TP::BoostLeftId), 0.0);
    // Linked: the right tool carries the left ear's curve (a full cut, with
    // the left ear's own slope back from before Generate).
    EXPECT_EQ(v(TP::SlopeLeftId), 0.5);
    EXPECT_TRUE(holds(process->leftTool(), curve(0.4, 0.2, 0.5, 0.0, 0.0)));
    EXPECT_TRUE(holds(process->rightTool(), curve(0.4, 0.2, 0.5, 0.0, 0.0)));
    set(TP::ChannelLinkId, 0.0);
    EXPECT_TRUE(holds(process->rightTool(), curve(0.3, 0.25, 0.5, 1.0, 0.0)));

    set(TP::AddGenerateId, 0.64);
    set(TP::AmountRightId, 0.75);
    destroy();
    ZeSettings s;
    EXPECT_EQ(s.value("process/rightAmount").toDouble(), 0.75);
    EXPECT_EQ(s.value("process/rightSlope").toDouble(), 0.5);
    EXPECT_EQ(s.value("process/rightFrequency").toDouble(), 0.3);
    EXPECT_EQ(s.value("process/leftAmount").toDouble(), 0.0);
    EXPECT_EQ(s.value("process/link").toDouble(), 0.0);
    EXPECT_EQ(s.value("process/pitchShift").toDouble(), 0.5);
    EXPECT_EQ(s.value("process/addGenerate").toDouble(), 0.64);
}

TEST_F(TinnitusProcessTest, ClosingInGenerateKeepsTheRightEarsOwnSettings)
{
    {
        ZeSettings s;
        s.setValue("process/rightAmount", 0.2);
        s.setValue("process/rightSlope", 0.7);
        s.setValue("process/rightFrequency", 0.1);
        s.setValue("process/rightWidth", 0.3);
        s.setValue("process/rightBoost", 0.4);
        s.setValue("process/leftAmount", 0.9);
        s.setValue("process/link", 0);
    }
    create();
    destroy();
    ZeSettings s;
    EXPECT_EQ(s.value("process/rightAmount").toDouble(), 0.2);
    EXPECT_EQ(s.value("process/rightSlope").toDouble(), 0.7);
    EXPECT_EQ(s.value("process/rightFrequency").toDouble(), 0.1);
    EXPECT_EQ(s.value("process/rightWidth").toDouble(), 0.3);
    EXPECT_EQ(s.value("process/rightBoost").toDouble(), 0.4);
    // The left ear and the link as the user left them, not Generate's pins.
    EXPECT_EQ(s.value("process/leftAmount").toDouble(), 0.9);
    EXPECT_EQ(s.value("process/leftSlope").toDouble(), 0.5);
    EXPECT_EQ(s.value("process/leftBoost").toDouble(), 0.0);
    EXPECT_EQ(s.value("process/link").toDouble(), 0.0);
}

// Every stored key comes back after a restart, whichever page the program
// is closed on; a second restart writes the same numbers again.
TEST_F(TinnitusProcessTest, EveryProcessSettingSurvivesARestartOnEveryPage)
{
    struct Key
    {
        const char *key;
        double stored;
    };
    // Distinct numbers, none of them a default or a Generate pin.
    const Key keys[] = {
        {"process/leftFrequency", 0.41}, {"process/leftWidth", 0.22},  {"process/leftSlope", 0.7},
        {"process/leftAmount", 0.2},     {"process/leftBoost", 0.3},   {"process/rightFrequency", 0.63},
        {"process/rightWidth", 0.18},    {"process/rightSlope", 0.35}, {"process/rightAmount", 0.9},
        {"process/rightBoost", 0.6},     {"process/link", 0.0},        {"process/pitchShift", 0.3},
    };
    const int pages[] = {TP::GenerateSource, TP::PlayerSource, TP::SynthSource};
    for (int page : pages) {
        {
            ZeSettings s;
            for (const Key &k : keys)
                s.setValue(QString::fromLatin1(k.key), k.stored);
        }
        for (int run = 0; run < 2; ++run) {
            create();
            set(TP::SourceId, page);
            ASSERT_EQ(process->source(), page);
            destroy();
            ZeSettings s;
            for (const Key &k : keys)
                EXPECT_EQ(s.value(QString::fromLatin1(k.key)).toDouble(), k.stored)
                    << k.key << " closed on page " << page << ", run " << run;
        }
    }
    // Outside Generate the values are the stored ones, and so is the curve.
    create();
    set(TP::SourceId, TP::PlayerSource);
    EXPECT_EQ(v(TP::SlopeLeftId), 0.7);
    EXPECT_EQ(v(TP::AmountLeftId), 0.2);
    EXPECT_EQ(v(TP::BoostLeftId), 0.3);
    EXPECT_EQ(v(TP::ChannelLinkId), 0.0);
    EXPECT_TRUE(holds(process->leftTool(), curve(0.41, 0.22, 0.7, 0.2, 0.3)));
    EXPECT_TRUE(holds(process->rightTool(), curve(0.63, 0.18, 0.35, 0.9, 0.6)));
}

TEST_F(TinnitusProcessTest, GeneratePinsTheShapeAndFollowsTheGenerator)
{
    create();
    const std::vector<double> neutral(1024, 0.5);
    for (int id : {TP::AmountLeftId, TP::AmountRightId, TP::SlopeLeftId, TP::BoostRightId}) {
        const double pinned = v(id);
        set(id, 0.9);
        EXPECT_EQ(v(id), pinned) << id;
    }
    set(TP::ChannelLinkId, 0.0);
    EXPECT_EQ(v(TP::ChannelLinkId), 1.0);
    EXPECT_TRUE(holds(process->leftTool(), neutral));

    // The left frequency moves the generator, and through it the right ear.
    set(TP::FrequencyLeftId, 0.2);
    EXPECT_EQ(process->generator()->valueById(UlmiGenerator::FrequencyId)->value(), 0.2);
    EXPECT_EQ(v(TP::FrequencyRightId), 0.2);
    set(TP::WidthRightId, 0.1);
    EXPECT_EQ(process->generator()->valueById(UlmiGenerator::WidthId)->value(), 0.1);
    EXPECT_EQ(v(TP::WidthLeftId), 0.1);
    // The generator's own buttons reach both ears.
    process->generator()->valueById(UlmiGenerator::Preset2kId)->setValue(1.0);
    EXPECT_NEAR(normalizedToFrequency(v(TP::FrequencyLeftId)), 2000.0, 1e-6);
    EXPECT_NEAR(normalizedToFrequency(v(TP::FrequencyRightId)), 2000.0, 1e-6);
    EXPECT_EQ(process->valueById(TP::FrequencyLeftId)->text(), QStringLiteral("2000.000 Hz"));
}

// Generate plays a frequency within 1 Hz of a preset as the preset: both
// ears and their texts take it, whether they held the frequency when
// Generate was entered (a start after a run that ended on the Player) or
// it reaches them there.
TEST_F(TinnitusProcessTest, NearAPresetBothEarsShowThePresetTheGeneratorPlays)
{
    const WindowLanguage english(QLocale::English);
    {
        ZeSettings s;
        s.setValue("process/leftFrequency", frequencyToNormalized(4000.5));
        s.setValue("process/rightFrequency", frequencyToNormalized(2000.5));
    }
    create();
    QGuiValue *played = process->generator()->valueById(UlmiGenerator::FrequencyId);
    const auto check = [&](double hz, const char *text) {
        EXPECT_EQ(played->value(), frequencyToNormalized(hz)) << normalizedToFrequency(played->value());
        for (int id : {TP::FrequencyLeftId, TP::FrequencyRightId}) {
            EXPECT_EQ(v(id), played->value()) << id;
            EXPECT_EQ(process->valueById(id)->text().toStdString(), text) << id;
        }
    };
    check(4000.0, "4000.000 Hz");
    set(TP::FrequencyLeftId, frequencyToNormalized(7999.5));
    check(8000.0, "8000.000 Hz");
    set(TP::FrequencyRightId, frequencyToNormalized(1000.9));
    check(1000.0, "1000.000 Hz");
    // While that preset is lit, in an ear's field or typed into Generate's
    // own: the same.
    set(TP::FrequencyLeftId, frequencyToNormalized(1000.4));
    check(1000.0, "1000.000 Hz");
    played->setText(QStringLiteral("1000.5"));
    check(1000.0, "1000.000 Hz");
    // Typed there from a pitch far from any preset: the typed figure was
    // handed to both ears after the preset, and came back to the generator.
    const WindowLanguage german(QLocale::German);
    set(TP::FrequencyLeftId, frequencyToNormalized(3000.0));
    played->setText(QStringLiteral("1.000,5"));
    check(1000.0, "1000,000 Hz");
}

TEST_F(TinnitusProcessTest, PlayerCutsTheBandAndGenerateComesBackNeutral)
{
    create();
    set(TP::SourceId, TP::PlayerSource);
    EXPECT_EQ(process->source(), TP::PlayerSource);
    EXPECT_EQ(v(TP::SynthId), 0.0);
    EXPECT_TRUE(graphIsSound());
    EXPECT_TRUE(process->aggregate()->hasSource(process->realProcessor()));
    EXPECT_TRUE(process->realProcessor()->hasSource(process->player()));
    EXPECT_FALSE(process->audioGraph()->processes().contains(process->generator()));
    // The saved link of a fresh start is off.
    EXPECT_EQ(v(TP::ChannelLinkId), 0.0);
    EXPECT_TRUE(holds(process->leftTool(), curve(0.666, 0.25, 0.5, 0.0, 0.0)));

    // Outside Generate every setting shapes the curve; unlinked ears apart.
    set(TP::AmountRightId, 0.5);
    set(TP::WidthRightId, 0.4);
    set(TP::SlopeRightId, 1.0);
    EXPECT_TRUE(holds(process->rightTool(), curve(0.666, 0.4, 1.0, 0.5, 0.0)));
    set(TP::BoostLeftId, 0.6);
    EXPECT_TRUE(holds(process->leftTool(), curve(0.666, 0.25, 0.5, 0.0, 0.6)));
    // Linked, a right-ear change recomputes both from the left ear.
    set(TP::ChannelLinkId, 1.0);
    set(TP::SlopeRightId, 0.3);
    EXPECT_TRUE(holds(process->rightTool(), curve(0.666, 0.25, 0.5, 0.0, 0.6)));

    set(TP::SourceId, TP::GenerateSource);
    EXPECT_TRUE(graphIsSound());
    EXPECT_TRUE(process->aggregate()->hasSource(process->generator()));
    EXPECT_TRUE(flat(process->leftTool()));
    EXPECT_TRUE(flat(process->rightTool()));
}

TEST_F(TinnitusProcessTest, SourceNumbersAreClampedToTheThreeSources)
{
    create();
    set(TP::SourceId, 7.0);
    EXPECT_EQ(process->source(), TP::SynthSource);
    EXPECT_EQ(v(TP::SourceId), 2.0);
    EXPECT_EQ(v(TP::SynthId), 1.0);
    EXPECT_TRUE(graphIsSound());
    set(TP::SynthId, 0.0);
    EXPECT_EQ(process->source(), TP::PlayerSource);
    set(TP::SourceId, -3.0);
    EXPECT_EQ(process->source(), TP::GenerateSource);
    EXPECT_EQ(v(TP::SourceId), 0.0);
    EXPECT_TRUE(graphIsSound());
}

TEST_F(TinnitusProcessTest, SwitchingSourcesAHundredTimesKeepsOneOfEach)
{
    create();
    int changes = 0;
    QObject::connect(process, &TinnitusProcess::graphChanged, [&] { ++changes; });
    const int order[] = {1, 0, 2, 1, 2, 0, 0, 1, 1};
    for (int i = 0; i < 100; ++i) {
        set(TP::SourceId, order[i % 9]);
        ASSERT_TRUE(graphIsSound()) << i;
    }
    EXPECT_GE(changes, 60);
    // Generator, player and analysis each come and go, none lost.
    set(TP::SourceId, TP::PlayerSource);
    EXPECT_TRUE(process->aggregate()->hasSource(process->realProcessor()));
    set(TP::SourceId, TP::GenerateSource);
    process->generator()->valueById(UlmiGenerator::StartId)->setValue(1.0);
    ZeAudioChannel *out = ZeAudioMixer::instance()->defaultOutputChannel();
    EXPECT_TRUE(waitFor([&] { return out->peak(0) > 0.001f; }, 20000));
    destroy();
    EXPECT_EQ(out->sourceCount(0), 0);
}

TEST_F(TinnitusProcessTest, TextsOfTheValues)
{
    create();
    QGuiValue *f = process->valueById(TP::FrequencyLeftId);
    QGuiValue *width = process->valueById(TP::WidthLeftId);
    const WindowLanguage english(QLocale::English);
    // Each figure is typed into a field that shows another one.
    f->setValue(frequencyToNormalized(2000.0));
    process->textToValue(f, QStringLiteral("4000 hz"));
    EXPECT_NEAR(normalizedToFrequency(f->value()), 2000.0, 1e-6);
    process->textToValue(f, QStringLiteral("4000 Hz"));
    EXPECT_NEAR(normalizedToFrequency(f->value()), 4000.0, 1e-6);
    EXPECT_EQ(process->valueToText(f), QStringLiteral("4000.000 Hz"));
    // Beyond the scale: its nearer end.
    process->textToValue(f, QStringLiteral("12501 Hz"));
    EXPECT_EQ(f->value(), 1.0);
    // (Away from a preset pitch, which Generate would play instead.)
    process->textToValue(f, QStringLiteral("2500,5"));
    EXPECT_NEAR(normalizedToFrequency(f->value()), 2500.5, 1e-6);
    // English thousands.
    process->textToValue(f, QStringLiteral("1,000 Hz"));
    EXPECT_NEAR(normalizedToFrequency(f->value()), 1000.0, 1e-6);
    process->textToValue(f, QStringLiteral("12,500"));
    EXPECT_EQ(f->value(), 1.0);
    {
        // German thousands; the read-out writes a decimal comma.
        const WindowLanguage german(QLocale::German);
        process->textToValue(f, QStringLiteral("4.000"));
        EXPECT_NEAR(normalizedToFrequency(f->value()), 4000.0, 1e-6);
        EXPECT_EQ(process->valueToText(f), QStringLiteral("4000,000 Hz"));
        process->textToValue(f, QStringLiteral("4533,614 Hz"));
        EXPECT_NEAR(normalizedToFrequency(f->value()), 4533.614, 1e-6);
    }

    process->textToValue(width, QStringLiteral("30 %"));
    EXPECT_DOUBLE_EQ(width->value(), 0.3);
    process->textToValue(width, QStringLiteral("130"));
    EXPECT_DOUBLE_EQ(width->value(), 1.0);
    width->setValue(0.257);
    process->textToValue(width, QStringLiteral("broad"));
    EXPECT_EQ(width->value(), 0.257);
    EXPECT_EQ(width->text(), QStringLiteral("25%"));
    EXPECT_EQ(process->valueToText(width), QStringLiteral("26 %"));
}

TEST_F(TinnitusProcessTest, ARateChangeMovesTheBinsAndTheCurves)
{
    create();
    set(TP::SourceId, TP::PlayerSource);
    ZeAudioSys *sys = ZeAudioSys::instance();
    const double before = sys->sampleRate();
    const double after = before == 44100.0 ? 48000.0 : 44100.0;
    sys->beginChange();
    ASSERT_TRUE(sys->setSampleRate(after));
    sys->endChange();
    ASSERT_EQ(sys->sampleRate(), after);
    EXPECT_DOUBLE_EQ(process->generator()->binWidth(), after / 2048.0);
    EXPECT_EQ(process->leftTool()->partialCount(), 1024);
    EXPECT_TRUE(holds(process->leftTool(), curve(0.666, 0.25, 0.5, 0.0, 0.0)));
}

TEST_F(TinnitusProcessTest, TheStoredMainOutputIsAppliedAndKept)
{
    const QStringList names = ZeMediaDevices::instance()->outputChannelNames(1, {});
    ASSERT_FALSE(names.isEmpty());
    ZeSettings().setValue("audio/mainOutput", names.last());
    create();
    ZeAudioMixer *mixer = ZeAudioMixer::instance();
    EXPECT_EQ(mixer->outputDeviceName(), names.last());
    ASSERT_NE(mixer->openedOutputBus(), nullptr);
    EXPECT_TRUE(mixer->openedOutputBus()->hasSource(mixer->defaultOutputChannel()));
    destroy();

    // An output that cannot be opened now stays the stored choice.
    ZeSettings().setValue("audio/mainOutput", "Gone: Out 9");
    create();
    EXPECT_EQ(mixer->outputDeviceName(), names.last());
    EXPECT_EQ(ZeSettings().value("audio/mainOutput").toString(), QStringLiteral("Gone: Out 9"));
}

TEST_F(TinnitusProcessTest, ReenteringGenerateKeepsTheLinkAndTheRightEarToRestore)
{
    {
        ZeSettings s;
        s.setValue("process/link", 0);
        s.setValue("process/rightAmount", 0.3);
    }
    create();
    // The same source announced again re-enters it: the pins apply anew,
    // but what Generate pinned is not taken as the user's own.
    process->valueById(TP::SourceId)->setValueAndNotify(TP::GenerateSource);
    EXPECT_EQ(process->source(), TP::GenerateSource);
    EXPECT_EQ(v(TP::AmountRightId), 0.5);
    EXPECT_TRUE(graphIsSound());
    set(TP::SourceId, TP::PlayerSource);
    EXPECT_EQ(v(TP::ChannelLinkId), 0.0);
    EXPECT_EQ(v(TP::AmountRightId), 0.3);
}
