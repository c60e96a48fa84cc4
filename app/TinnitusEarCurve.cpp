#include "app/TinnitusEarCurve.h"

#include <algorithm>
#include <cmath>

#include "app/TinnitusScale.h"

std::vector<double> computeEarCurveGains(int binCount, double binWidth, const EarCurveSettings &s)
{
    if (binCount <= 0)
        return {};
    std::vector<double> gains(static_cast<size_t>(binCount), 0.5);
    const double d = binWidth;
    // Without a usable bin width there is nothing to place: stay neutral.
    if (!(d > 0.0) || !std::isfinite(d))
        return gains;

    double lo = 0.0;
    double hi = 0.0;
    const double c = frequencyBandEdges(s.frequency, s.width, &lo, &hi);

    // When the whole band fits inside one bin, only the bin closest to the
    // centre is shaped.
    if (d > hi - lo) {
        const double g = std::max(1.0, std::trunc(c / d + 0.49999999));
        lo = (g - 1.0) * d + 1.0;
        hi = (g + 1.0) * d - 1.0;
    }

    // A flank without width keeps factor 0 (at the top of the scale the
    // right flank is empty and its bins sit exactly on the centre).
    double leftFactor = 0.0;
    double rightFactor = 0.0;
    if (lo < c)
        leftFactor = s.slope / (c - lo);
    if (c < hi)
        rightFactor = s.slope / (hi - c);

    bool hasBoost = false;
    double boostLo = 0.0;
    double boostHi = 0.0;
    double boostPeak = 0.0;
    double boostFactor = 0.0;
    if (s.boost > 0.0) {
        frequencyBandEdges(s.frequency, s.boost * 0.25, &boostLo, &boostHi);
        if (!(d > boostHi - boostLo)) {
            hasBoost = true;
            boostPeak = normalizedToFrequency(
                (frequencyToNormalized(boostLo) + frequencyToNormalized(boostHi)) / 2.0);
            boostFactor = 1.0 / (boostPeak - boostLo);
        }
    }

    const double a = s.amount;
    for (int i = 1; i < binCount; ++i) {
        const double f = std::clamp(i * d, TinnitusScale::LowestFrequency, TinnitusScale::HighestFrequency);
        double v = 0.5;
        if (hasBoost && boostLo <= f && f <= boostHi)
            v = std::clamp((1.0 - std::fabs(f - boostPeak) * boostFactor) * 0.66 + 0.5, 0.5, 1.0);
        if (lo <= f && f <= hi) {
            double depth = f < c ? 0.5 * (c - f) * leftFactor : 0.5 * (f - c) * rightFactor;
            depth = std::clamp(depth, 0.0, 0.5);
            if (a < 0.5)
                v = 0.5 - (1.0 - 2.0 * a) * (0.5 - depth);
            else
                v = 0.5 + 2.0 * (a - 0.5) * (0.5 - depth);
        }
        gains[static_cast<size_t>(i)] = v;
    }
    return gains;
}
