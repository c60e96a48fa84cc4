/*
 * Paints a dial from film strip frames and lets the mouse edit one value in 0..1, which the base
 * dial mirrors as a whole number. In a circular drag QDial works out the position from the pointer
 * and its signal brings it to dialSetValue; in a linear drag mouseMoveEvent computes the value and
 * dialSetValue stays out. valueChanged(double) goes the other way, moving the dial with its
 * signals blocked. A left press opens m_edit and its release closes it; moves outside that bracket
 * are ignored.
 */
#include "controls/QGuiKnob.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QSignalBlocker>
#include <QToolTip>

#include <cmath>

#include "controls/ZeGuiKit.h"

namespace {
// A circular drag resolves 1/10000 of the range: a value of 0.25 is dial position 2500.
constexpr double DialScale = 10000.0;
constexpr double Pi = 3.14159265358979323846;
} // namespace

QGuiKnob::QGuiKnob(QWidget *parent, QGuiValue *value, const QString &pictureName, int frameCount, bool useAlpha,
                   bool verticalStrip)
    : QDial(parent), QGuiControl(nullptr), m_pictureName(pictureName)
{
    setupDial(value, frameCount, useAlpha, verticalStrip);
}

QGuiKnob::~QGuiKnob() = default;

void QGuiKnob::setupDial(QGuiValue *value, int frameCount, bool useAlpha, bool verticalStrip)
{
    m_useAlpha = useAlpha;
    m_verticalStrip = verticalStrip;
    if (value) {
        m_value = value;
        setModel(value);
        value->connectTo(this);
        connect(value, &QGuiValue::valueChangedEnabled, this, &QWidget::setEnabled);
        connect(value, &QGuiValue::lockedStateChanged, this, &QGuiKnob::setLocked);
    }

    QPixmap loaded;
    loadCachedPixmap(m_pictureName, loaded);
    m_strip = ZeFilmStrip(useAlpha ? loaded : makeWhiteKeyedPixmap(loaded), frameCount, verticalStrip);
    setFixedSize(m_strip.frameSize());

    setRange(0, int(DialScale));
    setPageStep(1000);
    setNotchesVisible(false);
    setWrapping(false);
    connect(this, &QDial::valueChanged, this, &QGuiKnob::dialSetValue);

    m_dragSteps = 40;
    // The mode is read once; after construction only setLinearDrag changes how this knob drags.
    const int mode = knobDragMode();
    m_linearDrag = mode != KnobDragCircular;
    m_horizontalDrag = mode == KnobDragHorizontal;

    // The dial starts where the value is, so its first move is a change.
    valueChanged(QGuiControl::value());
}

void QGuiKnob::valueChanged(double v)
{
    // Keep the dial's own position in step without feeding it back.
    {
        // Unblocked, the dial's signal would run dialSetValue and write the rounded position back:
        // 0.12344 becomes position 1234 and would return as 0.1234.
        const QSignalBlocker block(this);
        QDial::setValue(int(std::lround(clampUnit(v) * DialScale)));
    }
    update();
}

void QGuiKnob::valueChanged(QGuiValue *value)
{
    (void)value;
    update();
}

void QGuiKnob::dialSetValue(int n)
{
    // mouseMoveEvent writes the value itself in a linear drag. QDial still moves to the pointer's
    // angle on release, and without this return that angle would overwrite the dragged value.
    if (m_linearDrag)
        return;
    QGuiControl::setValue(n / DialScale);
    update();
}

void QGuiKnob::setLocked(bool locked)
{
    m_locked = locked;
}

void QGuiKnob::setDrawIndicator(bool on)
{
    m_drawIndicator = on;
    update();
}

void QGuiKnob::setDragSteps(int steps)
{
    // mouseMoveEvent divides by this, so it must not reach 0.
    m_dragSteps = steps < 1 ? 1 : steps;
}

void QGuiKnob::setLinearDrag(bool linear, bool horizontal)
{
    m_linearDrag = linear;
    m_horizontalDrag = horizontal;
}

QString QGuiKnob::valueToText(double v)
{
    const QString number = QGuiValue::numberText(v, 'f', 2);
    if (!m_labelPrefix.isEmpty())
        return m_labelPrefix + QStringLiteral(": ") + number;
    return number;
}

void QGuiKnob::showValueToolTip(double v)
{
    const QString text = valueToText(v);
    const QPoint at = mapToGlobal(QPoint(0, 0)) + QPoint(width(), -height() / 2);
    QToolTip::showText(at, text, this);
    setToolTip(text);
}

void QGuiKnob::setShowValueToolTip(bool on)
{
    m_showValueToolTip = on;
    setToolTip(valueToText(QGuiControl::value()));
}

void QGuiKnob::value2point(QPoint &point)
{
    const double v = clampUnit(QGuiControl::value());
    // A sweep of 270 degrees, clockwise: 0 gives 225 degrees (lower left), 0.5 gives 90 (straight
    // up) and 1 gives -45 (lower right). The sine is subtracted below because y grows downwards.
    const double angle = (5.0 / 6.0 - v) * 3.0 * Pi / 2.0;
    const int r = width() / 2;
    const int R = r - 3;
    point.setX(int(std::cos(angle) * R + r + 0.5));
    point.setY(int(r - std::sin(angle) * R + 0.5));
}

void QGuiKnob::mousePressEvent(QMouseEvent *event)
{
    if (m_locked || !mouseUsable()) {
        event->ignore();
        return;
    }
    if (event->modifiers() & Qt::ControlModifier) {
        // A reset opens no edit and leaves the dial alone.
        if (isResetPress(event)) {
            resetToDefault(this);
            if (m_showValueToolTip)
                showValueToolTip(QGuiControl::value());
        }
        event->accept();
        return;
    }
    // A second press during a drag must not move the start point or open the bracket twice.
    if (event->button() != Qt::LeftButton || m_edit.isOpen()) {
        event->ignore();
        return;
    }
    m_pressX = event->x();
    m_pressY = event->y();
    m_startValue = QGuiControl::value();
    // QDial's own press handler is not called, so the dial does not jump to the pointer here, and
    // the signal it would send is emitted by hand.
    emit sliderPressed();
    m_edit.begin(this);
    event->accept();
}

void QGuiKnob::mouseMoveEvent(QMouseEvent *event)
{
    // Only a drag that a press opened moves the knob.
    if (m_locked || !m_edit.isOpen() || !mouseUsable()) {
        event->ignore();
        return;
    }
    if (!m_linearDrag) {
        QDial::mouseMoveEvent(event);
        return;
    }
    const int d = m_horizontalDrag ? m_pressX - event->x() : m_pressY - event->y();
    if (d != 0) {
        // Measured from the press each time, so rounding does not add up. With 40 steps, 10 pixels
        // up from 0.5 gives 0.75, and 30 up stops at 1.
        const double v = clampUnit(m_startValue + double(d) / m_dragSteps);
        QGuiControl::setValue(v);
        if (m_showValueToolTip)
            showValueToolTip(v);
    }
    event->accept();
}

void QGuiKnob::mouseReleaseEvent(QMouseEvent *event)
{
    // Only the release of a drag that a press opened closes a bracket,
    // and it closes it even when Ctrl came down or the knob got locked.
    if (!m_edit.isOpen() || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // In a circular drag QDial's release sets the position from the pointer once more, which must
    // not change a locked knob.
    if (!m_locked && !(event->modifiers() & Qt::ControlModifier) && mouseUsable())
        QDial::mouseReleaseEvent(event);
    emit sliderReleased();
    m_edit.end();
    event->accept();
}

void QGuiKnob::paintEvent(QPaintEvent *event)
{
    (void)event;
    QPainter painter(this);
    applyDisabledLook(painter, this);
    const double v = clampUnit(QGuiControl::value());
    if (!m_strip.isNull()) {
        const int i = m_strip.frameForValue(v);
        m_strip.drawFrame(painter, i, QPoint(0, 0), size());
    }
    if (m_drawIndicator && width() > 0) {
        const int r = width() / 2;
        QPoint end;
        value2point(end);
        painter.setRenderHint(QPainter::Antialiasing, false);
        // The wide white line under the thin black one keeps the indicator visible on dark and
        // light pictures.
        painter.setPen(QPen(Qt::white, 3));
        painter.drawLine(QPoint(r, r), end);
        painter.setPen(QPen(Qt::black, 1));
        painter.drawLine(QPoint(r, r), end);
    }
}

ZeGuiPanKnob::ZeGuiPanKnob(QWidget *parent, QGuiValue *value, const QString &pictureName, int frameCount,
                           bool useAlpha, bool verticalStrip)
    : QGuiKnob(parent, value, pictureName, frameCount, useAlpha, verticalStrip)
{
}

QString ZeGuiPanKnob::valueToText(double v)
{
    // The drag steps also set the scale of the text. With 40 steps 0.25 reads L10, 0.75 reads R10,
    // the ends read plain L and R, and only exactly 0.5 reads C.
    const int s = dragSteps();
    const int h = s / 2;
    QString text;
    if (v == 0.5) {
        text = QStringLiteral("C");
    } else {
        const double e = clampUnit(v) * s;
        if (v < 0.5) {
            const int n = h - int(e);
            text = n == s / 2 ? QStringLiteral("L") : QStringLiteral("L%1").arg(n);
        } else {
            const int n = int(e) - h;
            text = n == s / 2 ? QStringLiteral("R") : QStringLiteral("R%1").arg(n);
        }
    }
    if (!labelPrefix().isEmpty())
        text = labelPrefix() + QStringLiteral(": ") + text;
    return text;
}
