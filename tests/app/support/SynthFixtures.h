#pragma once

#include <QString>
#include <QStringList>

#include <vector>

class UlmiSynth;

namespace synthtest {

// The 36 tone files the built-in presets name, in their order.
QStringList builtInTones();

// A mono float wave of the given harmonics of base (amplitude per harmonic
// number, index 0 = harmonic 1), written by hand.
bool writeHarmonicTone(const QString &path, double base, const std::vector<double> &amplitudes,
                       double seconds, int rate = 22050);

// A fresh folder under the test's temporary root.
QString freshFolder(const QString &name);

// Every partial amplitude of both output frames: finite and not negative.
bool amplitudesSane(UlmiSynth &synth, QString *why = nullptr);

} // namespace synthtest
