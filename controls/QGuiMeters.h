#pragma once

#include <QColor>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include "controls/QGuiSkin.h"
#include "core/QGuiControl.h"

class QLabel;

// Level display: the "on" picture is revealed over the "off" picture up to
// the level (from the bottom, or from the left when wider than high).
class QGuiVuMeter : public QWidget, public QGuiControl
{
    Q_OBJECT
public:
    QGuiVuMeter(QWidget *parent, const QString &offPictureName, const QString &onPictureName);

    // Levels 0..2 shown on a curve that puts 1.0 at three quarters.
    void setDecibelMode(bool on) { m_decibelMode = on; update(); }
    bool isDecibelMode() const { return m_decibelMode; }
    bool isHorizontal() const { return m_horizontal; }
    void paintMeter(double v);
    // The share of the meter shown lit for a level.
    double levelPosition(double v) const;

    void valueChanged(double v) override;

public slots:
    void scaleControl(double widthScaler, double heightScaler);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void fitToPictures();

    QPixmap m_off, m_offUnscaled, m_on, m_onUnscaled;
    QString m_offName, m_onName;
    bool m_horizontal = false;
    bool m_decibelMode = false;
};

// A plain bar whose colour blends from the passive to the active colour with
// the value; with the mouse enabled it can be dragged.
class QColorMeter : public QWidget, public QGuiControl
{
    Q_OBJECT
public:
    QColorMeter(QWidget *parent, const QColor &passive, const QColor &active, const QColor &background,
                bool horizontal, bool mouseEnabled);

    bool isMouseEnabled() const { return m_mouseEnabled; }
    void setMouseEnabled(bool on) { m_mouseEnabled = on; }
    QColor colourFor(double v) const;

    void valueChanged(double v) override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QColor m_passive, m_active, m_background;
    bool m_horizontal = false;
    bool m_mouseEnabled = true;
    ZeEditBracket m_edit;
};

// A fader handle over a background picture, with a row of meters for a list
// of meter values; the fader follows a square-law curve.
class QGuiFaderMeter : public QWidget
{
    Q_OBJECT
public:
    QGuiFaderMeter(QWidget *parent, const QString &backgroundName, const QString &handleName,
                   const QString &meterName, int segments, QGuiValue *faderValue,
                   const QList<QGuiValue *> &meterValues, int meterValueCount, bool horizontal, int margin,
                   int meterXOffset, int meterYOffset, bool useGuiMeters);

    // "Volume: x dB" for a fader position; shown at the cursor with show.
    void updateToolTip(double v, bool show);
    QList<QWidget *> meters() const;
    QLabel *handleLabel() const { return m_handleLabel; }

signals:
    void mouseReleased();

public slots:
    void valueChanged(QGuiValue *value);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QPixmap m_handle;
    QPointer<QGuiValue> m_faderValue;
    QLabel *m_handleLabel = nullptr;
    int m_meterValueCount = 0;
    bool m_squareLaw = true;
    bool m_horizontal = false;
    bool m_useGuiMeters = false;
    QLabel *m_background = nullptr;
    QList<QPointer<QWidget>> m_meters;
    ZeEditBracket m_edit;
};

// A clipped meter picture with a handle picture for a fader value, on one
// of four scale curves.
class ZeFaderMeter : public QWidget
{
    Q_OBJECT
public:
    enum ScaleType { Linear = 0, Log = 1, InverseLog = 2, Square = 3 };

    ZeFaderMeter(QWidget *parent, QGuiValue *faderValue, QGuiValue *meterValue, const QString &handleName,
                 const QString &meterName, int handleOffsetX, int handleOffsetY, const QRect &handleArea);

    void setScaleType(int type);
    int scaleType() const { return m_scaleType; }
    // Value to position and back on the current curve, both clamped to 0..1.
    double toPosition(double v) const;
    double toValue(double position) const;
    void updateToolTip();
    QPoint handleCentre() const { return QPoint(m_handleX, m_handleY); }
    double resetValue() const { return m_resetValue; }

public slots:
    void valueChanged(QGuiValue *value);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    bool isHorizontal() const { return m_meterArea.width() >= m_meterArea.height(); }
    QSize handleAreaSize() const;

    double m_resetValue = 0.5;
    QPixmap m_handle, m_meter;
    QRect m_handleArea;
    QRect m_meterArea;
    int m_handleX = 0, m_handleY = 0;
    QPointer<QGuiValue> m_faderValue, m_meterValue;
    int m_scaleType = Linear;
    int m_offsetX = 0, m_offsetY = 0;
    ZeEditBracket m_edit;
};

// A meter with a fader, known here only by its repaint hook: a value change
// asks for one repaint, however many arrive before it is painted.
class QGuiMeterFader : public QWidget
{
    Q_OBJECT
public:
    explicit QGuiMeterFader(QWidget *parent = nullptr);
    bool isRepaintPending() const { return m_repaintPending; }

public slots:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void valueChanged(QGuiValue *value);

private:
    bool m_repaintPending = false;
};
