/*
 * Passes one spectrum frame from a producer to readers through a sequence counter. publish moves
 * the counter from even to odd, writes the fields and moves it on to the next even number; read
 * copies the fields between two looks at the counter and accepts the copy only if both agree. The
 * two fences order the relaxed field accesses against those counter steps, so neither side works
 * without the other.
 */
#include "spectral/ZeSpectrumSnapshot.h"

#include <algorithm>

namespace {
// A reader that keeps colliding with publishes gives up for this tick; the
// producer publishes once per cycle, so a few tries nearly always succeed.
constexpr int ReadAttempts = 8;
}

ZeSpectrumSnapshot::ZeSpectrumSnapshot()
{
    for (auto &v : m_data)
        v.store(0.0f, std::memory_order_relaxed);
}

void ZeSpectrumSnapshot::publish(const ZeSpectrum::Partial *partials, int count, double baseFrequency) noexcept
{
    uint32_t s = m_sequence.load(std::memory_order_relaxed);
    // Claims the frame: with 4 stored, one caller moves it to 5 and later to 6, while a rival sees
    // the odd number or loses the exchange and returns.
    if ((s & 1u) || !m_sequence.compare_exchange_strong(s, s + 1u, std::memory_order_relaxed))
        return;
    // Readers that see the odd sequence, or any store below, must retry.
    std::atomic_thread_fence(std::memory_order_release);
    // A null array publishes an empty frame, which still counts as published.
    const int n = partials ? std::clamp(count, 0, Capacity) : 0;
    for (int i = 0; i < n; ++i) {
        m_data[size_t(2 * i)].store(partials[i].amplitude, std::memory_order_relaxed);
        m_data[size_t(2 * i + 1)].store(partials[i].frequency, std::memory_order_relaxed);
    }
    m_count.store(n, std::memory_order_relaxed);
    m_baseFrequency.store(baseFrequency, std::memory_order_relaxed);
    m_sequence.store(s + 2u, std::memory_order_release);
}

void ZeSpectrumSnapshot::publish(const ZeSpectrum &frame) noexcept
{
    publish(frame.partials(), frame.count(), frame.baseFrequency());
}

void ZeSpectrumSnapshot::publish(const ZeSpectrum &frame, double baseFrequency) noexcept
{
    publish(frame.partials(), frame.count(), baseFrequency);
}

bool ZeSpectrumSnapshot::read(ZeSpectrum::Partial *out, int &count, double &baseFrequency) const noexcept
{
    if (!out)
        return false;
    for (int attempt = 0; attempt < ReadAttempts; ++attempt) {
        const uint32_t before = m_sequence.load(std::memory_order_acquire);
        if (before == 0)
            return false;
        if (before & 1u)
            continue;
        const int n = std::clamp(int(m_count.load(std::memory_order_relaxed)), 0, Capacity);
        const double base = m_baseFrequency.load(std::memory_order_relaxed);
        for (int i = 0; i < n; ++i) {
            out[i].amplitude = m_data[size_t(2 * i)].load(std::memory_order_relaxed);
            out[i].frequency = m_data[size_t(2 * i + 1)].load(std::memory_order_relaxed);
        }
        // Keeps the field loads above ahead of the second counter load; otherwise a publish that
        // overlapped the copy could go unnoticed.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (m_sequence.load(std::memory_order_relaxed) == before) {
            count = n;
            baseFrequency = base;
            return true;
        }
    }
    return false;
}
