/*
 * Shows a value as one frame of a film strip and sets it from mouse input. A press or drag goes
 * through handleMouse, which picks a number by mode and sets it; a value change asks for a
 * repaint, and painting turns the value into a frame index. For square-law models the painted
 * position and the mouse position use opposite conversions, so the two must stay paired.
 */
#include "controls/QGuiMovie.h"

#include <QMouseEvent>
#include <QPainter>

#include <cmath>

#include "controls/QGuiSkin.h"
#include "controls/ZeGuiPictures.h"

QGuiMovie::QGuiMovie(QWidget *parent, const QString &pictureName, int frameCount, bool horizontal,
                     bool mouseOpposite)
    : QWidget(parent),
      m_frameCount(ZeFilmStrip::safeFrameCount(frameCount)),
      m_horizontal(horizontal),
      m_mouseOpposite(mouseOpposite),
      m_mouseHorizontal(horizontal)
{
    // The panel shows through the picture's transparent parts.
    setAutoFillBackground(false);
    setAttribute(Qt::WA_NoSystemBackground);
    loadCachedPixmap(pictureName, m_picture);
    // With a ratio of 1 the picture's pixels equal widget units, so the frame sizes below fit
    // both.
    m_picture.setDevicePixelRatio(1.0);
    // The division drops any remainder: a strip 105 wide with 10 frames gives frames of 10, and
    // the last 5 pixels are not shown.
    if (m_horizontal) {
        m_frameWidth = m_picture.width() / m_frameCount;
        m_frameHeight = m_picture.height();
    } else {
        m_frameWidth = m_picture.width();
        m_frameHeight = m_picture.height() / m_frameCount;
    }
    setFixedSize(m_frameWidth, m_frameHeight);
}

int QGuiMovie::frameForValue(double v) const
{
    // With 10 frames, 1.0 gives 9.999 and so frame 9, the last one; 0.5 gives 4.9995 and so frame
    // 4.
    const int i = int(m_frameCount * clampUnit(v) * 0.9999);
    return std::min(std::max(i, 0), m_frameCount - 1);
}

double QGuiMovie::displayPosition()
{
    double v = value();
    QGuiValue *m = model();
    if (m && m->isSquareLaw())
        return squareLawPosition(v);
    return clampUnit(v);
}

void QGuiMovie::valueChanged(double)
{
    repaintOnValueChange(this);
}

void QGuiMovie::paintEvent(QPaintEvent *)
{
    if (m_picture.isNull() || m_frameWidth <= 0 || m_frameHeight <= 0)
        return;
    QPainter p(this);
    const int i = frameForValue(displayPosition());
    const QRect source = m_horizontal ? QRect(i * m_frameWidth, 0, m_frameWidth, m_picture.height())
                                      : QRect(0, i * m_frameHeight, m_picture.width(), m_frameHeight);
    p.drawPixmap(QPoint(0, 0), m_picture, source);
}

// The first matching mode wins: read-only, step, fixed value, Control for the default, then the
// pointer position.
void QGuiMovie::handleMouse(QMouseEvent *event)
{
    if (m_readOnly)
        return;
    double v;
    if (m_stepMode) {
        // One frame further per click; past the end it starts again. With a
        // single frame the step is infinite, which lands on 0 as well.
        v = m_frameCount > 1 ? value() + 1.0 / (m_frameCount - 1) : 2.0;
        // Five frames step by 0.25, and 1.25 wraps to 0. The small tolerance keeps rounding from
        // skipping the last frame, and the negated test also sends NaN to 0.
        if (!(v <= 1.0 + 1e-9))
            v = 0.0;
        v = clampUnit(v);
    } else if (m_fixedMouseValue >= 0.0) {
        v = clampUnit(m_fixedMouseValue);
    } else if (event->modifiers() & Qt::ControlModifier) {
        QGuiValue *m = model();
        v = m ? clampUnit(m->defaultValue()) : 0.5;
    } else {
        // A control without extent cannot map a position (no division by zero).
        if (width() <= 0 || height() <= 0)
            return;
        // Width 200 and x = 50 give 0.25, or 0.75 when opposite. Vertically the top is 1.
        if (m_mouseHorizontal)
            v = double(event->pos().x()) / width();
        else
            v = 1.0 - double(event->pos().y()) / height();
        if (m_mouseOpposite)
            v = 1.0 - v;
        QGuiValue *m = model();
        if (m && m->isSquareLaw())
            v = squareLawValue(v);
        v = clampUnit(v);
    }
    // The value is set before the signal, so receivers can read the new one.
    setValue(v);
    emit buttonPressed();
    event->accept();
}

void QGuiMovie::mousePressEvent(QMouseEvent *event)
{
    handleMouse(event);
}

void QGuiMovie::mouseMoveEvent(QMouseEvent *event)
{
    // With mouse tracking on, moves also arrive without a button held; those must not change the
    // value.
    if (event->buttons() == Qt::NoButton)
        return;
    handleMouse(event);
}
