#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "spectral/ZeSpectrum.h"

// The last complete frame of a producer, for displays on the GUI thread.
// The producer publishes at the end of its cycle without locking or
// allocating; a reader copies the latest complete frame and never sees one
// half rewritten. It is a sequence lock: the sequence is odd while a
// publish runs, and a read that saw it change is retried. Every field is
// an atomic, so a torn read is detected instead of being undefined.
// Shared by pointer (std::shared_ptr) so a display may outlive its source.
class ZeSpectrumSnapshot
{
public:
    static constexpr int Capacity = 2050;

    ZeSpectrumSnapshot();
    ZeSpectrumSnapshot(const ZeSpectrumSnapshot &) = delete;
    ZeSpectrumSnapshot &operator=(const ZeSpectrumSnapshot &) = delete;

    // Any thread; wait-free. Partials beyond the capacity are left out. A
    // publish that finds another one running is skipped (the newer frame
    // comes next cycle), so concurrent producers cannot corrupt it.
    void publish(const ZeSpectrum::Partial *partials, int count, double baseFrequency) noexcept;
    void publish(const ZeSpectrum &frame) noexcept;
    void publish(const ZeSpectrum &frame, double baseFrequency) noexcept;

    // Copies the latest complete frame into out (room for Capacity
    // partials). False when nothing was published yet or every attempt met
    // a publish in progress; out may then hold a mix and must not be used.
    bool read(ZeSpectrum::Partial *out, int &count, double &baseFrequency) const noexcept;

    // Even; grows by 2 with every completed publish (0: none yet).
    uint32_t sequence() const noexcept { return m_sequence.load(std::memory_order_acquire) & ~1u; }

private:
    std::atomic<uint32_t> m_sequence{0};
    std::atomic<int32_t> m_count{0};
    std::atomic<double> m_baseFrequency{0.0};
    std::array<std::atomic<float>, 2 * Capacity> m_data;
};
