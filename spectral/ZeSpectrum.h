#pragma once

#include <cstdint>

// One frame of partials: the unit every spectral node produces and consumes.
// In a phase-vocoder frame the index is the FFT bin; in a harmonic frame
// index i carries harmonic number i + 1. A frame owns its array; consumers copy what they
// keep. Nothing here is locked and nothing allocates unless the count changes.
class ZeSpectrum
{
public:
    // Sample files store these records as they are and the oscillator pool
    // keeps one per voice, so the layout stays exactly two floats.
    struct Partial
    {
        float amplitude; // linear; 1.0 is a sinusoid of peak 1.0, 0 a silent slot
        float frequency; // Hz
    };

    ZeSpectrum();
    ZeSpectrum(int count, double frameTime, double baseFrequency);
    ZeSpectrum(const ZeSpectrum &other);
    ZeSpectrum(ZeSpectrum &&other) noexcept;
    ZeSpectrum &operator=(const ZeSpectrum &other);
    ZeSpectrum &operator=(ZeSpectrum &&other) noexcept;
    virtual ~ZeSpectrum();

    // Zero-filled array for adopt(); nullptr for a count of 0 or less.
    static Partial *allocatePartials(int count);
    static void freePartials(Partial *array);

    virtual void copyFormat(const ZeSpectrum &other);
    virtual double frameTime() const { return m_frameTime; }
    virtual void setFrameTime(double t) { m_frameTime = t; }
    virtual void clear();
    virtual int count() const { return m_count; }
    virtual Partial *partials() const { return m_partials; }
    virtual Partial *partialAt(int i) const;
    // Takes ownership of an array from allocatePartials(); frees the array
    // the frame held before.
    virtual void adopt(Partial *array, int count, double frameTime);
    virtual void resize(int n);
    // Trades arrays (and counts) with other; times, base and mark stay.
    // Neither allocates nor frees: an array sized beforehand goes in, and
    // the old one comes out to be freed where that is safe.
    void swapArray(ZeSpectrum &other);
    virtual void zero();
    virtual void copy(const ZeSpectrum &other);
    virtual bool hasBaseFrequency() const { return m_baseFrequency != 0.0; }
    virtual double baseFrequency() const { return m_baseFrequency; }
    virtual void setBaseFrequency(double f) { m_baseFrequency = f; }
    // Blends a and b by the fraction of |x|; false when the counts differ.
    virtual bool interpolate(const ZeSpectrum *a, const ZeSpectrum *b, double x);
    virtual void scale(double amplitudeFactor, double frequencyFactor);
    // Maps the partials onto the harmonic slots of target (slot h holds
    // harmonic h); returns the number of filled slots.
    virtual int harmonize(ZeSpectrum *target, double minAmplitude, double tolerance) const;

    // Discontinuity mark: set by producers, cleared by the pool renderer.
    bool changed() const { return m_changed; }
    void setChanged(bool c) { m_changed = c; }

private:
    void freeArray();

    double m_frameTime = 0.0;
    double m_baseFrequency = 0.0;
    Partial *m_partials = nullptr;
    int32_t m_count = 0;
    bool m_changed = false;
};

static_assert(sizeof(ZeSpectrum::Partial) == 8, "partial record must stay 8 bytes");
