/*
 * Checks the arithmetic behind the tinnitus controls: the logarithmic scale between 0..1 and
 * 600..12500 Hz, the band edges on it, the reading of typed frequencies and decibels, and the ear
 * curve's gains per bin. The parsers depend on the window language, so a WindowLanguage object has
 * to be alive around their calls. The curve is tested twice, against reference cases that
 * readGolden() loads from a text file and by its shape at chosen settings. A gain of 0.5 is
 * neutral throughout, and the reference cases list just the bins that differ from it.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTextStream>

#include <cmath>
#include <map>

#include "app/TinnitusEarCurve.h"
#include "app/TinnitusScale.h"
#include "support/test_env.h"
#include "support/window_language.h"

TEST(TinnitusScale, NormalisedToFrequencyAndBack)
{
    EXPECT_DOUBLE_EQ(normalizedToFrequency(0.0), 600.0);
    EXPECT_DOUBLE_EQ(normalizedToFrequency(1.0), 12500.0);
    // The scale is 600 * (12500 / 600)^x, so its middle is the geometric mean: sqrt(600 * 12500) =
    // 2738.613 Hz. The span is the base-10 logarithm of the ratio, log10(20.8333) = 1.3187588.
    EXPECT_NEAR(normalizedToFrequency(0.5), 2738.613, 1e-3);
    EXPECT_NEAR(normalizedToFrequency(0.666), 4533.614, 1e-3);
    EXPECT_DOUBLE_EQ(normalizedToFrequency(-0.3), 600.0);
    EXPECT_DOUBLE_EQ(normalizedToFrequency(1.7), 12500.0);
    EXPECT_NEAR(TinnitusScale::span(), 1.3187588, 1e-7);

    // Out-of-range frequencies clamp to the ends in this direction as well, so the way back from a
    // normalised value is exact just within 600..12500 Hz.
    EXPECT_DOUBLE_EQ(frequencyToNormalized(300.0), 0.0);
    EXPECT_DOUBLE_EQ(frequencyToNormalized(20000.0), 1.0);
    EXPECT_NEAR(frequencyToNormalized(2738.6127), 0.5, 1e-6);
    for (double x : {0.0, 0.1, 0.333, 0.5, 0.9, 1.0})
        EXPECT_NEAR(frequencyToNormalized(normalizedToFrequency(x)), x, 1e-12);
}

TEST(TinnitusScale, BandEdges)
{
    double lo = 0, hi = 0;
    double c = frequencyBandEdges(0.5, 0.125, &lo, &hi);
    EXPECT_NEAR(c, 2738.613, 1e-3);
    // The edges lie a quarter of the width to either side on the normalised scale: 0.5 - 0.03125
    // gives 2490.7 Hz and 0.5 + 0.03125 gives 3011.2 Hz.
    EXPECT_NEAR(lo, 2490.7, 0.05);
    EXPECT_NEAR(hi, 3011.2, 0.05);

    // Exactly 0.025 collapses the band, a hair more does not.
    c = frequencyBandEdges(0.4, 0.025, &lo, &hi);
    EXPECT_EQ(lo, c);
    EXPECT_EQ(hi, c);
    frequencyBandEdges(0.4, 0.0250001, &lo, &hi);
    // The centre c is still that of the call before; it holds here because both calls use
    // frequency 0.4.
    EXPECT_LT(lo, c);
    EXPECT_GT(hi, c);

    // Clamped at both ends of the scale.
    frequencyBandEdges(0.0, 0.5, &lo, &hi);
    // Unclamped, width 0.5 would put this edge at -0.125 on the normalised scale.
    EXPECT_EQ(lo, 600.0);
    frequencyBandEdges(1.0, 0.5, &lo, &hi);
    EXPECT_EQ(hi, 12500.0);
    // Null outputs are allowed.
    EXPECT_NEAR(frequencyBandEdges(0.5, 0.1, nullptr, nullptr), 2738.613, 1e-3);
}

TEST(TinnitusScale, ParseFrequencyText)
{
    // The hz field is the frequency in effect after clamping, not the figure typed; for a rejected
    // text it is not looked at.
    struct Case { const char *text; bool ok; double hz; };
    const Case cases[] = {
        {"4000 Hz", true, 4000.0},
        {"4000Hz", true, 4000.0},
        {"  600  ", true, 600.0},
        {"12500", true, 12500.0},
        // Beyond the scale: its nearer end.
        {"599", true, 600.0},
        {"12501", true, 12500.0},
        {"300", true, 600.0},
        {"-5 Hz", true, 600.0},
        {"20000 Hz", true, 12500.0},
        // A decimal comma reads where it cannot be a grouping.
        {"4000,5", true, 4000.5},
        {"2000,5 Hz", true, 2000.5},
        {" 4000.5Hz ", true, 4000.5},
        // English thousands.
        {"1,000", true, 1000.0},
        {"12,500 Hz", true, 12500.0},
        {"1,000.5", true, 1000.5},
        {"4.000", true, 600.0},
        {"4000 hz", false, 0},
        {"", false, 0},
        {"abc", false, 0},
        {"nan", false, 0},
        {"inf Hz", false, 0},
        {"1.000,5", false, 0},
        {"4,000,5", false, 0},
        // The unit counts only at the end.
        {"40Hz00", false, 0},
        {"Hz 4000", false, 0},
        {"4000 Hz Hz", false, 0},
        {"4000 Hz x", false, 0},
    };
    // German thousands and decimal comma; a point that cannot group reads.
    const Case german[] = {
        {"4.000", true, 4000.0},    {"12.500 Hz", true, 12500.0}, {"1.000,5", true, 1000.5},
        {"4000,5", true, 4000.5},   {"4000.5", true, 4000.5},     {"1,000", true, 600.0},
        {"4533,614 Hz", true, 4533.614}, {"1,000.5", false, 0},   {"inf", false, 0},
        {"4.0Hz00", false, 0},      {"4.000Hz", true, 4000.0},
    };
    const auto check = [](const Case &k) {
        // Starts as the opposite of the expected answer, so a parser that leaves the flag
        // untouched fails.
        bool ok = !k.ok;
        const double x = parseFrequencyText(QString::fromUtf8(k.text), &ok);
        EXPECT_EQ(ok, k.ok) << k.text;
        // A rejected text returns 0.0, which is also the value of 600 Hz: "599" and "abc" give the
        // same number, and the flag alone tells them apart.
        if (k.ok)
            EXPECT_NEAR(x, frequencyToNormalized(k.hz), 1e-12) << k.text;
        else
            EXPECT_EQ(x, 0.0) << k.text;
    };
    {
        const WindowLanguage window(QLocale::English);
        for (const Case &k : cases)
            check(k);
    }
    // The same text can mean different pitches. "4.000" is 4000 Hz in German, but 4 Hz, raised to
    // 600, in English; "1,000" goes the other way round.
    const WindowLanguage window(QLocale::German);
    for (const Case &k : german)
        check(k);
    EXPECT_EQ(parseFrequencyText("abc"), 0.0); // ok pointer is optional
}

TEST(TinnitusScale, ParseDecibelText)
{
    struct Case { const char *text; bool ok; double gain; };
    // The gain is 10^(dB / 20), limited to 1: -6 dB gives 0.501187 and +3 dB stays at 1.0. Minus
    // infinity is a valid silence while plus infinity is refused, and the unit must be spelt "dB".
    const Case cases[] = {
        {"-6 dB", true, 0.501187},
        {"0 dB", true, 1.0},
        {"+3dB", true, 1.0},
        {"-20dB", true, 0.1},
        {" -40 ", true, 0.01},
        {"-inf dB", true, 0.0},
        {"loud", false, 0.0},
        {"-6 db", false, 0.0},
        {"nan dB", false, 0.0},
        {"inf dB", false, 0.0},
        {"+inf", false, 0.0},
        {"-6,5 dB", true, 0.473151},
        {" -20,0dB", true, 0.1},
        {"-1,000.5 dB", true, 0.0},
        {"-1.000,5 dB", false, 0.0},
    };
    const WindowLanguage window(QLocale::English);
    for (const Case &k : cases) {
        bool ok = !k.ok;
        const double g = parseDecibelText(QString::fromUtf8(k.text), &ok);
        EXPECT_EQ(ok, k.ok) << k.text;
        EXPECT_NEAR(g, k.gain, 1e-6) << k.text;
    }
}

namespace {

struct GoldenCase
{
    QString name;
    double sampleRate = 0;
    int bins = 0;
    EarCurveSettings settings;
    // Bin index to gain, for the bins whose gain is not 0.5. A bin missing here is expected to be
    // neutral.
    std::map<int, double> notNeutral;
};

// Written by tests/data/ear_curves.py, an independent computation of the curve.
QList<GoldenCase> readGolden()
{
    const QString path = ulmitest::testsSourceDir() + QStringLiteral("/data/ear_curves.txt");
    QFile file(path);
    QList<GoldenCase> cases;
    // A file that cannot be opened gives an empty list, which the count check in the test turns
    // into a failure.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return cases;
    QTextStream in(&file);
    GoldenCase current;
    while (!in.atEnd()) {
        const QStringList f = in.readLine().split(' ', Qt::SkipEmptyParts);
        if (f.isEmpty())
            continue;
        // A case opens with nine fields: the word, a name, the sample rate, the bin count and the
        // five settings. Lines of "bin gain" follow, up to "end".
        if (f[0] == "case" && f.size() == 9) {
            // A fresh object drops the bins gathered for the case before.
            current = GoldenCase();
            current.name = f[1] + "@" + f[2];
            current.sampleRate = f[2].toDouble();
            current.bins = f[3].toInt();
            current.settings = {f[4].toDouble(), f[5].toDouble(), f[6].toDouble(), f[7].toDouble(),
                                f[8].toDouble()};
        } else if (f[0] == "end") {
            // A case counts once its "end" is read, so a file cut short yields fewer cases than
            // the test asks for.
            cases.append(current);
        } else if (f.size() == 2) {
            current.notNeutral[f[0].toInt()] = f[1].toDouble();
        }
    }
    return cases;
}

} // namespace

TEST(EarCurve, MatchesIndependentReference)
{
    const QList<GoldenCase> cases = readGolden();
    ASSERT_EQ(cases.size(), 26);
    for (const GoldenCase &k : cases) {
        SCOPED_TRACE(k.name.toStdString());
        // The bins share the range up to half the sample rate: 1024 bins at 48000 Hz are 23.4375
        // Hz apart.
        const std::vector<double> gains = computeEarCurveGains(k.bins, k.sampleRate / (2.0 * k.bins), k.settings);
        ASSERT_EQ(int(gains.size()), k.bins);
        EXPECT_EQ(gains[0], 0.5);
        int mismatches = 0;
        for (int i = 0; i < k.bins; ++i) {
            auto it = k.notNeutral.find(i);
            const double want = it == k.notNeutral.end() ? 0.5 : it->second;
            // The counter rises for each deviation above 1e-9, but just the first five are
            // printed.
            if (std::fabs(gains[size_t(i)] - want) > 1e-9 && ++mismatches <= 5)
                ADD_FAILURE() << "bin " << i << " gives " << gains[size_t(i)] << ", reference " << want;
        }
        EXPECT_EQ(mismatches, 0);
    }
}

TEST(EarCurve, ShapesOfTheSettings)
{
    const double d = 44100.0 / 2048.0;
    double lo = 0, hi = 0;
    // Centre 2738.6 Hz and edges 2490.7 and 3011.2 Hz; with bins 21.533 Hz apart, 116 to 139 are
    // in the band. The settings below are given in the order frequency, width, slope, amount,
    // boost.
    const double c = frequencyBandEdges(0.5, 0.125, &lo, &hi);
    auto inBand = [&](int i) { return i * d >= lo && i * d <= hi; };

    // Amount 0.5 leaves the band neutral whatever slope and boost; the boost still shows outside.
    auto g = computeEarCurveGains(1024, d, {0.5, 0.125, 0.8, 0.5, 0.7});
    int boosted = 0;
    for (int i = 0; i < 1024; ++i) {
        if (inBand(i))
            EXPECT_EQ(g[size_t(i)], 0.5) << i;
        else if (g[size_t(i)] > 0.5)
            ++boosted;
    }
    EXPECT_GT(boosted, 0);

    // Slope 1, amount 0: a V from 0.5 at the edges towards 0 at the centre.
    g = computeEarCurveGains(1024, d, {0.5, 0.125, 1.0, 0.0, 0.0});
    // 2738.613 / 21.533 = 127.18, so bin 127.
    const int centreBin = int(std::lround(c / d));
    for (int i = 1; i < 1024; ++i) {
        if (!inBand(i)) {
            EXPECT_EQ(g[size_t(i)], 0.5);
            continue;
        }
        EXPECT_LT(g[size_t(i)], 0.5);
        if (i < centreBin) {
            EXPECT_GT(g[size_t(i)], g[size_t(i + 1)]) << i;
        } else if (i > centreBin) {
            EXPECT_LT(g[size_t(i - 1)], g[size_t(i)]) << i;
        }
    }
    // Bin 127 lies at 2734.7 Hz, a little beside the centre, so its gain is asked to be close to 0
    // and not exactly 0.
    EXPECT_LT(g[size_t(centreBin)], 0.02);

    // Frequency 0: every bin below 600 Hz sits at the band centre.
    g = computeEarCurveGains(1024, d, {0.0, 0.125, 1.0, 0.0, 0.0});
    // Bins 1 to 27, the last at 581.4 Hz. They clamp to the foot of the scale, which is the band's
    // centre here.
    for (int i = 1; i * d < 600.0; ++i)
        EXPECT_EQ(g[size_t(i)], 0.0) << i;

    // Degenerate inputs stay neutral instead of producing NaN.
    EXPECT_TRUE(computeEarCurveGains(0, d, {}).empty());
    // The settings used here would cut the band and boost around it with a proper bin width, so
    // 0.5 everywhere shows that the bad width was caught.
    for (double bad : {0.0, -1.0, std::nan("")}) {
        g = computeEarCurveGains(16, bad, {0.5, 0.125, 1.0, 0.0, 1.0});
        for (double v : g)
            EXPECT_EQ(v, 0.5);
    }
}

TEST(EarCurve, TopOfTheScaleHasNoNaN)
{
    // At frequency 1 the right flank has no width; its bins must still be finite.
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        const auto g = computeEarCurveGains(1024, rate / 2048.0, {1.0, 0.3, 1.0, 1.0, 1.0});
        for (double v : g) {
            ASSERT_TRUE(std::isfinite(v));
            EXPECT_GE(v, 0.0);
            EXPECT_LE(v, 1.0);
        }
    }
}
