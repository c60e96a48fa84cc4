/*
 * Times each buffer between begin and end, sums eight durations and publishes their mean as a
 * share of the block's duration. The sum and cycle count are plain members, so the calls must come
 * in pairs from one thread; only the result and the format query are atomic.
 */
#include "core/ZePerformanceDisplayer.h"

#include "core/platform/ZeClock.h"

namespace {
std::atomic<int32_t> g_measurementCount{0};
}

IPerformanceMeasurement::IPerformanceMeasurement()
    : m_colorIndex((g_measurementCount.fetch_add(1, std::memory_order_relaxed) + 1) % 4),
      m_label(QStringLiteral("NO LABEL"))
{
}

ZePerformanceDisplayer::ZePerformanceDisplayer(ZeObject *owner)
    : ZeObject(QStringLiteral("ZePerformanceDisplayer"), owner), ZeSingleton<ZePerformanceDisplayer>(this),
      m_clock(&nanoseconds)
{
}

ZePerformanceDisplayer::~ZePerformanceDisplayer() = default;

void ZePerformanceDisplayer::setClock(Clock clock)
{
    m_clock = clock ? clock : &nanoseconds;
}

void ZePerformanceDisplayer::beginMeasurement()
{
    m_beginTime = double(m_clock());
}

void ZePerformanceDisplayer::endMeasurement()
{
    m_endTime = double(m_clock());
    ++m_cycles;
    m_accumulated += m_endTime - m_beginTime;
    if (m_cycles < 8)
        return;
    const double sum = m_accumulated;
    // Cleared before the format check, so eight buffers timed without a format are dropped, not
    // added to the next eight.
    m_cycles = 0;
    m_accumulated = 0;

    int blockSize = 0;
    double sampleRate = 0;
    FormatQuery query = m_formatQuery.load(std::memory_order_acquire);
    if (!query || !query(blockSize, sampleRate) || blockSize <= 0 || !(sampleRate > 0))
        return; // no engine format yet: keep the last figure
    const double blockNs = double(blockSize) / sampleRate * 1000000000.0;
    // Times 0.125 is the mean of eight: 480 frames at 48000 Hz last 10,000,000 ns, so a sum of
    // 20,000,000 ns gives 0.25.
    double load = (sum * 0.125) / blockNs;
    if (!(load > 0)) // also catches NaN from a clock that went backwards
        load = 0;
    else if (load > 1)
        load = 1;
    m_load.store(load, std::memory_order_relaxed);
}
