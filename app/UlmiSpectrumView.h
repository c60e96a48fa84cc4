#pragma once

#include <QList>
#include <QWidget>

#include "controls/ZeRainbowColors.h"

class QGuiValue;
class TinnitusProcess;

// One ear's filter curve: the ear tool's bin gains as coloured bars over a
// logarithmic frequency axis, the tinnitus frequency as a marker. A click or
// a drag sets the ear's tinnitus frequency; in bar-edit mode (no switch in
// the program, tests turn it on) the mouse edits single bars or writes a
// pattern into all of them.
class UlmiSpectrumView : public QWidget, public ZeRainbowColors
{
    Q_OBJECT
public:
    UlmiSpectrumView(TinnitusProcess *process, const QList<QGuiValue *> &values, bool left,
                     QWidget *parent = nullptr);

    void setFrequencyRange(double low, double high);
    double lowFrequency() const { return m_low; }
    double highFrequency() const { return m_high; }
    void setBarWidth(double w) { m_barWidth = w; }
    double barWidth() const { return m_barWidth; }
    // The spacing of the partials; nothing below 1 Hz, which would draw
    // no bar in range and hang nothing, but means a broken frame.
    void setBinWidth(double hz);
    double binWidth() const { return m_binWidth; }
    void setMarkerFrequency(double hz) { m_marker = hz; }
    double markerFrequency() const { return m_marker; }
    void setBarEdit(bool on) { m_barEdit = on; }
    bool barEdit() const { return m_barEdit; }
    void setEditValue(double v) { m_editValue = v; }

    void editBar(int x, int y, Qt::KeyboardModifiers modifiers);
    // The pattern entries, untranslated, in menu order.
    static QStringList patternNames();
    // Writes the named pattern (untranslated name) into the values.
    void applyPattern(const QString &name);
    // Column of a frequency on this view's axis.
    double columnOf(double hz) const;

public slots:
    void valueChanged(QGuiValue *value);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void setFrequencyFrom(int x);
    void showPatternMenu(const QPoint &globalPos);

    double m_barWidth = 20.0;
    double m_editValue = 0.5;
    double m_low = 20.0;
    double m_high = 20000.0;
    double m_binWidth = 23.4375;
    double m_marker = 3000.0;
    QList<QGuiValue *> m_values;
    TinnitusProcess *m_process;
    bool m_left;
    bool m_barEdit = false;
    bool m_dragging = false;
};
