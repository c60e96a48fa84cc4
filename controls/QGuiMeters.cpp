/*
 * Draws level meters and faders and turns mouse drags into value changes. A drag maps the pointer
 * to a number and hands it to the value object; the handle moves or is repainted when the value
 * reports its change, not in the drag code. The draggable widgets open an edit bracket on a left
 * press and close it on release, so the moves fall between the two. Painting and dragging rest on
 * the same geometry and paired curves, so a change to one side needs the same change on the other.
 */
#include "controls/QGuiMeters.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>
#include <cmath>

#include "controls/QGuiMovie.h"
#include "controls/ZeGuiPictures.h"

namespace {
// A picture label that looks the same when disabled: the meters keep their
// look whatever their enabled state.
class PictureLabel : public QLabel
{
public:
    explicit PictureLabel(QWidget *parent) : QLabel(parent) {}

protected:
    // QLabel's own painting greys a disabled pixmap; drawing it directly skips that. It also skips
    // alignment and scaling, so the owner must size the label to the picture.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const QPixmap picture = pixmap(Qt::ReturnByValue);
        if (!picture.isNull())
            p.drawPixmap(0, 0, picture);
    }
};

// The decibel figure of a fader position: 0.5 is unity gain.
QString decibels(double v)
{
    // The factor 2 puts 0 dB at the middle: 0.5 gives 20 * log10(1) = 0, 1.0 about 6.02 and 0.25
    // about -6.02. Zero gives minus infinity, which goes to numberText as it is.
    return QGuiValue::numberText(20.0 * std::log10(2.0 * v), 'f', 2);
}

// A cube root that treats values at or below zero as zero.
double cubeRoot(double v)
{
    // For 0.125 the logarithm is about -0.903, a third of it -0.301, and the result 0.5.
    return v > 0.0 ? std::pow(10.0, std::log10(v) / 3.0) : 0.0;
}
} // namespace

// ---- QGuiVuMeter ------------------------------------------------------------

QGuiVuMeter::QGuiVuMeter(QWidget *parent, const QString &offPictureName, const QString &onPictureName)
    : QWidget(parent), m_offName(offPictureName), m_onName(onPictureName)
{
    loadCachedPixmap(offPictureName, m_off);
    loadCachedPixmap(onPictureName, m_on);
    // The unscaled copies let scaleControl start from the originals, so repeated scaling does not
    // add up losses.
    m_offUnscaled = m_off;
    m_onUnscaled = m_on;
    fitToPictures();
}

// The lit picture is applied last and so decides the size when both are loaded. The direction is
// read from the final size, so it must come last; a square picture counts as vertical.
void QGuiVuMeter::fitToPictures()
{
    if (!m_off.isNull())
        setFixedSize(m_off.size());
    if (!m_on.isNull())
        setFixedSize(m_on.size());
    if (m_off.isNull() && m_on.isNull())
        setFixedSize(0, 0);
    m_horizontal = height() < width();
}

double QGuiVuMeter::levelPosition(double v) const
{
    // NaN would pass through std::clamp unchanged and then be turned into a pixel count.
    if (std::isnan(v))
        return 0.0;
    if (m_decibelMode) {
        // A level of 0.5 gives u = 0.75 and a share of 0.4375; 1.0 gives 0.75 and 2.0 the full
        // bar. Without the clamp, levels above 2.0 would make the curve fall again.
        v = std::clamp(v, 0.0, 2.0);
        const double u = 1.0 - v / 2.0;
        v = 1.0 - u * u;
    }
    return clampUnit(v);
}

void QGuiVuMeter::valueChanged(double)
{
    repaintOnValueChange(this);
}

void QGuiVuMeter::scaleControl(double widthScaler, double heightScaler)
{
    if (!m_offUnscaled.isNull())
        scaledPixmap(m_offUnscaled, m_off, m_offName, widthScaler, heightScaler);
    if (!m_onUnscaled.isNull())
        scaledPixmap(m_onUnscaled, m_on, m_onName, widthScaler, heightScaler);
    // Size and direction come from the scaled pictures, so this must follow both scalings.
    fitToPictures();
    update();
}

// Must run inside a paint event, because it opens a QPainter on the widget. Without a lit picture
// the level is ignored and the unlit one is drawn whole.
void QGuiVuMeter::paintMeter(double v)
{
    QPainter p(this);
    if (m_on.isNull()) {
        if (!m_off.isNull())
            p.drawPixmap(0, 0, m_off);
        return;
    }
    v = levelPosition(v);
    const int w = width(), h = height();
    if (!m_horizontal) {
        // Height 100 at 0.75 gives y = 25: rows 25 to 99 are lit, rows 0 to 24 unlit. QPainter
        // takes a source height of 0 as the rest of the picture, so without the y > 0 test a full
        // meter would be covered by the unlit picture.
        const int y = h - int(h * v);
        p.drawPixmap(0, y, m_on, 0, y, w, h - y);
        if (!m_off.isNull() && y > 0)
            p.drawPixmap(0, 0, m_off, 0, 0, w, y);
    } else {
        const int x = int(w * v);
        // A source width of 0 also means the rest of the picture, so without this test level zero
        // would look fully lit.
        if (x > 0)
            p.drawPixmap(0, 0, m_on, 0, 0, x, h);
        if (!m_off.isNull())
            p.drawPixmap(x, 0, m_off, x, 0, w - x, h);
    }
}

void QGuiVuMeter::paintEvent(QPaintEvent *)
{
    paintMeter(value());
}

// ---- QColorMeter ------------------------------------------------------------

QColorMeter::QColorMeter(QWidget *parent, const QColor &passive, const QColor &active, const QColor &background,
                         bool horizontal, bool mouseEnabled)
    : QWidget(parent),
      m_passive(passive),
      m_active(active),
      m_background(background),
      m_horizontal(horizontal),
      m_mouseEnabled(mouseEnabled)
{
}

QColor QColorMeter::colourFor(double v) const
{
    v = clampUnit(v);
    // Mixes one channel: from 0 to 200 at 0.25 gives 50. The alpha of the two colours is not
    // carried over.
    auto blend = [v](int a, int b) { return std::clamp(int(std::lround(a * (1.0 - v) + b * v)), 0, 255); };
    return QColor(blend(m_passive.red(), m_active.red()), blend(m_passive.green(), m_active.green()),
                  blend(m_passive.blue(), m_active.blue()));
}

void QColorMeter::valueChanged(double)
{
    repaintOnValueChange(this);
}

void QColorMeter::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const double v = clampUnit(value());
    const QColor colour = colourFor(v);
    const int w = width(), h = height();
    if (m_horizontal) {
        // Width 200 at 0.25 gives n = 50. The filled part has one colour for the current value,
        // not a gradient, and both rectangles share n so they meet without gap or overlap.
        const int n = int(w * v);
        p.fillRect(QRect(0, 0, n, h), colour);
        p.fillRect(QRect(n, 0, w - n, h), m_background);
    } else {
        const int n = int(h * v);
        p.fillRect(QRect(0, h - n, w, n), colour);
        p.fillRect(QRect(0, 0, w, h - n), m_background);
    }
}

// A plain press only opens the edit; the value first changes on a move. Control with the left
// button resets to the default, and a drag may follow from there.
void QColorMeter::mousePressEvent(QMouseEvent *event)
{
    if (!m_mouseEnabled || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    QGuiValue *v = model();
    if (v && (event->modifiers() & Qt::ControlModifier)) {
        v->setValue(v->defaultValue());
        update();
    }
    if (v)
        m_edit.begin(v);
    event->accept();
}

void QColorMeter::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_mouseEnabled) {
        event->ignore();
        return;
    }
    event->accept();
    const int w = width(), h = height();
    if (w <= 0 || h <= 0)
        return;
    QGuiValue *model = this->model();
    if (!model)
        return;
    // The pointer is clamped to the bar, so dragging outside pins the value at 0 or 1. Vertical
    // bars count from the bottom: height 100 and y = 25 give 0.75.
    const double v = m_horizontal ? double(std::clamp(event->pos().x(), 0, w)) / w
                                  : double(std::clamp(h - event->pos().y(), 0, h)) / h;
    model->setValue(v);
}

void QColorMeter::mouseReleaseEvent(QMouseEvent *event)
{
    // Closed without testing m_mouseEnabled, so a drag still ends properly if the mouse is
    // disabled halfway.
    m_edit.end();
    event->accept();
}

// ---- QGuiFaderMeter ---------------------------------------------------------

QGuiFaderMeter::QGuiFaderMeter(QWidget *parent, const QString &backgroundName, const QString &handleName,
                               const QString &meterName, int segments, QGuiValue *faderValue,
                               const QList<QGuiValue *> &meterValues, int meterValueCount, bool horizontal,
                               int margin, int meterXOffset, int meterYOffset, bool useGuiMeters)
    : QWidget(parent),
      m_faderValue(faderValue),
      m_meterValueCount(meterValueCount),
      m_horizontal(horizontal),
      m_useGuiMeters(useGuiMeters)
{
    QPixmap background;
    loadCachedPixmap(backgroundName, background);
    m_background = new PictureLabel(this);
    m_background->setPixmap(background);
    m_background->setFixedSize(background.size());
    // The background picture sets the widget size, which handle placement and dragging both read.
    setFixedSize(background.size());
    if (faderValue)
        faderValue->connectTo(this);

    loadCachedPixmap(handleName, m_handle);
    m_handleLabel = new PictureLabel(this);
    m_handleLabel->setPixmap(m_handle);
    m_handleLabel->setFixedSize(m_handle.size());
    // The handle label must not swallow the presses meant for the fader.
    m_handleLabel->setAttribute(Qt::WA_TransparentForMouseEvents);

    const int count = ZeFilmStrip::safeFrameCount(segments);
    // Meters stack downwards when horizontal and side by side otherwise. With margin 4 and meters
    // 10 wide they start at 4, 18 and 32.
    int pos = margin;
    for (QGuiValue *meterValue : meterValues) {
        if (meterValue)
            meterValue->connectTo(this);
        QWidget *meter;
        if (useGuiMeters) {
            auto *vu = new QGuiVuMeter(this, QString(), meterName);
            vu->setDecibelMode(true);
            vu->setModel(meterValue);
            meter = vu;
        } else {
            auto *movie = new QGuiMovie(this, meterName, count, horizontal, false);
            movie->setModel(meterValue);
            meter = movie;
        }
        meter->setAttribute(Qt::WA_TransparentForMouseEvents);
        // Each meter takes its own extent, so the row never overlaps.
        if (horizontal) {
            meter->move(meterXOffset, pos);
            pos += meter->height() + margin;
        } else {
            meter->move(pos, meterYOffset);
            pos += meter->width() + margin;
        }
        m_meters << meter;
    }
    // Meters are created after the handle and would cover it, as later siblings lie on top; the
    // handle is therefore raised again.
    m_background->lower();
    m_handleLabel->raise();
    // Puts the handle in place for the starting value, which needs the sizes and pictures set
    // above.
    if (faderValue)
        valueChanged(faderValue);
}

QList<QWidget *> QGuiFaderMeter::meters() const
{
    // Meters deleted elsewhere have cleared their QPointer and are left out, so the list can be
    // shorter than the one given at construction.
    QList<QWidget *> list;
    for (const QPointer<QWidget> &m : m_meters)
        if (m)
            list << m.data();
    return list;
}

void QGuiFaderMeter::updateToolTip(double v, bool show)
{
    const QString text = QStringLiteral("Volume: %1 dB").arg(decibels(v));
    if (show)
        QToolTip::showText(QCursor::pos(), text, this);
    setToolTip(text);
}

void QGuiFaderMeter::valueChanged(QGuiValue *value)
{
    // Meter values are connected to this object too, so anything but the fader's own value is
    // dropped here.
    QGuiValue *fader = m_faderValue.data();
    if (!fader || value != fader)
        return;
    const double x = squareLawPosition(fader->value());
    const int w = width(), h = height();
    // Only the room left beside the handle is travel: width 200 and handle 20 at x = 0.5 give 90.
    // Vertically, x = 0 is the bottom and x = 1 the top.
    if (m_horizontal)
        m_handleLabel->move(int((w - m_handle.width()) * x), 1);
    else
        m_handleLabel->move(1, (h - m_handle.height()) - int((h - m_handle.height()) * x));
    // The text tells the value's level; x is only where the handle sits.
    if (m_useGuiMeters)
        updateToolTip(fader->value(), false);
}

void QGuiFaderMeter::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    QGuiValue *fader = m_faderValue.data();
    // The reset comes first, so the tool tip below shows the reset value.
    if (fader && (event->modifiers() & Qt::ControlModifier)) {
        fader->setValue(fader->defaultValue());
        update();
    }
    if (m_useGuiMeters && fader)
        updateToolTip(fader->value(), true);
    if (fader)
        m_edit.begin(fader);
    event->accept();
}

void QGuiFaderMeter::mouseMoveEvent(QMouseEvent *event)
{
    event->accept();
    if (m_handle.isNull())
        return;
    double travel, p;
    // Half a handle is taken off so that its centre follows the pointer. With height 200, handle
    // 20 and y = 100, p is 90 of 180, which is position 0.5 before the square law.
    if (m_horizontal) {
        travel = width() - m_handle.width();
        p = event->pos().x() - m_handle.width() / 2;
    } else {
        travel = height() - m_handle.height();
        p = height() - m_handle.height() / 2 - event->pos().y();
    }
    // A handle as large as the meter leaves no travel to map.
    if (travel <= 0)
        return;
    p = std::clamp(p, 0.0, travel);
    double v = p / travel;
    if (m_squareLaw)
        v = squareLawValue(v);
    v = clampUnit(v);
    if (m_useGuiMeters)
        updateToolTip(v, true);
    if (QGuiValue *fader = m_faderValue.data())
        fader->setValue(v);
}

void QGuiFaderMeter::mouseReleaseEvent(QMouseEvent *event)
{
    // The edit is closed before the signal, so receivers run after it has ended.
    m_edit.end();
    event->accept();
    emit mouseReleased();
}

// ---- ZeFaderMeter -----------------------------------------------------------

ZeFaderMeter::ZeFaderMeter(QWidget *parent, QGuiValue *faderValue, QGuiValue *meterValue,
                           const QString &handleName, const QString &meterName, int handleOffsetX,
                           int handleOffsetY, const QRect &handleArea)
    : QWidget(parent),
      m_handleArea(handleArea),
      m_faderValue(faderValue),
      m_meterValue(meterValue),
      m_offsetX(handleOffsetX),
      m_offsetY(handleOffsetY)
{
    loadCachedPixmap(handleName, m_handle);
    loadCachedPixmap(meterName, m_meter);
    m_meterArea = QRect(0, 0, m_meter.width(), m_meter.height());
    const QSize area = handleAreaSize();
    setFixedSize(std::max({m_meterArea.width(), m_handle.width(), area.width()}),
                 std::max(m_meterArea.height(), area.height()));
    if (faderValue)
        faderValue->connectTo(this);
    if (meterValue)
        meterValue->connectTo(this);
    updateToolTip();
}

QSize ZeFaderMeter::handleAreaSize() const
{
    // Without a usable area the handle picture's own size is the area.
    if (m_handleArea.isNull() || !m_handleArea.isValid())
        return m_handle.size();
    return m_handleArea.size();
}

void ZeFaderMeter::setScaleType(int type)
{
    // Unknown types fall back to Linear.
    m_scaleType = (type >= Linear && type <= Square) ? type : Linear;
    update();
}

// Log raises low values, 0.125 to 0.5, while InverseLog lowers them, 0.5 to 0.125. toValue swaps
// the two formulas, so the pairs must stay matched.
double ZeFaderMeter::toPosition(double v) const
{
    v = clampUnit(v);
    switch (m_scaleType) {
    case Log: return clampUnit(cubeRoot(v));
    case InverseLog: return v * v * v;
    case Square: return squareLawPosition(v);
    default: return v;
    }
}

double ZeFaderMeter::toValue(double position) const
{
    const double p = clampUnit(position);
    switch (m_scaleType) {
    case Log: return p * p * p;
    case InverseLog: return clampUnit(cubeRoot(p));
    case Square: return squareLawValue(p);
    default: return p;
    }
}

void ZeFaderMeter::updateToolTip()
{
    if (QGuiValue *fader = m_faderValue.data())
        setToolTip(QStringLiteral("%1 dB").arg(decibels(fader->value())));
}

void ZeFaderMeter::valueChanged(QGuiValue *)
{
    // Both values arrive here; positions are worked out while painting, so a repaint is enough.
    update();
}

void ZeFaderMeter::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const bool horizontal = isHorizontal();
    const int mw = m_meterArea.width(), mh = m_meterArea.height();
    // Only a negative offset moves the meter picture: -5 shifts it by 5 pixels.
    const QPoint shift(m_offsetX < 0 ? -m_offsetX : 0, m_offsetY < 0 ? -m_offsetY : 0);
    QGuiValue *meter = m_meterValue.data();
    if (meter && !m_meter.isNull()) {
        const double m = clampUnit(meter->normalizedValue());
        if (horizontal) {
            const int n = int(mw * m);
            // An empty source rectangle would draw the whole picture.
            if (n > 0)
                p.drawPixmap(shift, m_meter, QRect(0, 0, n, mh));
        } else {
            // Height 100 at 0.25 gives top = 74. At zero one row stays visible, and at full level
            // the result of -1 is raised to 0.
            const int top = std::max(0, mh - 1 - int(mh * m));
            p.drawPixmap(shift + QPoint(0, top), m_meter, QRect(0, top, mw, mh - top));
        }
    }
    QGuiValue *fader = m_faderValue.data();
    if (fader && !m_handle.isNull()) {
        const double v = toPosition(fader->normalizedValue());
        const QSize area = handleAreaSize();
        if (horizontal) {
            // With meter width 200 and area width 20, v = 0.5 gives x = 90 and a centre of 100.
            // The stored point is what handleCentre returns, so it is 0, 0 until a handle has been
            // painted.
            const int half = area.width() / 2;
            const int x = int((mw - 2 * half) * v + half) - half;
            p.drawPixmap(x, 0, m_handle);
            m_handleX = x + half;
            m_handleY = 0;
        } else {
            // The same travel counted from the bottom: v = 0 puts the centre half an area above
            // the lower edge. The stored x is the area's right edge, so the tool tip appears
            // beside the handle.
            const int half = area.height() / 2;
            const int top = mh - half;
            const int y = int(top - (top - half) * v) - half;
            p.drawPixmap(0, y, m_handle);
            m_handleX = area.width();
            m_handleY = y + half;
        }
    }
}

void ZeFaderMeter::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    QGuiValue *fader = m_faderValue.data();
    if (fader && (event->modifiers() & Qt::ControlModifier)) {
        // Resets to m_resetValue, 0.5 or 0 dB, and not to the value's own default.
        fader->setValue(m_resetValue);
        updateToolTip();
        update();
    }
    if (fader)
        m_edit.begin(fader);
    event->accept();
}

void ZeFaderMeter::mouseMoveEvent(QMouseEvent *event)
{
    event->accept();
    if (m_meter.isNull())
        return;
    const QSize area = handleAreaSize();
    int half, travel, p;
    // Mirrors the travel in paintEvent. A vertical meter 200 high with area 20 and y = 100 gives p
    // = 90 of 180, position 0.5, which the Log curve turns into 0.125.
    if (isHorizontal()) {
        half = area.width() / 2;
        travel = m_meterArea.width() - 2 * half;
        p = event->pos().x() - half;
    } else {
        half = area.height() / 2;
        travel = m_meterArea.height() - 2 * half;
        p = m_meterArea.height() - half - event->pos().y();
    }
    if (travel <= 0)
        return;
    p = std::clamp(p, 0, travel);
    const double x = clampUnit(toValue(double(p) / travel));
    updateToolTip();
    QToolTip::showText(mapToGlobal(handleCentre()), toolTip(), this);
    if (QGuiValue *fader = m_faderValue.data())
        fader->setValue(x);
}

void ZeFaderMeter::mouseReleaseEvent(QMouseEvent *event)
{
    m_edit.end();
    // The drag shows its tip explicitly, so it is taken down here.
    QToolTip::hideText();
    event->accept();
}

// ---- QGuiMeterFader ---------------------------------------------------------

QGuiMeterFader::QGuiMeterFader(QWidget *parent) : QWidget(parent) {}

void QGuiMeterFader::paintEvent(QPaintEvent *)
{
    // Paints nothing itself; clearing the flag lets the next value change ask for a repaint.
    m_repaintPending = false;
}

// Ignored mouse events go on to the parent widget.
void QGuiMeterFader::mousePressEvent(QMouseEvent *event) { event->ignore(); }
void QGuiMeterFader::mouseReleaseEvent(QMouseEvent *event) { event->ignore(); }
void QGuiMeterFader::mouseMoveEvent(QMouseEvent *event) { event->ignore(); }

void QGuiMeterFader::valueChanged(QGuiValue *)
{
    // While the widget is hidden no paint event arrives, so the flag stays set until it is shown
    // and painted.
    if (m_repaintPending)
        return;
    m_repaintPending = true;
    update();
}
