/*
 * Holds one spectral frame: an owned array of amplitude and frequency pairs, its count, a frame
 * time and a base frequency. Copies duplicate the array, while moves, adopt() and swapArray() hand
 * over the pointer. The other operations blend two frames, scale one, or sort partials onto the
 * harmonics of a target's base frequency. Methods that replace the array set the count with it, so
 * that an absent array goes with a count of 0.
 */
#include "spectral/ZeSpectrum.h"

#include <cmath>
#include <cstring>
#include <new>
#include <utility>

ZeSpectrum::ZeSpectrum() = default;

ZeSpectrum::ZeSpectrum(int count, double frameTime, double baseFrequency)
    : m_frameTime(frameTime), m_baseFrequency(baseFrequency)
{
    m_partials = allocatePartials(count);
    m_count = m_partials ? count : 0;
}

ZeSpectrum::ZeSpectrum(const ZeSpectrum &other)
{
    copy(other);
    // Set after copy(), which may go through clear() and lower the flag when the counts differ.
    m_changed = other.m_changed;
}

ZeSpectrum::ZeSpectrum(ZeSpectrum &&other) noexcept
    : m_frameTime(other.m_frameTime), m_baseFrequency(other.m_baseFrequency),
      m_partials(other.m_partials), m_count(other.m_count), m_changed(other.m_changed)
{
    // The source must let go of the array, or both destructors would delete it.
    other.m_partials = nullptr;
    other.m_count = 0;
}

ZeSpectrum &ZeSpectrum::operator=(const ZeSpectrum &other)
{
    if (this != &other) {
        copy(other);
        m_changed = other.m_changed;
    }
    return *this;
}

ZeSpectrum &ZeSpectrum::operator=(ZeSpectrum &&other) noexcept
{
    if (this != &other) {
        // The old array goes first, since the next lines overwrite the only pointer to it.
        freeArray();
        m_frameTime = other.m_frameTime;
        m_baseFrequency = other.m_baseFrequency;
        m_partials = other.m_partials;
        m_count = other.m_count;
        m_changed = other.m_changed;
        other.m_partials = nullptr;
        other.m_count = 0;
    }
    return *this;
}

ZeSpectrum::~ZeSpectrum()
{
    m_count = 0;
    freeArray();
    m_changed = false;
}

ZeSpectrum::Partial *ZeSpectrum::allocatePartials(int count)
{
    if (count <= 0)
        return nullptr;
    // The parentheses zero every partial, so a new frame starts silent.
    return new Partial[static_cast<size_t>(count)]();
}

void ZeSpectrum::freePartials(Partial *array)
{
    delete[] array;
}

void ZeSpectrum::freeArray()
{
    freePartials(m_partials);
    m_partials = nullptr;
}

// Takes over size, frame time and base frequency but no partials. With equal counts the old
// partials stay in place; otherwise the new array is zeroed.
void ZeSpectrum::copyFormat(const ZeSpectrum &other)
{
    const int n = other.count();
    if (n != m_count) {
        clear();
        m_partials = allocatePartials(n);
        m_count = m_partials ? n : 0;
    }
    m_frameTime = other.frameTime();
    m_baseFrequency = other.baseFrequency();
}

void ZeSpectrum::clear()
{
    m_count = 0;
    freeArray();
    m_changed = false;
}

ZeSpectrum::Partial *ZeSpectrum::partialAt(int i) const
{
    if (!m_partials || i < 0 || i >= m_count)
        return nullptr;
    return m_partials + i;
}

// Takes ownership of the array, which must come from new[] because freePartials() uses delete[].
// The base frequency and the changed flag stay as they were.
void ZeSpectrum::adopt(Partial *array, int count, double frameTime)
{
    // Callers are meant to adopt into empty frames; one that does not must
    // not leak the old array.
    if (array != m_partials)
        freeArray();
    // The array is owned even when the count is unusable, so it is freed here. If it was already
    // this frame's own array, the step above left it alone and it is deleted just once.
    if (count <= 0) {
        freePartials(array);
        array = nullptr;
        count = 0;
    }
    m_partials = array;
    m_count = array ? count : 0;
    m_frameTime = frameTime;
}

// An unchanged size keeps the partials; any other size drops them for a zeroed array, carrying
// nothing over.
void ZeSpectrum::resize(int n)
{
    if (m_partials && n == m_count)
        return;
    freeArray();
    m_partials = allocatePartials(n);
    m_count = m_partials ? n : 0;
}

// Frame time, base frequency and changed flag stay with their own frames; just the array and its
// count trade places.
void ZeSpectrum::swapArray(ZeSpectrum &other)
{
    std::swap(m_partials, other.m_partials);
    std::swap(m_count, other.m_count);
}

void ZeSpectrum::zero()
{
    if (m_partials)
        std::memset(static_cast<void *>(m_partials), 0, sizeof(Partial) * static_cast<size_t>(m_count));
}

void ZeSpectrum::copy(const ZeSpectrum &other)
{
    if (&other == this)
        return;
    copyFormat(other);
    const Partial *src = other.partials();
    // copyFormat() has made the counts equal, so m_count fits both arrays.
    if (m_partials && src)
        std::memcpy(static_cast<void *>(m_partials), src, sizeof(Partial) * static_cast<size_t>(m_count));
}

// Blends a into b by weight x, slot by slot. All three frames need the same count, and a refusal
// leaves this one untouched. Either source may be this frame, since a slot is read in full before
// it is written.
bool ZeSpectrum::interpolate(const ZeSpectrum *a, const ZeSpectrum *b, double x)
{
    if (m_count == 0 || !m_partials || !a || !b || a->count() != m_count || b->count() != m_count)
        return false;
    const Partial *pa = a->partials();
    const Partial *pb = b->partials();
    if (!pa || !pb)
        return false;
    // The sign is dropped and whole parts are removed: -0.25 and 2.25 both weigh b by 0.25, and
    // exactly 1.0 folds to 0, which gives a.
    double t = std::fabs(x);
    if (t >= 1.0)
        t = t - std::trunc(t);
    const double s = 1.0 - t;
    for (int i = 0; i < m_count; ++i) {
        const double amp = double(pa[i].amplitude) * s + double(pb[i].amplitude) * t;
        const double freq = double(pa[i].frequency) * s + double(pb[i].frequency) * t;
        m_partials[i].amplitude = float(amp);
        m_partials[i].frequency = float(freq);
    }
    return true;
}

void ZeSpectrum::scale(double amplitudeFactor, double frequencyFactor)
{
    if (!m_partials)
        return;
    const bool ampOne = amplitudeFactor == 1.0;
    const bool freqOne = frequencyFactor == 1.0;
    if (ampOne && freqOne)
        return;
    if (freqOne) {
        for (int i = 0; i < m_count; ++i)
            m_partials[i].amplitude = float(double(m_partials[i].amplitude) * amplitudeFactor);
    } else if (ampOne) {
        for (int i = 0; i < m_count; ++i)
            m_partials[i].frequency = float(double(m_partials[i].frequency) * frequencyFactor);
    } else {
        for (int i = 0; i < m_count; ++i) {
            m_partials[i].amplitude = float(double(m_partials[i].amplitude) * amplitudeFactor);
            m_partials[i].frequency = float(double(m_partials[i].frequency) * frequencyFactor);
        }
    }
    // The base frequency follows the partials, so their ratios to it hold. A frame without an
    // array returned earlier and keeps its base.
    m_baseFrequency *= frequencyFactor;
}

// Keeps the loudest partial near each harmonic of the target's base frequency and returns how many
// slots were filled. The target must be another frame, as its slots are reset before this one's
// partials are read.
int ZeSpectrum::harmonize(ZeSpectrum *target, double minAmplitude, double tolerance) const
{
    if (!target || !m_partials || m_count <= 0)
        return 0;
    const double c = target->baseFrequency();
    Partial *slots = target->partials();
    const int slotCount = target->count();
    // Written as a negation so that a NaN base frequency is refused too.
    if (!(c > 0.0) || !slots || slotCount <= 0)
        return 0;

    for (int j = 0; j < slotCount; ++j) {
        slots[j].amplitude = 0.0f;
        slots[j].frequency = float(double(j + 1) * c);
    }

    // Tolerance is a fraction of the harmonic spacing. With base 100 and tolerance 0.1, the window
    // around harmonic 2 is 190 to 210: 205 passes, while 215 also rounds to 2 but is dropped.
    const double d = c * tolerance;
    for (int i = 0; i < m_count; ++i) {
        const double e = m_partials[i].amplitude;
        const double f = m_partials[i].frequency;
        if (e < minAmplitude)
            continue;
        // Nearest harmonic number; range-checked in double so a wild
        // frequency cannot overflow the conversion.
        const double hd = std::trunc((f + 0.499999 * c) / c);
        // A NaN fails both comparisons and is skipped; the upper bound keeps the index inside the
        // target.
        if (!(hd > 0.0 && hd < double(slotCount)))
            continue;
        const int h = int(hd);
        const double centre = double(h) * c;
        if (f < centre - d || f > centre + d)
            continue;
        // On equal amplitudes the earlier partial stays.
        if (e > slots[h].amplitude) {
            slots[h].amplitude = float(e);
            slots[h].frequency = float(f);
        }
    }

    int filled = 0;
    for (int j = 0; j < slotCount; ++j) {
        // A slot needs both values positive to count; the rest are silenced but keep their
        // frequency.
        if (slots[j].amplitude > 0.0f && slots[j].frequency > 0.0f)
            ++filled;
        else
            slots[j].amplitude = 0.0f;
    }
    return filled;
}
