#pragma once

#include <QPixmap>

#include "controls/QGuiLabel.h"

// Text over a background picture; can act as a clickable picture that sets
// its value to 1 when clicked.
class QBackgroundLabel : public QGuiLabel
{
    Q_OBJECT
public:
    QBackgroundLabel(QWidget *parent, const QString &pictureName);

    const QPixmap &backgroundPicture() const { return m_background; }

public slots:
    void mousePressEvent(QMouseEvent *event) override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap m_background;
};
