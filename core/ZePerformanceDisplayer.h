#pragma once

#include <QString>

#include <atomic>
#include <cstdint>

#include "core/ZeObject.h"

// Per-process record of the load view: a display label and a colour index.
// Records take the colours 1, 2, 3, 0, 1, ... in order of construction.
class IPerformanceMeasurement
{
public:
    IPerformanceMeasurement();

    int32_t colorIndex() const { return m_colorIndex; }
    const QString &measurementLabel() const { return m_label; }
    void setMeasurementLabel(const QString &label) { m_label = label; }

private:
    int32_t m_colorIndex;
    QString m_label;
};

// Measures what share of each buffer's time the driver's processing uses. The
// device brackets each buffer with beginMeasurement/endMeasurement on the
// driver thread; every eighth buffer the mean time becomes the load, a
// fraction of one block's duration in 0..1 that any thread may read.
class ZePerformanceDisplayer : public ZeObject, public ZeSingleton<ZePerformanceDisplayer>
{
public:
    // Nanosecond clock; tests inject their own.
    using Clock = int64_t (*)();
    // Answers the block size in frames and the sample rate in Hz of the
    // running engine; false when none is known.
    using FormatQuery = bool (*)(int &blockSize, double &sampleRate);

    explicit ZePerformanceDisplayer(ZeObject *owner = nullptr);
    ~ZePerformanceDisplayer() override;

    // Both run on the driver thread: no allocation, no lock.
    void beginMeasurement();
    void endMeasurement();
    void addMeasurement(IPerformanceMeasurement *measurement) { (void)measurement; }

    double load() const { return m_load.load(std::memory_order_relaxed); }
    int32_t measuredCycles() const { return m_cycles; }

    // A null clock restores the program's clock; set both before the
    // driver runs.
    void setClock(Clock clock);
    void setFormatQuery(FormatQuery query) { m_formatQuery.store(query, std::memory_order_release); }

private:
    Clock m_clock;
    std::atomic<FormatQuery> m_formatQuery{nullptr};
    double m_beginTime = 0;
    double m_endTime = 0;
    double m_accumulated = 0;
    std::atomic<double> m_load{0.0};
    int32_t m_cycles = 0;
};
