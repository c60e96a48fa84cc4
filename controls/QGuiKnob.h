#pragma once

#include <QDial>
#include <QPixmap>
#include <QPointer>
#include <QString>

#include "controls/QGuiSkin.h"
#include "controls/ZeGuiPictures.h"
#include "core/QGuiControl.h"

// A dial painted from a film strip (and optionally an indicator line) that
// shows and edits one value in 0..1. It follows the pointer's angle, or a
// vertical or horizontal drag, depending on the kit-wide drag mode.
class QGuiKnob : public QDial, public QGuiControl
{
    Q_OBJECT
public:
    QGuiKnob(QWidget *parent, QGuiValue *value, const QString &pictureName, int frameCount, bool useAlpha,
             bool verticalStrip);
    ~QGuiKnob() override;

    // The knob's value is the bound value; the dial's own int position is
    // reached through QAbstractSlider.
    using QGuiControl::setValue;
    using QGuiControl::value;

    // The display text of a value: "0.50", or "prefix: 0.50".
    virtual QString valueToText(double v);

    void setLabelPrefix(const QString &prefix) { m_labelPrefix = prefix; }
    QString labelPrefix() const { return m_labelPrefix; }
    void setShowValueToolTip(bool on);
    void showValueToolTip(double v);
    void setDrawIndicator(bool on);
    bool drawsIndicator() const { return m_drawIndicator; }
    // Pixels per full range in a linear drag; below 1 counts as 1.
    void setDragSteps(int steps);
    int dragSteps() const { return m_dragSteps; }
    void setLinearDrag(bool linear, bool horizontal);
    bool isLinearDrag() const { return m_linearDrag; }
    bool isLocked() const { return m_locked; }
    int frameCount() const { return m_strip.frameCount(); }
    const QPixmap &picture() const { return m_strip.picture(); }

    void valueChanged(double v) override;

public slots:
    void dialSetValue(int n);
    // The end of the indicator line for the current value.
    void value2point(QPoint &point);
    void setLocked(bool locked);
    void valueChanged(QGuiValue *value);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void setupDial(QGuiValue *value, int frameCount, bool useAlpha, bool verticalStrip);
    bool mouseUsable() const { return width() > 0 && height() > 0; }

    double m_startValue = 0.0;
    ZeFilmStrip m_strip;
    int m_pressX = 0;
    int m_pressY = 0;
    QString m_pictureName;
    QPointer<QGuiValue> m_value;
    int m_dragSteps = 40;
    bool m_drawIndicator = true;
    bool m_linearDrag = false;
    bool m_horizontalDrag = false;
    bool m_useAlpha = false;
    bool m_verticalStrip = true;
    bool m_showValueToolTip = false;
    QString m_labelPrefix;
    bool m_locked = false;
    ZeEditBracket m_edit;
};

// A knob whose text reads as a pan position: "L40", "C", "R50".
class ZeGuiPanKnob : public QGuiKnob
{
    Q_OBJECT
public:
    ZeGuiPanKnob(QWidget *parent, QGuiValue *value, const QString &pictureName, int frameCount, bool useAlpha,
                 bool verticalStrip);

    QString valueToText(double v) override;
};
