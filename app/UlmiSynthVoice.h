#pragma once

#include <atomic>
#include <cstdint>

#include "audio/ZeGainRamp.h"

class ZeSpectrum;
class ZeSpectrumPlayer;
class ZeSpectrumSample;

// The synthesiser's own random numbers: 0 .. 32767, one sequence per owner,
// the same on every machine.
class UlmiRandom15
{
public:
    explicit UlmiRandom15(uint32_t seed = 1) : m_state(seed) {}
    int next()
    {
        m_state = m_state * 1103515245u + 12345u;
        return int((m_state >> 16) & 0x7fffu);
    }
    // 0 .. 1, both ends included.
    double unit() { return next() / 32767.0; }

private:
    uint32_t m_state;
};

// One of the synthesiser's four voices: plays a harmonic note whose
// harmonics land on the target frequency, weighted by a sample's analysed
// partials when it has one. Not a node; owned by UlmiSynth.
//
// Threads: render runs on the audio thread. The settings the GUI changes
// are atomics; configure, setSample and the sample player change only while
// the synthesiser's process is locked, and busy keeps render off a voice
// whose sample is being replaced.
class UlmiSynthVoice
{
public:
    static constexpr int MaxHarmonics = 64;
    static constexpr double TopFrequency = 12500.0;

    UlmiSynthVoice(int binCount, double targetFrequency, double sampleRate, uint32_t seed);
    ~UlmiSynthVoice();

    UlmiSynthVoice(const UlmiSynthVoice &) = delete;
    UlmiSynthVoice &operator=(const UlmiSynthVoice &) = delete;

    void configure(int binCount, double targetFrequency, double sampleRate);
    // A new note from this number at the next render.
    void setNote(int note);
    // GUI thread, process locked. Adds a use of the sample for its player;
    // no sample takes the player out and answers it, for the caller to
    // delete once no cycle may still run it (otherwise none).
    ZeSpectrumPlayer *setSample(ZeSpectrumSample *sample, double speed, double loopStart, double loopEnd);
    // Adds this block's partials into the spectrum.
    void render(ZeSpectrum *spectrum, int frames);

    std::atomic<double> volume{0.5};
    std::atomic<double> speed{0.5};
    std::atomic<double> modulationAmount{0.5};
    std::atomic<double> modulationSpeed{0.0625};
    std::atomic<double> boost{0.0};

    // State, for tests and views.
    double fundamental() const { return m_fundamental; }
    int partialCount() const { return m_partialCount; }
    int noteNumber() const { return m_noteNumber.load(); }
    int sounding() const { return m_sounding; }
    double targetFrequency() const { return m_targetFrequency; }
    const float *gains() const { return m_gains; }
    const int *bins() const { return m_bins; }
    ZeSpectrumPlayer *player() const { return m_player.load(); }
    double envelope() const { return m_envelope; }
    int noteDuration() const { return m_noteDuration; }

    // A new note right now from the given note number (tests and retrigger).
    void retrigger();

private:
    double m_targetFrequency = 4000.0;
    double m_binWidth = 0.0;
    double m_sampleRate = 48000.0;
    double m_fundamental = 110.0;
    double m_modulationPhase = 0.0;
    double m_inverseBinWidth = 0.0;
    double m_envelope = 1.0;
    double m_envelopeDecay = 0.0;
    ZeGainRamp m_appliedVolume; // the volume as render applies it
    float m_gains[MaxHarmonics] = {};
    // Swapped by the GUI thread; a cycle the lock gave up on takes it once.
    std::atomic<ZeSpectrumPlayer *> m_player{nullptr};
    int m_bins[MaxHarmonics] = {};
    int m_binCount = 0;
    int m_partialCount = 0;
    int m_elapsed = 0;
    int m_noteDuration = 0;
    int m_sounding = 0; // the note number of the chord tone that sounds
    std::atomic<int> m_noteNumber{50};
    std::atomic<bool> m_newNote{false};
    std::atomic<bool> m_busy{false};
    UlmiRandom15 m_random;
};
