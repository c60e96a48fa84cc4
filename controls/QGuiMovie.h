#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>

#include "core/QGuiControl.h"

// Shows a value as one frame of a film strip and sets it from the mouse
// position along one axis: the kit's sliders, level meters and locate bars.
class QGuiMovie : public QWidget, public QGuiControl
{
    Q_OBJECT
public:
    QGuiMovie(QWidget *parent, const QString &pictureName, int frameCount, bool horizontal, bool mouseOpposite);

    void setReadOnly(bool on) { m_readOnly = on; }
    bool isReadOnly() const { return m_readOnly; }
    void setMouseHorizontal(bool on) { m_mouseHorizontal = on; }
    bool isMouseHorizontal() const { return m_mouseHorizontal; }
    // A value of 0 or more makes every click set it; a negative one turns it off.
    void setFixedMouseValue(double v) { m_fixedMouseValue = v; }
    double fixedMouseValue() const { return m_fixedMouseValue; }
    void setStepMode(bool on) { m_stepMode = on; }
    bool isStepMode() const { return m_stepMode; }

    int frameCount() const { return m_frameCount; }
    bool isHorizontal() const { return m_horizontal; }
    const QPixmap &picture() const { return m_picture; }
    // The frame painted for a value: trunc(frames * v * 0.9999), v clamped.
    int frameForValue(double v) const;

    void valueChanged(double v) override;

signals:
    void buttonPressed();

public slots:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    void handleMouse(QMouseEvent *event);
    double displayPosition();

    QPixmap m_picture;
    double m_fixedMouseValue = -1.0;
    int m_frameCount = 1;
    int m_frameHeight = 0;
    int m_frameWidth = 0;
    bool m_horizontal = false;
    bool m_readOnly = false;
    bool m_mouseOpposite = false;
    bool m_mouseHorizontal = false;
    bool m_stepMode = false;
};
