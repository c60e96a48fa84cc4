#pragma once

#include <QPixmap>
#include <QRect>
#include <QString>
#include <QWidget>

#include "controls/QGuiSkin.h"
#include "core/QGuiControl.h"

// A fader: its handle picture moves over a track picture, sideways or up
// and down; the widget's size is the travel.
class QGuiFader : public QWidget, public QGuiControl
{
    Q_OBJECT
public:
    // A null or inverted track takes the background picture's size.
    QGuiFader(QWidget *parent, const QString &backgroundName, const QString &handleName, bool transparentHandle,
              const QRect &track, int handleOffsetX, int handleOffsetY);
    ~QGuiFader() override;

    // Where the handle's top-left corner is painted for a value.
    QPoint handlePosition(double v) const;
    void paintFader(double v);
    void setSquareLaw(bool on);
    bool isSquareLaw() const { return m_squareLaw; }
    bool isHorizontal() const { return m_horizontal; }
    bool isDragging() const { return m_dragging; }
    QRect track() const { return m_track; }
    const QPixmap &backgroundPicture() const { return m_background; }
    const QPixmap &handlePicture() const { return m_handle; }

    void valueChanged(double v) override;

public slots:
    void scaleControl(double widthScaler, double heightScaler);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    int travel() const;
    bool mouseUsable() const { return width() > 0 && height() > 0 && travel() > 0; }
    void moveHandleTo(const QPoint &pos);

    QPixmap m_background;
    QPixmap m_unscaledBackground;
    QPixmap m_handle;
    QPixmap m_unscaledHandle;
    QRect m_track;
    QRect m_unscaledTrack;
    int m_handleOffsetX = 0;
    int m_handleOffsetY = 0;
    QString m_backgroundName;
    QString m_handleName;
    bool m_horizontal = false;
    bool m_squareLaw = false;
    bool m_dragging = false;
    ZeEditBracket m_edit;
};
