#pragma once

#include <QImage>
#include <QString>
#include <QVector>
#include <QWidget>

#include <memory>
#include <vector>

#include "controls/ZeRainbowColors.h"
#include "spectral/ZeSpectrum.h"

class ZeSpectrumSnapshot;

// The live display of a producer's frame: every 75 ms the latest frame is
// drawn as short bars along the bottom of a picture whose older content
// drifts up and to the right, so the spectrum leaves a rising trail.
// It reads a shared snapshot, never the producer's own frame, and keeps
// the snapshot alive, so it may outlive its source.
class ZeDynamicSpectrumView : public QWidget, public ZeRainbowColors
{
    Q_OBJECT
public:
    static constexpr int TickMs = 75;

    explicit ZeDynamicSpectrumView(std::shared_ptr<const ZeSpectrumSnapshot> source, QWidget *parent = nullptr);
    ~ZeDynamicSpectrumView() override;

    void setSource(std::shared_ptr<const ZeSpectrumSnapshot> source);
    const std::shared_ptr<const ZeSpectrumSnapshot> &source() const { return m_source; }

    // A highest frequency above 0 selects the logarithmic axis; a range the
    // axis cannot use (lowest at or below 0, highest not above lowest)
    // falls back to the index axis.
    void setFrequencyRange(double lowest, double highest);
    double lowestFrequency() const { return m_lowest; }
    double highestFrequency() const { return m_highest; }
    bool usesFrequencyAxis() const;
    // Amplitude factor (the editors' "level"); non-finite values are ignored.
    void setGain(double gain);
    double gain() const { return m_gain; }
    void setHighlightFrequency(double f);
    double highlightFrequency() const { return m_highlight; }
    // Pixels per partial on the index axis; half of it is the half-width
    // of a bar on the frequency axis. Only finite widths above 0 count.
    void setBarWidth(double width);
    double barWidth() const { return m_barWidth; }
    void setPeakBars(bool on) { m_peakBars = on; }
    bool peakBars() const { return m_peakBars; }

    QColor backgroundColor() const { return m_background; }
    const QImage &picture() const { return m_picture; }
    // x of a frequency on the axis (clamped into the range).
    double frequencyToX(double f) const;

    struct AxisLabel
    {
        double x;     // position on the axis
        int left;     // where the text starts
        QString text;
    };
    // The frequency numbers written along the bottom (frequency axis only).
    QVector<AxisLabel> axisLabels() const;

    // What one tick does: copies the latest complete frame, moves the
    // trail one step and draws the frame at the bottom. Returns whether a
    // frame was drawn.
    bool advance();
    int ticks() const { return m_ticks; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void timerEvent(QTimerEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void resetPicture();
    void scrollPicture();
    void drawFrame(const ZeSpectrum::Partial *p, int n, double base);

    QImage m_picture;
    QColor m_background{64, 64, 64};
    double m_barWidth = 20.0;
    double m_gain = 2.0;
    double m_lowest = 20.0;
    double m_highest = 20000.0;
    double m_highlight = 0.0;
    std::shared_ptr<const ZeSpectrumSnapshot> m_source;
    bool m_peakBars = true;
    int m_timer = 0;
    int m_ticks = 0;
    // The copy of the latest frame, made once at full capacity.
    std::vector<ZeSpectrum::Partial> m_frame;
};
