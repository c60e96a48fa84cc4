#pragma once

#include <vector>

// The five settings of one ear, each in 0..1 just as its value stores it.
struct EarCurveSettings
{
    double frequency = 0.5;
    double width = 0.125;
    double slope = 0.0;
    double amount = 0.5;
    double boost = 0.0;
};

// The ear gain curve: the gain of each of binCount bins, bin i standing for
// i * binWidth Hz. 0.5 is neutral, 0 silences a bin, 1 doubles it.
// Each bin gets its final value once, so a tool that copies the result never
// shows a half-computed band. Pure: no tool, no values touched.
std::vector<double> computeEarCurveGains(int binCount, double binWidth, const EarCurveSettings &settings);
