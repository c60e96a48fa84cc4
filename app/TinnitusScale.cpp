/*
 * Converts between hertz and a 0..1 position on a logarithmic scale, and turns typed text into
 * such a position or a linear gain. Equal steps in position are equal frequency ratios, so 0.5 is
 * about 2739 Hz, the geometric mean of the two ends.
 */
#include "app/TinnitusScale.h"

#include "core/QGuiValue.h"

#include <algorithm>
#include <cmath>

namespace TinnitusScale {
double span()
{
    static const double s = std::log10(HighestFrequency) - std::log10(LowestFrequency);
    return s;
}
}

using namespace TinnitusScale;

namespace {
double clampFrequency(double hz)
{
    return std::clamp(hz, LowestFrequency, HighestFrequency);
}
}

double normalizedToFrequency(double x)
{
    return clampFrequency(LowestFrequency * std::pow(10.0, span() * x));
}

double frequencyToNormalized(double hz)
{
    // Clamping first keeps zero and negative input out of log10.
    const double f = clampFrequency(hz);
    const double x = (1.0 / span()) * (std::log10(f) - std::log10(LowestFrequency));
    return std::clamp(x, 0.0, 1.0);
}

double frequencyBandEdges(double x, double width, double *lower, double *upper)
{
    const double centre = normalizedToFrequency(x);
    double lo = centre;
    double hi = centre;
    // Each edge is clamped on its own, so near an end of the scale the band is lopsided around x.
    if (width != 0.025) {
        lo = clampFrequency(LowestFrequency * std::pow(10.0, span() * (x - width / 4.0)));
        hi = clampFrequency(LowestFrequency * std::pow(10.0, span() * (x + width / 4.0)));
    }
    if (lower)
        *lower = lo;
    if (upper)
        *upper = hi;
    return centre;
}

double parseFrequencyText(const QString &text, bool *ok)
{
    bool read = false;
    // Not a number, NaN and infinity do not read.
    const double hz = QGuiValue::numberFromText(QGuiValue::withoutUnit(text, QStringLiteral("Hz")), &read);
    // Text for 600 Hz also returns 0.0, so only ok tells it from unreadable text.
    if (ok)
        *ok = read;
    // A frequency outside the scale is its nearest end.
    return read ? frequencyToNormalized(clampFrequency(hz)) : 0.0;
}

double parseDecibelText(const QString &text, bool *ok)
{
    bool read = false;
    const double db = QGuiValue::decibelsFromText(text, &read);
    if (ok)
        *ok = read;
    if (!read)
        return 0.0;
    // -6 dB gives about 0.501; +6 dB would give 1.995 and is cut to 1.
    return std::min(std::pow(10.0, db / 20.0), 1.0);
}
