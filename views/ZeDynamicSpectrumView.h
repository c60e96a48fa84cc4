#pragma once

#include <QFont>
#include <QImage>
#include <QStaticText>
#include <QPointer>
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
// The drawing is part of the painting: a view nobody sees (hidden, its
// window minimised) draws nothing, and draws the step that is due once it
// is shown. Once the same frame has been drawn long enough for the trail
// to be nothing but it, a tick would give the same picture again, and the
// view neither draws nor repaints until something changes.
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
    // Frames drawn, and timer ticks had (drawn or not).
    int ticks() const { return m_ticks; }
    int timerTicks() const { return m_timerTicks; }
    // The tick timer's id; 0 while nobody sees the view (no timer runs
    // then; showing or painting it starts one).
    int timerId() const { return m_timer; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void timerEvent(QTimerEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    // The window's own state: a window brought back from the taskbar.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void resetPicture();
    void scrollPicture();
    void drawFrame(const ZeSpectrum::Partial *p, int n, double base);
    // A bar straight into the picture: the pixels QPainter::fillRect gives.
    void fillBar(int left, int top, int right, QRgb colour);
    // Whether anyone can see the view: shown, its window neither minimised
    // nor covered by the system.
    bool seen() const;
    struct Look
    {
        double gain, highlight, lowest, highest, barWidth, saturation;
        bool peakBars;
        QSize size;
        bool operator==(const Look &o) const;
    };
    Look look() const;
    void startTicks();
    // Whether the tick would draw the very frame, in the very look, that
    // has made the whole trail: the picture would stay as it is.
    bool tickChangesNothing();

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
    int m_timerTicks = 0;
    QPointer<QObject> m_watchedWindow;
    // The labels of the last paint, and what they were made for.
    struct LabelCache
    {
        int width = -1;
        double lowest = 0.0, highest = 0.0;
        QFont font;
        QVector<AxisLabel> labels;
        QVector<QStaticText> texts;
    } m_labels;
    // A tick came: the next paint moves the trail and draws the frame.
    bool m_due = false;
    // The copy of the latest frame, made once at full capacity, and what it
    // was drawn as: count, base frequency, look, and for how many ticks in
    // a row this same frame has been drawn.
    std::vector<ZeSpectrum::Partial> m_frame;
    std::vector<ZeSpectrum::Partial> m_probe;
    int m_count = -1;
    double m_base = 0.0;
    Look m_drawnLook{};
    int m_sameTicks = 0;
};
