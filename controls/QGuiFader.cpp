/*
 * Draws a handle on a track and converts between its pixel position and a value from 0 to 1. A
 * left press starts an edit and moves the handle to the pointer, moves continue it, and the left
 * release ends it. handlePosition and moveHandleTo are inverses and must change together,
 * including the optional square law. The unscaled pictures and track are kept so that scaling
 * starts from them each time.
 */
#include "controls/QGuiFader.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPixmapCache>

#include <algorithm>
#include <cmath>

#include "controls/ZeGuiPictures.h"

namespace {
// Beyond any screen; keeps a wild scaler from asking for a giant widget.
constexpr double MaxTrackSide = 16384.0;

int scaledSide(int side, double scaler)
{
    // A scaler that is zero, negative or not finite leaves the side as it was.
    if (!std::isfinite(scaler) || scaler <= 0.0)
        return side;
    // Limited while still a double, since converting an out-of-range double to int is undefined. A
    // side of 101 at 0.5 gives 50.
    return int(std::min(std::trunc(side * scaler), MaxTrackSide));
}
} // namespace

QGuiFader::QGuiFader(QWidget *parent, const QString &backgroundName, const QString &handleName,
                     bool transparentHandle, const QRect &track, int handleOffsetX, int handleOffsetY)
    : QWidget(parent), QGuiControl(nullptr), m_track(track), m_handleOffsetX(handleOffsetX),
      m_handleOffsetY(handleOffsetY), m_backgroundName(backgroundName), m_handleName(handleName)
{
    loadCachedPixmap(m_backgroundName, m_background);
    m_unscaledBackground = m_background;

    if (transparentHandle && !m_handleName.isEmpty()) {
        // The half-transparent handle is cached under its own key, and its
        // scaled copies are keyed by that too, apart from the plain handle's.
        const QString key = QStringLiteral("transparent_") + m_handleName;
        if (!QPixmapCache::find(key, &m_handle)) {
            QPixmap plain;
            if (loadCachedPixmap(m_handleName, plain)) {
                m_handle = makeTransparentPixmap(plain, 128);
                QPixmapCache::insert(key, m_handle);
            }
        }
        m_handleName = key;
    } else {
        loadCachedPixmap(m_handleName, m_handle);
    }
    m_unscaledHandle = m_handle;

    // A track without a size takes the background's size and keeps its corner; if it is still
    // invalid, the next step makes it 0 by 0.
    if ((m_track.right() < m_track.left() || m_track.bottom() < m_track.top()) && !m_background.isNull())
        m_track = QRect(m_track.topLeft(), m_background.size());
    if (!m_track.isValid())
        m_track = QRect(m_track.topLeft(), QSize(0, 0));
    setFixedSize(m_track.size());
    m_unscaledTrack = m_track;
    m_horizontal = m_track.height() < m_track.width();
}

QGuiFader::~QGuiFader() = default;

void QGuiFader::valueChanged(double v)
{
    (void)v;
    repaintOnValueChange(this);
}

void QGuiFader::setSquareLaw(bool on)
{
    m_squareLaw = on;
    update();
}

// Zero or negative when the handle fills or exceeds the track; moveHandleTo then does nothing,
// which also avoids dividing by zero.
int QGuiFader::travel() const
{
    if (m_horizontal)
        return m_track.width() - m_handle.width();
    return m_track.height() - m_handle.height();
}

QPoint QGuiFader::handlePosition(double v) const
{
    if (m_handle.isNull())
        return QPoint(0, 0);
    const double p = m_squareLaw ? squareLawPosition(v) : clampUnit(v);
    QPoint at;
    if (m_horizontal) {
        at = QPoint(int((m_track.width() - m_handle.width()) * p), 0);
    } else {
        // Vertical faders have 1 at the top. With a track of 100, a handle of 20, no offset and no
        // square law, 0.25 gives 80 - 20 = 60.
        const int span = m_track.height() - m_handle.height();
        at = QPoint(0, span - int(span * p));
    }
    return at + QPoint(m_handleOffsetX, m_handleOffsetY);
}

void QGuiFader::paintFader(double v)
{
    QPainter painter(this);
    if (!m_background.isNull())
        painter.drawPixmap(0, 0, m_background);
    if (!m_handle.isNull())
        painter.drawPixmap(handlePosition(v), m_handle);
}

void QGuiFader::paintEvent(QPaintEvent *event)
{
    (void)event;
    paintFader(QGuiControl::value());
}

void QGuiFader::moveHandleTo(const QPoint &pos)
{
    if (m_handle.isNull() || travel() <= 0)
        return;
    const int span = travel();
    int p;
    if (m_horizontal)
        p = pos.x() - m_handle.width() / 2;
    else
        p = m_track.height() - m_handle.height() / 2 - pos.y();
    p = std::clamp(p, 0, span);
    double v = double(p) / span;
    if (m_squareLaw)
        v = squareLawValue(v);
    QGuiControl::setValue(clampUnit(v));
    update();
}

void QGuiFader::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !mouseUsable()) {
        event->ignore();
        return;
    }
    // A reset press does not start a drag, so moves that follow it are ignored.
    if (isResetPress(event)) {
        resetToDefault(this);
        update();
        event->ignore();
        return;
    }
    // A repeated left press during a drag must not begin a second edit, as only one end() follows.
    if (m_dragging) {
        event->accept();
        return;
    }
    m_dragging = true;
    // Begun before the first move, so the jump to the pointer belongs to the same edit as the
    // drag.
    m_edit.begin(this);
    moveHandleTo(event->pos());
    event->accept();
}

void QGuiFader::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragging) {
        event->ignore();
        return;
    }
    moveHandleTo(event->pos());
    event->accept();
}

void QGuiFader::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_dragging || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    m_dragging = false;
    m_edit.end();
    event->accept();
}

void QGuiFader::scaleControl(double widthScaler, double heightScaler)
{
    scaledPixmap(m_unscaledBackground, m_background, m_backgroundName, widthScaler, heightScaler);
    scaledPixmap(m_unscaledHandle, m_handle, m_handleName, widthScaler, heightScaler);
    if (widthScaler == 1.0 && heightScaler == 1.0)
        m_track = m_unscaledTrack;
    else
        m_track = QRect(m_unscaledTrack.topLeft(), QSize(scaledSide(m_unscaledTrack.width(), widthScaler),
                                                         scaledSide(m_unscaledTrack.height(), heightScaler)));
    setFixedSize(m_track.size());
    // Unequal scalers can turn the fader: a 20 by 100 track scaled by 6 and 1 becomes 120 by 100,
    // which is horizontal.
    m_horizontal = m_track.height() < m_track.width();
    update();
}
