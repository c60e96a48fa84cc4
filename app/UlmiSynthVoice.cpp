/*
 * Turns one note into spectral partials, block by block, so that one of its harmonics falls on the
 * target frequency. render applies the volume, calls retrigger when the note has run out or a new
 * one is flagged, then works out a gain per harmonic and adds the results into the spectrum.
 * retrigger picks the pitch and fills the bin table that render reads until the next note.
 * configure, setNote and setSample raise m_newNote and so leave that recalculation to the next
 * render.
 */
#include "app/UlmiSynthVoice.h"

#include <algorithm>
#include <cmath>

#include "core/QGuiValue.h"
#include "core/ZeUtilities.h"
#include "spectral/ZeSpectrum.h"
#include "spectral/ZeSpectrumPlayer.h"
#include "spectral/ZeSpectrumSample.h"

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr int kChordSteps[4] = {0, 4, 7, 10};
// render divides by the harmonic count, so with 32 harmonics this cancels out, and with 16 a
// sample's amplitudes come out doubled.
constexpr float kSampleGain = 32.0f;
} // namespace

UlmiSynthVoice::UlmiSynthVoice(int binCount, double targetFrequency, double sampleRate, uint32_t seed)
    : m_random(seed)
{
    configure(binCount, targetFrequency, sampleRate);
}

UlmiSynthVoice::~UlmiSynthVoice()
{
    delete m_player;
}

void UlmiSynthVoice::configure(int binCount, double targetFrequency, double sampleRate)
{
    m_binCount = std::max(binCount, 1);
    m_targetFrequency = std::isfinite(targetFrequency) && targetFrequency > 0.0 ? targetFrequency : 4000.0;
    m_sampleRate = std::isfinite(sampleRate) && sampleRate > 0.0 ? sampleRate : 48000.0;
    // The bins share the range up to half the sample rate: 1024 bins at 48000 Hz are 23.4375 Hz
    // wide each.
    m_binWidth = m_sampleRate / (2.0 * m_binCount);
    m_inverseBinWidth = 1.0 / m_binWidth;
    m_newNote.store(true);
}

void UlmiSynthVoice::setNote(int note)
{
    m_noteNumber.store(note);
    m_newNote.store(true);
}

ZeSpectrumPlayer *UlmiSynthVoice::setSample(ZeSpectrumSample *sample, double playSpeed, double loopStart,
                                            double loopEnd)
{
    m_busy.store(true);
    ZeSpectrumPlayer *unused = nullptr;
    if (!sample) {
        unused = m_player;
        m_player = nullptr;
    } else {
        sample->addRef();
        if (!m_player)
            m_player = new ZeSpectrumPlayer(sample, 220.0);
        else
            m_player.load()->setSample(sample);
        auto set = [this](int id, double v) {
            if (QGuiValue *value = m_player.load()->valueById(id))
                value->setValue(v);
        };
        set(ZeSpectrumPlayer::SpeedId, playSpeed);
        set(ZeSpectrumPlayer::LoopStartId, loopStart);
        set(ZeSpectrumPlayer::LoopEndId, loopEnd);
        set(ZeSpectrumPlayer::SpeedEnabledId, playSpeed != 0.75 ? 1.0 : 0.0);
        set(ZeSpectrumPlayer::LoopActiveId, loopStart != 0.0 || loopEnd != 1.0 ? 1.0 : 0.0);
    }
    // Raised before busy is cleared, so the first render that gets past the busy test starts a
    // note with the new sample.
    m_newNote.store(true);
    m_busy.store(false);
    return unused;
}

void UlmiSynthVoice::retrigger()
{
    // Zero first: the early returns below then leave a silent voice with its player stopped, while
    // the duration already set makes render try again later.
    m_partialCount = 0;
    ZeSpectrumPlayer *const player = m_player.load();
    if (player)
        player->stop();

    // Seconds the note lasts, at random, and shorter at higher speed. With speed 0.5 and a draw of
    // 0.6 it is 3 s, or 144000 frames at 48000 Hz; anything under 1 s is drawn again between 0.5
    // and 1 s.
    double x = (1.0 - std::clamp(speed.load(), 0.0, 1.0)) * 10.0 * m_random.unit();
    if (x < 1.0)
        x = 0.5 + 0.5 * m_random.unit();
    x = std::min(x, 10.0);
    const double duration = m_sampleRate * x;
    m_envelope = 1.0;
    // Over the full duration the envelope falls from 1 to about 0.25.
    m_envelopeDecay = 0.75 / duration;
    m_noteDuration = int(duration);

    int n = m_noteNumber.load() + kChordSteps[(m_random.next() >> 2) & 3];
    const double target = m_targetFrequency;
    // Halved as a note number until it lies below the target.
    while (noteFrequency(n) >= target) {
        n /= 2;
        if (n < 36)
            return;
    }
    const double noteHz = noteFrequency(n);
    if (!(noteHz > 0.0)) // outside the note table
        return;
    m_sounding = n;
    // The fundamental is shifted so that its harmonic h meets the target: a 220 Hz note under 4000
    // Hz gives h = 18 and a fundamental of 222.2 Hz, whose 18th harmonic is 4000 Hz.
    const int h = std::max(1, int(target / noteHz));
    m_fundamental = target / h;

    const int maximum = std::min(MaxHarmonics, int(TopFrequency / m_fundamental + 0.4999));
    for (int k = 0; k < maximum; ++k) {
        const double f = m_fundamental * (k + 1);
        if (!(f < TopFrequency))
            break;
        int j = int(f * m_inverseBinWidth + 0.49999999);
        if (j >= m_binCount)
            break;
        if (f < j * m_binWidth - m_binWidth / 2.0)
            --j;
        else if (f > j * m_binWidth + m_binWidth / 2.0)
            ++j;
        m_bins[k] = std::clamp(j, 0, m_binCount - 1);
        ++m_partialCount;
    }
    if (player)
        player->restart();
}

void UlmiSynthVoice::render(ZeSpectrum *spectrum, int frames)
{
    if (m_busy.load() || !spectrum)
        return;
    // Taken once: a change the lock could not hold off may drop it meanwhile.
    ZeSpectrumPlayer *const player = m_player.load();
    // A volume change reaches the voice over about 20 ms, block by block.
    m_appliedVolume.follow(std::max(volume.load(), 0.0), ZeGainRamp::framesFor(m_sampleRate));
    const double level = m_appliedVolume.advance(frames);
    m_elapsed += frames;
    if (m_elapsed >= m_noteDuration || m_newNote.exchange(false)) {
        // The exchange is skipped when the duration has run out, so the flag is cleared here too;
        // left up, it would start a second note in the next block.
        m_newNote.store(false);
        retrigger();
        m_elapsed = 0;
    }
    const int count = m_partialCount;
    if (count == 0)
        return;

    if (player) {
        player->process();
        const ZeSpectrum *frame = player->currentSpectrum(0);
        if (frame && frame->partials()) {
            // Harmonic k + 1 of the note takes the sample's harmonic k + 1,
            // which its analysis keeps in partial k + 1 (partial 0 is DC).
            const ZeSpectrum::Partial *p = frame->partials();
            const int available = frame->count();
            double sum = 0.0;
            for (int k = 0; k < count; ++k) {
                const int source = k + 1;
                float a = source < available ? p[source].amplitude : 0.0f;
                if (!(a > 0.0f) || !std::isfinite(a))
                    a = 0.0f; // a damaged sample file: no negative or endless gains
                m_gains[k] = a;
                sum += a;
            }
            // A normalised frame adds up to at most 1; more than that comes
            // from a file that was not, and would play far too loud.
            const float norm = sum > 1.0 ? float(1.0 / sum) : 1.0f;
            for (int k = 0; k < count; ++k)
                m_gains[k] *= norm * kSampleGain;
        } else {
            // No frame this block (no frames at all, or the sample is
            // changing hands): the harmonics are silent rather than guessed.
            std::fill(m_gains, m_gains + count, 0.0f);
        }
    }

    const float m = float(std::clamp(modulationAmount.load(), 0.0, 1.0));
    if (m > 0.0f) {
        const double rate = std::max(modulationSpeed.load() * 3.0, 0.0001);
        // The phase stays within 0 to pi, where the sine is not negative, so the modulation factor
        // swings between 1 - m and 1. At modulationSpeed 0.5 the rate is 1.5, and the phase wraps
        // 1.5 times a second.
        m_modulationPhase = std::fmod(frames / m_sampleRate * rate * kPi + m_modulationPhase, kPi);
        double p = m_modulationPhase;
        double step = 7.33 / m_binCount;
        for (int k = 0; k < count; ++k) {
            float g = (1.0f - m) + std::sin(float(p)) * m;
            if (player)
                g *= m_gains[k];
            m_gains[k] = g;
            p = std::fmod(p + step, kPi);
            step += kPi / 4.0;
        }
    } else if (!player) {
        std::fill(m_gains, m_gains + count, 1.0f);
    }

    const double a = level * m_envelope / count;
    // Without a sample the weight w falls evenly from 1 towards 0.5 at the highest harmonic; with
    // one it stays at 1.
    const double fall = player ? 0.0 : 0.5 / count;
    double w = 1.0;

    const double boostAmount = std::clamp(boost.load(), 0.0, 1.0);
    int c = 0;
    int lo = 0;
    int hi = -1;
    double boostStep = 0.0;
    double raise = 0.0;
    if (boostAmount > 0.0) {
        c = int(m_inverseBinWidth * m_targetFrequency + 0.499999);
        const int b800 = int(m_inverseBinWidth * 800.0 + 0.499999);
        // Half the width of the boosted range, in bins. With 1024 bins at 48000 Hz, a 4000 Hz
        // target and boost 0.5, c is 171, b800 is 34 and half is 61, so the range is bins 110 to
        // 232.
        const int half = int((m_binCount - b800) * boostAmount * 0.125);
        lo = std::max(c - half, b800);
        hi = std::min(c + half, m_binCount - 1);
        if (lo < hi) {
            boostStep = boostAmount * 256.0 / (hi - lo);
            raise = boostStep;
        } else {
            hi = -1;
        }
    }

    ZeSpectrum::Partial *out = spectrum->partials();
    const int outCount = spectrum->count();
    for (int k = 0; k < count; ++k) {
        const double f = m_fundamental * (k + 1);
        if (!(f < TopFrequency))
            break;
        const int j = m_bins[k];
        // The bins were limited to m_binCount, but the spectrum handed in may hold fewer partials.
        if (j < 0 || j >= outCount)
            continue;
        double v = w * a * m_gains[k];
        if (j >= lo && j <= hi) {
            v *= raise + 1.0;
            // The raise climbs towards the target's bin and falls after it,
            // but never below none at all: a negative raise would invert
            // and amplify the partial.
            if (j < c)
                raise += boostStep;
            else
                raise = std::max(raise - boostStep, 0.0);
        }
        // Harmonics and voices may share a bin: amplitudes add up, while the last one written sets
        // the frequency.
        out[j].frequency = float(f);
        out[j].amplitude += float(std::max(v, 0.0));
        w -= fall;
    }

    if (!player)
        m_envelope = std::max(m_envelope - frames * m_envelopeDecay, 0.0);
}
