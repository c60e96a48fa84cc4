/*
 * Prepares input for the synthesiser's tests and checks what comes out of it. Tests clear a folder
 * under their temporary root, fill it with short computed waves, and compare presets against the
 * list of built-in tone names. Clearing has to come first, as it takes everything in the folder
 * with it.
 */
#include "app/support/SynthFixtures.h"

#include <QDir>

#include <cmath>

#include "app/UlmiSynth.h"
#include "spectral/ZeSpectrum.h"
#include "spectral/support/SampleFiles.h"
#include "support/test_env.h"

namespace synthtest {

QStringList builtInTones()
{
    return {"Accordion.wav",    "Alto_Sax.wav",        "Bassoon.wav",        "Bells.wav",
            "Brass.wav",        "Bright_Pad.wav",      "Charang.wav",        "Church_Organ.wav",
            "Clarinet.wav",     "Clavinet.wav",        "Distorted_Guitar.wav", "Electric_Guitar.wav",
            "Electric_Organ.wav", "Electric_Piano.wav", "Female_Choir.wav",   "Fiddle.wav",
            "French_Horn.wav",  "Grand_Piano.wav",     "Hard_Synth.wav",     "Harpsichord.wav",
            "Lead_Synth.wav",   "Male_Choir.wav",      "Panpipes.wav",       "Shakuhachi.wav",
            "Shanai.wav",       "Sitar.wav",           "Soft_Pad.wav",       "Square_Synth.wav",
            "Steel_Guitar.wav", "Strings.wav",         "Sync_Pad.wav",       "Synth_Brass.wav",
            "Trombones.wav",    "Trumpets.wav",        "Tuba.wav",           "Vibraphone.wav"};
}

bool writeHarmonicTone(const QString &path, double base, const std::vector<double> &amplitudes, double seconds,
                       int rate)
{
    const double twoPi = 6.283185307179586;
    // The length is cut to whole samples: 0.3 s at 22050 Hz gives 6615.
    return samplefiles::writeFloatWave(path, rate, 1, int64_t(seconds * rate), [&](int64_t n, int) {
        double v = 0.0;
        // Amplitudes {0.5, 0.25} over a base of 220 Hz give 220 Hz at 0.5 and 440 Hz at 0.25. The
        // phase is worked out from n for each sample, so no rounding error builds up.
        for (size_t k = 0; k < amplitudes.size(); ++k)
            v += amplitudes[k] * std::sin(twoPi * base * double(k + 1) * double(n) / rate);
        return float(v);
    });
}

QString freshFolder(const QString &name)
{
    const QString path = ulmitest::tempRoot() + QStringLiteral("/") + name;
    // A second call with the same name deletes what the first caller put there.
    QDir(path).removeRecursively();
    QDir().mkpath(path);
    return path;
}

bool amplitudesSane(UlmiSynth &synth, QString *why)
{
    for (int c = 0; c < 2; ++c) {
        const ZeSpectrum *s = synth.outputSpectrum(c, 0);
        for (int j = 0; j < s->count(); ++j) {
            const float a = s->partials()[j].amplitude;
            // A NaN fails no comparison with 0, so it needs the isfinite test. The first bad
            // partial ends the search and is the one described in why, which stays untouched on
            // success.
            if (!std::isfinite(a) || a < 0.0f) {
                if (why)
                    *why = QStringLiteral("channel %1 bin %2 amplitude %3").arg(c).arg(j).arg(a);
                return false;
            }
        }
    }
    return true;
}

} // namespace synthtest
