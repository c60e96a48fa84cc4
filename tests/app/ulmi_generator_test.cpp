// The band generator on its own, over manual cycles: which bins it fills,
// at what level, the noise's spread, the round-frequency buttons and texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "app/TinnitusScale.h"
#include "app/UlmiGenerator.h"
#include "app/support/EngineRig.h"
#include "core/QGuiValue.h"
#include "spectral/ZeSpectrum.h"
#include "spectral/support/ChainHarness.h"
#include "support/window_language.h"

namespace {

const std::map<std::string, double> &figures()
{
    // The same reference file as for the recorded sound. It is parsed on first use and then shared
    // by the tests here.
    static const std::map<std::string, double> f = readFigures(QStringLiteral("tinnitus_engine.txt"));
    return f;
}

double figure(const char *key)
{
    const auto it = figures().find(key);
    EXPECT_NE(it, figures().end()) << key;
    // NaN makes a comparison with the missing figure fail as well.
    return it == figures().end() ? NAN : it->second;
}

void set(UlmiGenerator &g, int id, double v)
{
    g.valueById(id)->setValue(v);
}

// Bins whose amplitude is not 0, in order.
std::vector<int> soundingBins(const ZeSpectrum *s)
{
    std::vector<int> bins;
    // Compared with exactly 0, so a bin with the faintest remainder counts as sounding. That lets
    // the tests tell a cleared spectrum from a quiet one.
    for (int j = 0; j < s->count(); ++j)
        if (s->partials()[j].amplitude != 0.0f)
            bins.push_back(j);
    return bins;
}

} // namespace

TEST(UlmiGenerator, SilentUntilStart)
{
    // The harness comes before the generator, which takes its bin width from the harness's sample
    // rate, and it outlives it.
    CycleHarness harness(48000.0);
    UlmiGenerator g;
    set(g, UlmiGenerator::TypeId, UlmiGenerator::BeepHumType);
    harness.tick();
    // Without Start the cycle reports no output, and its spectra can still be read: they are there
    // and empty.
    EXPECT_FALSE(g.process());
    for (int c = 0; c < 2; ++c)
        EXPECT_TRUE(soundingBins(g.outputSpectrum(c, 0)).empty());
    // There are two channels, so index 2 gives null and not an empty spectrum.
    EXPECT_EQ(g.outputSpectrum(2, 0), nullptr);

    set(g, UlmiGenerator::StartId, 1.0);
    // A changed value reaches the spectra in the next processed cycle, hence a tick before each
    // process().
    harness.tick();
    EXPECT_TRUE(g.process());
    EXPECT_FALSE(soundingBins(g.outputSpectrum(0, 0)).empty());
    // Start off clears what the last cycle left, in the next cycle: the
    // nodes that read the spectra do so on the audio thread.
    set(g, UlmiGenerator::StartId, 0.0);
    harness.tick();
    EXPECT_FALSE(g.process());
    for (int c = 0; c < 2; ++c)
        EXPECT_TRUE(soundingBins(g.outputSpectrum(c, 0)).empty());
}

TEST(UlmiGenerator, BeepHumFillsTheBandsBinsAtTheSharedLevel)
{
    struct Case
    {
        double rate, frequency, width;
        // Keys into the reference figures. A null perVolume means the expected share is worked out
        // from the two bin numbers instead.
        const char *first, *last, *perVolume;
    };
    // 4000 Hz is about 0.6248 on the scale. With width 0.025 the band collapses to a point, and
    // 4000 / 23.4375 = 170.67 lies between two bins, so this case tests which bins a band without
    // width gets.
    const double x4k = frequencyToNormalized(4000.0);
    const Case cases[] = {
        {44100.0, 0.5, 0.125, "gen44_first_bin", "gen44_last_bin", "gen44_per_volume"},
        {48000.0, 0.666, 0.25, "beep_first_bin", "beep_last_bin", nullptr},
        {48000.0, x4k, 0.025, "gen4k_bin", "gen4k_last_bin", "gen4k_per_volume"},
    };
    for (const Case &c : cases) {
        CycleHarness harness(c.rate);
        UlmiGenerator g;
        // The bin width follows the harness: 44100 / 2048 = 21.533 Hz in the first case.
        EXPECT_DOUBLE_EQ(g.binWidth(), c.rate / 2048.0);
        set(g, UlmiGenerator::TypeId, UlmiGenerator::BeepHumType);
        set(g, UlmiGenerator::FrequencyId, c.frequency);
        set(g, UlmiGenerator::WidthId, c.width);
        set(g, UlmiGenerator::VolumeId, 0.8);
        set(g, UlmiGenerator::StartId, 1.0);
        harness.tick();
        ASSERT_TRUE(g.process());
        const int first = int(figure(c.first));
        const int last = int(figure(c.last));
        // The volume is shared out among the band's bins. With ten bins a volume of 0.8 would give
        // 0.08 to each, so a wider band does not add up to a higher sum of amplitudes.
        const double perVolume = c.perVolume ? figure(c.perVolume) : 1.0 / (last - first + 1);
        for (int ch = 0; ch < 2; ++ch) {
            const ZeSpectrum *s = g.outputSpectrum(ch, 0);
            const std::vector<int> bins = soundingBins(s);
            ASSERT_FALSE(bins.empty()) << c.rate;
            EXPECT_EQ(bins.front(), first) << c.rate;
            EXPECT_EQ(bins.back(), last) << c.rate;
            // First, last and number together prove that there is no gap inside the band.
            EXPECT_EQ(int(bins.size()), last - first + 1);
            // Silent bins are checked as well: outside the band too, a partial carries its bin's
            // centre frequency.
            for (int j = 0; j < s->count(); ++j)
                EXPECT_FLOAT_EQ(s->partials()[j].frequency, float(j * c.rate / 2048.0)) << j;
            for (int j : bins)
                EXPECT_FLOAT_EQ(s->partials()[j].amplitude, float(0.8 * perVolume)) << j;
        }
    }
}

TEST(UlmiGenerator, VolumeChangeReachesTheBandOverTwentyMilliseconds)
{
    CycleHarness harness(48000.0);
    UlmiGenerator g;
    set(g, UlmiGenerator::TypeId, UlmiGenerator::BeepHumType);
    set(g, UlmiGenerator::FrequencyId, 0.666);
    set(g, UlmiGenerator::WidthId, 0.25);
    set(g, UlmiGenerator::VolumeId, 0.2);
    set(g, UlmiGenerator::StartId, 1.0);
    const int first = int(figure("beep_first_bin"));
    const double perVolume = 1.0 / (int(figure("beep_last_bin")) - first + 1);
    // Three cycles at 0.2 settle the level, so the ramp measured below starts from a known value.
    for (int i = 0; i < 3; ++i) {
        harness.tick();
        ASSERT_TRUE(g.process());
    }
    EXPECT_FLOAT_EQ(g.outputSpectrum(0, 0)->partials()[first].amplitude, float(0.2 * perVolume));

    // A jump to the top: a straight line over 20 ms (960 frames at 48 kHz),
    // block by block, then exactly the level of the new volume.
    set(g, UlmiGenerator::VolumeId, 1.0);
    const int block = harness.blockSize();
    for (int k = 0; k < 5; ++k) {
        harness.tick();
        ASSERT_TRUE(g.process());
        // The level in a block is the one the ramp reaches at the block's end, hence k + 1. With
        // blocks of 256 frames the first gives 256 / 960 = 0.267 and a volume of 0.413; the fourth
        // would pass 960 frames and is held at 1.
        const double reached = std::min(1.0, double((k + 1) * block) / 960.0);
        const double volume = 0.2 + 0.8 * reached;
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_FLOAT_EQ(g.outputSpectrum(ch, 0)->partials()[first].amplitude, float(volume * perVolume))
                << "block " << k;
    }
}

TEST(UlmiGenerator, BandReachingPastTheTopBinIsNotGenerated)
{
    // At 8 kHz the bins end at 4 kHz: the default band above it has no bins.
    CycleHarness harness(8000.0);
    // The frequency 0.666 is about 4534 Hz, above what the bins can hold at this rate.
    UlmiGenerator g;
    set(g, UlmiGenerator::FrequencyId, 0.666);
    set(g, UlmiGenerator::WidthId, 0.25);
    for (int type : {0, 1}) {
        set(g, UlmiGenerator::TypeId, type);
        set(g, UlmiGenerator::StartId, 1.0);
        harness.tick();
        // The return value is left open. What counts is that no bin sounds, and that the band is
        // not folded or squeezed into the top bins.
        g.process();
        EXPECT_TRUE(soundingBins(g.outputSpectrum(0, 0)).empty()) << type;
    }
}

TEST(UlmiGenerator, NoiseStaysInItsBandAndLevelAndFlickers)
{
    CycleHarness harness(48000.0);
    UlmiGenerator g;
    set(g, UlmiGenerator::FrequencyId, 0.666);
    set(g, UlmiGenerator::WidthId, 0.25);
    set(g, UlmiGenerator::StartId, 1.0);
    // A C library generator in any state must not matter.
    std::srand(12345);
    const int first = int(figure("beep_first_bin"));
    const int last = int(figure("beep_last_bin"));
    // The volume is left at its starting value, which this takes as 0.5, shared among the band's
    // bins. It is the mean amplitude expected; single ones spread from 0 to twice that.
    const double a = 0.5 / (last - first + 1);
    const double d = 48000.0 / 2048.0;
    double sum = 0.0, sum2 = 0.0;
    long n = 0;
    std::vector<float> previous;
    int unchanged = 0;
    // 400 cycles with two channels give hundreds of samples for each bin of the band, enough for
    // the averages below to stay within 2 and 3 %.
    for (int cycle = 0; cycle < 400; ++cycle) {
        harness.tick();
        ASSERT_TRUE(g.process());
        for (int ch = 0; ch < 2; ++ch) {
            const ZeSpectrum *s = g.outputSpectrum(ch, 0);
            for (int j = 0; j < s->count(); ++j) {
                const ZeSpectrum::Partial p = s->partials()[j];
                if (j < first || j > last) {
                    ASSERT_EQ(p.amplitude, 0.0f) << j;
                    continue;
                }
                ASSERT_GE(p.amplitude, 0.0f);
                ASSERT_LT(p.amplitude, float(2.0 * a));
                // A partial's frequency may wander by half a bin, 11.7 Hz, to either side of the
                // centre. The 0.001 allows for float rounding at the lower end.
                ASSERT_GE(p.frequency, float(j * d - d / 2) - 1e-3f) << j;
                ASSERT_LT(p.frequency, float(j * d + d / 2)) << j;
                sum += p.amplitude;
                sum2 += double(p.amplitude) * p.amplitude;
                ++n;
            }
        }
        const ZeSpectrum *s = g.outputSpectrum(0, 0);
        std::vector<float> now;
        for (int j = first; j <= last; ++j)
            now.push_back(s->partials()[j].amplitude);
        // Adds 1 if the whole band equals that of the cycle before. In the first cycle the older
        // list is empty, so it does not count as unchanged.
        unchanged += now == previous;
        previous = now;
    }
    // Uniform in 0..2a: mean a, mean square 4a^2/3.
    EXPECT_NEAR(sum / n / a, 1.0, 0.02);
    // This tests the spread, which the mean alone does not show: a constant amplitude a would pass
    // the check above but give a ratio of 0.75 here.
    EXPECT_NEAR(sum2 / n / (4.0 * a * a / 3.0), 1.0, 0.03);
    EXPECT_EQ(unchanged, 0);
}

TEST(UlmiGenerator, RoundFrequencyButtonsActAsARadioGroup)
{
    CycleHarness harness(48000.0);
    UlmiGenerator g;
    QGuiValue *f = g.valueById(UlmiGenerator::FrequencyId);
    const int buttons[] = {UlmiGenerator::Preset1kId, UlmiGenerator::Preset2kId, UlmiGenerator::Preset4kId,
                           UlmiGenerator::Preset8kId};
    const double hz[] = {1000.0, 2000.0, 4000.0, 8000.0};
    for (int i = 0; i < 4; ++i) {
        set(g, buttons[i], 1.0);
        EXPECT_NEAR(normalizedToFrequency(f->value()), hz[i], 1e-6);
        // Pressing one button must put out the one lit before, so the whole group is read after
        // each press.
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(g.valueById(buttons[k])->value(), k == i ? 1.0 : 0.0) << i << " " << k;
    }
    // Switching the lit button off keeps the frequency; moving it clears all.
    const double before = f->value();
    set(g, UlmiGenerator::Preset8kId, 0.0);
    EXPECT_EQ(f->value(), before);
    set(g, UlmiGenerator::Preset4kId, 1.0);
    // 0.3 is about 1492 Hz, away from the four presets, so no button may remain lit.
    f->setValue(0.3);
    for (int b : buttons)
        EXPECT_EQ(g.valueById(b)->value(), 0.0);
}

// A lit button means exactly its pitch: a figure typed into Generate's own
// Frequency field within 1 Hz of a preset is the preset itself, lit or not
// before, in either language; one further away stays as typed with no
// button lit. A click on the lit button then turns it off and keeps
// that pitch.
TEST(UlmiGenerator, AFrequencyTypedNearAPresetIsThePreset)
{
    CycleHarness harness(48000.0);
    // The rows lie on either side of the 1 Hz limit: "1999.1" is 0.9 away and becomes 2000, while
    // "4001.5" and "998.5" are 1.5 away and stay. Rows that start at the preset itself, like 4000,
    // have its button's pitch in effect before the text arrives.
    const struct
    {
        QLocale::Language language;
        double before; // Hz
        const char *typed;
        double hz;     // in effect afterwards
        int lit;       // the one button lit, 0: none
    } cases[] = {
        {QLocale::English, 4000.0, "4000.5", 4000.0, UlmiGenerator::Preset4kId},
        {QLocale::German, 4000.0, "4000,5", 4000.0, UlmiGenerator::Preset4kId},
        {QLocale::German, 3000.0, "1.000,5", 1000.0, UlmiGenerator::Preset1kId},
        {QLocale::English, 3000.0, "1,000.5 Hz", 1000.0, UlmiGenerator::Preset1kId},
        {QLocale::English, 2000.0, "1999.1", 2000.0, UlmiGenerator::Preset2kId},
        {QLocale::German, 3000.0, "7999,5 Hz", 8000.0, UlmiGenerator::Preset8kId},
        {QLocale::English, 4000.0, "4001.5", 4001.5, 0},
        {QLocale::German, 4000.0, "4100,5", 4100.5, 0},
        {QLocale::English, 1000.0, "998.5", 998.5, 0},
        {QLocale::German, 8000.0, "8.100", 8100.0, 0},
    };
    const int buttons[] = {UlmiGenerator::Preset1kId, UlmiGenerator::Preset2kId, UlmiGenerator::Preset4kId,
                           UlmiGenerator::Preset8kId};
    const double pitches[] = {1000.0, 2000.0, 4000.0, 8000.0};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.typed) + (c.language == QLocale::German ? " (German)" : " (English)"));
        const WindowLanguage language(c.language);
        // A new generator for each row, so no button or frequency carries over from the row
        // before.
        UlmiGenerator g;
        QGuiValue *frequency = g.valueById(UlmiGenerator::FrequencyId);
        frequency->setValue(frequencyToNormalized(c.before));
        // As the field hands on what was typed.
        frequency->setText(QString::fromUtf8(c.typed));
        const double x = frequency->value();
        EXPECT_NEAR(normalizedToFrequency(x), c.hz, 1e-6);
        // The field must show the value in effect and not the characters typed: after "4000.5" it
        // reads as 4000.
        EXPECT_EQ(frequency->text(), g.valueToText(frequency));
        for (int i = 0; i < 4; ++i) {
            const bool lit = g.valueById(buttons[i])->value() > 0.0;
            EXPECT_EQ(lit, buttons[i] == c.lit) << pitches[i];
            if (lit) {
                // No tolerance here: a lit button stands for the very value that
                // frequencyToNormalized() gives for its pitch, not for one that is merely near.
                EXPECT_EQ(x, frequencyToNormalized(pitches[i])) << "lit, exactly its pitch";
            }
        }
        // Rows with 0 have no lit button to switch off.
        if (c.lit) {
            set(g, c.lit, 0.0);
            EXPECT_EQ(frequency->value(), x) << "one click keeps the preset's pitch";
        }
    }
}

TEST(UlmiGenerator, TypedTexts)
{
    CycleHarness harness(48000.0);
    UlmiGenerator g;
    QGuiValue *volume = g.valueById(UlmiGenerator::VolumeId);
    QGuiValue *frequency = g.valueById(UlmiGenerator::FrequencyId);
    QGuiValue *width = g.valueById(UlmiGenerator::WidthId);
    const WindowLanguage english(QLocale::English);

    g.textToValue(volume, QStringLiteral("-6 dB"));
    // 10^(-6 / 20) is about 0.501. The volume is held as a gain and not in decibels.
    EXPECT_NEAR(volume->value(), std::pow(10.0, -6.0 / 20.0), 1e-12);
    g.textToValue(volume, QStringLiteral("-12,5 dB"));
    EXPECT_NEAR(volume->value(), std::pow(10.0, -12.5 / 20.0), 1e-12);
    g.textToValue(volume, QStringLiteral("-6 dB"));
    // The volume was just put back to -6 dB, so an unreadable text that changed it would show.
    // Such a text has to leave the value as it was.
    for (const char *bad : {"loud", "inf dB", "+inf", "nan"}) {
        g.textToValue(volume, QString::fromLatin1(bad));
        EXPECT_NEAR(volume->value(), std::pow(10.0, -6.0 / 20.0), 1e-12) << bad;
    }
    EXPECT_EQ(g.valueToText(volume), QStringLiteral("-6.00 dB"));

    // Typed into a field that shows another figure.
    frequency->setValue(frequencyToNormalized(2000.0));
    g.textToValue(frequency, QStringLiteral("4000 Hz"));
    EXPECT_NEAR(normalizedToFrequency(frequency->value()), 4000.0, 1e-6);
    // Typing a preset's pitch lights its button, just as pressing the button sets the pitch.
    EXPECT_EQ(g.valueById(UlmiGenerator::Preset4kId)->value(), 1.0);
    for (const char *bad : {"4000 hz", "x", "1.000,5"}) {
        g.textToValue(frequency, QString::fromLatin1(bad));
        EXPECT_NEAR(normalizedToFrequency(frequency->value()), 4000.0, 1e-6) << bad;
    }
    // Beyond the scale: its nearer end; a decimal comma reads.
    g.textToValue(frequency, QStringLiteral("599"));
    // 599 Hz is raised to 600, the foot of the scale, which is 0.0.
    EXPECT_EQ(frequency->value(), 0.0);
    g.textToValue(frequency, QStringLiteral("4100,5 Hz"));
    EXPECT_NEAR(normalizedToFrequency(frequency->value()), 4100.5, 1e-6);
    g.textToValue(frequency, QStringLiteral("4000 Hz"));
    // Reading back the shown text moves nothing, not even by rounding.
    frequency->setValue(0.61234567);
    frequency->setText(g.valueToText(frequency));
    // The read-out has three decimals, so parsing it afresh would shift the value slightly. The
    // exact comparison demands that a text equal to the one shown is taken as no change.
    EXPECT_EQ(frequency->value(), 0.61234567);

    g.textToValue(width, QStringLiteral("40 %"));
    // The width is typed in percent and held as 0..1, with or without the sign: 40 gives 0.4, and
    // 250 is cut to 1.0.
    EXPECT_DOUBLE_EQ(width->value(), 0.4);
    g.textToValue(width, QStringLiteral("250"));
    EXPECT_DOUBLE_EQ(width->value(), 1.0);
    g.textToValue(width, QStringLiteral("wide"));
    // Unlike volume and frequency, the width does not keep its value on an unreadable text: it
    // drops from 1.0 to 0.
    EXPECT_EQ(width->value(), 0.0);
    // The width is 0 after the text before, so it is moved away first; otherwise the clamping of
    // -5 to 0 could not be seen.
    width->setValue(0.3);
    g.textToValue(width, QStringLiteral("-5"));
    EXPECT_EQ(width->value(), 0.0);
    EXPECT_EQ(g.valueToText(width), QStringLiteral("0 %"));

    // English thousands; German ones, and German read-outs with a decimal comma.
    g.textToValue(frequency, QStringLiteral("12,500 Hz"));
    // 12500 Hz is the top of the scale. Read as a decimal comma the text would mean 12.5 Hz and
    // end up at 0.0 instead.
    EXPECT_EQ(frequency->value(), 1.0);
    g.textToValue(frequency, QStringLiteral("1,000"));
    EXPECT_NEAR(normalizedToFrequency(frequency->value()), 1000.0, 1e-6);
    {
        // German applies inside this block, where the same point that is a decimal sign in English
        // groups thousands.
        const WindowLanguage german(QLocale::German);
        g.textToValue(frequency, QStringLiteral("4.000"));
        EXPECT_NEAR(normalizedToFrequency(frequency->value()), 4000.0, 1e-6);
        // The read-out uses the decimal comma but no thousands separator, so it cannot be mistaken
        // for a grouped number.
        EXPECT_EQ(g.valueToText(frequency), QStringLiteral("4000,000 Hz"));
        // The volume still stands at the -6 dB set further up; just its spelling changes with the
        // language.
        EXPECT_EQ(g.valueToText(volume), QStringLiteral("-6,00 dB"));
        g.textToValue(volume, QStringLiteral("-12,5 dB"));
        EXPECT_NEAR(volume->value(), std::pow(10.0, -12.5 / 20.0), 1e-12);
    }

    // The type has not been touched in this test, so this also fixes Noise as the kind a new
    // generator starts with.
    EXPECT_EQ(g.valueById(UlmiGenerator::TypeId)->text(), QStringLiteral("Noise"));
    g.valueById(UlmiGenerator::TypeId)->setValue(1.0);
    EXPECT_EQ(g.valueById(UlmiGenerator::TypeId)->text(), QStringLiteral("Beep / Hum"));
}
