#pragma once

#include <QString>

// The one logarithmic frequency scale of the application: every frequency the
// user sets is a normalised value 0..1 between 600 Hz and 12500 Hz.
namespace TinnitusScale {
constexpr double LowestFrequency = 600.0;
constexpr double HighestFrequency = 12500.0;
// log10(12500) - log10(600)
double span();
}

// 600 * 10^(span * x), clamped to 600..12500.
double normalizedToFrequency(double x);
// Inverse of normalizedToFrequency; the frequency is clamped first.
double frequencyToNormalized(double hz);
// Returns the centre in Hz; on the normalised scale the band reaches width / 4
// below and above x. A width of exactly 0.025 collapses both edges onto the centre.
double frequencyBandEdges(double x, double width, double *lower, double *upper);

// "4000 Hz" -> normalised value of that frequency, the figure read as the
// window's language writes it (QGuiValue::numberFromText); one outside
// 600..12500 gives the nearer end of the scale; unreadable gives 0, ok false.
double parseFrequencyText(const QString &text, bool *ok = nullptr);
// "-6 dB" -> linear gain, at most 1 ("-inf" is 0); unreadable gives 0.
double parseDecibelText(const QString &text, bool *ok = nullptr);
