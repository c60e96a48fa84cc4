#include "views/ZeDynamicSpectrumView.h"

#include <QPaintEvent>
#include <QPainter>
#include <QTimerEvent>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "spectral/ZeSpectrumSnapshot.h"

namespace {
// Amplitudes that are not numbers draw as silence.
double finiteOr0(double v)
{
    return std::isfinite(v) ? v : 0.0;
}

double clamp01(double v)
{
    return v > 0.0 ? (v < 1.0 ? v : 1.0) : 0.0; // NaN gives 0
}

// Scales a colour's red, green and blue by f (0..1).
QColor dimmed(const QColor &c, double f)
{
    return QColor::fromRgbF(c.redF() * f, c.greenF() * f, c.blueF() * f);
}

// Doubling from the lowest frequency reaches any finite highest within
// about two thousand steps; this only guards against a range gone wrong.
constexpr int MaxLabels = 4096;
constexpr int LabelSpacing = 40;
}

ZeDynamicSpectrumView::ZeDynamicSpectrumView(std::shared_ptr<const ZeSpectrumSnapshot> source, QWidget *parent)
    : QWidget(parent), ZeRainbowColors(100), m_source(std::move(source)),
      m_frame(size_t(ZeSpectrumSnapshot::Capacity)), m_probe(size_t(ZeSpectrumSnapshot::Capacity))
{
    // Every pixel comes from the picture: no system background, no fill.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
    resetPicture();
    startTicks();
}

void ZeDynamicSpectrumView::startTicks()
{
    if (!m_timer)
        m_timer = startTimer(TickMs, Qt::CoarseTimer);
}

void ZeDynamicSpectrumView::showEvent(QShowEvent *event)
{
    QWidget *top = window();
    if (top != this && top != m_watchedWindow) {
        if (m_watchedWindow)
            m_watchedWindow->removeEventFilter(this);
        top->installEventFilter(this);
        m_watchedWindow = top;
    }
    startTicks();
    if (m_due)
        update();
    QWidget::showEvent(event);
}

bool ZeDynamicSpectrumView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_watchedWindow && (event->type() == QEvent::WindowStateChange || event->type() == QEvent::Show)
        && seen()) {
        startTicks();
        if (m_due)
            update();
    }
    return QWidget::eventFilter(watched, event);
}

ZeDynamicSpectrumView::~ZeDynamicSpectrumView() = default;

void ZeDynamicSpectrumView::setSource(std::shared_ptr<const ZeSpectrumSnapshot> source)
{
    m_source = std::move(source);
}

void ZeDynamicSpectrumView::setFrequencyRange(double lowest, double highest)
{
    m_lowest = lowest;
    m_highest = highest;
    update();
}

bool ZeDynamicSpectrumView::usesFrequencyAxis() const
{
    return m_highest > 0.0 && m_lowest > 0.0 && m_highest > m_lowest && std::isfinite(m_highest);
}

void ZeDynamicSpectrumView::setGain(double gain)
{
    if (std::isfinite(gain))
        m_gain = gain;
}

void ZeDynamicSpectrumView::setHighlightFrequency(double f)
{
    m_highlight = std::isfinite(f) ? f : 0.0;
}

void ZeDynamicSpectrumView::setBarWidth(double width)
{
    if (std::isfinite(width) && width > 0.0)
        m_barWidth = width;
}

double ZeDynamicSpectrumView::frequencyToX(double f) const
{
    if (!usesFrequencyAxis())
        return 0.0;
    const double low = std::log10(m_lowest);
    const double scale = width() / (std::log10(m_highest) - low);
    f = std::clamp(f, m_lowest, m_highest);
    return (std::log10(f) - low) * scale;
}

QVector<ZeDynamicSpectrumView::AxisLabel> ZeDynamicSpectrumView::axisLabels() const
{
    QVector<AxisLabel> labels;
    if (!usesFrequencyAxis() || width() <= 0)
        return labels;
    const QFontMetrics metrics(font());
    double last = -100.0;
    double f = m_lowest;
    for (int i = 0; i < MaxLabels && f < m_highest; ++i, f *= 2.0) {
        const double x = frequencyToX(f);
        if (x - last < LabelSpacing)
            continue;
        const QString text = QString::number(qint64(f));
        const int left = x < LabelSpacing ? 0 : int(x - metrics.horizontalAdvance(text) / 2.0);
        labels.append({x, left, text});
        last = x;
    }
    return labels;
}

void ZeDynamicSpectrumView::resetPicture()
{
    const QSize size = this->size();
    if (size.isEmpty()) {
        m_picture = QImage();
        return;
    }
    // The screen's own format: a 16-bit picture had to be converted at
    // every repaint, which tripled the cost of a tick.
    m_picture = QImage(size, QImage::Format_RGB32);
    m_picture.fill(m_background);
}

void ZeDynamicSpectrumView::scrollPicture()
{
    // The trail moves one pixel right and two up. Qt does not define a
    // picture drawn onto itself with overlap, so the rows move here: row y
    // takes row y + 2 shifted right by one. What the move uncovers, the
    // left column and the two bottom rows, becomes background: kept as it
    // was, it would be carried up again at every tick, and a bar of a
    // frame long gone would go on drawing its line.
    const int w = m_picture.width();
    const int h = m_picture.height();
    const QRgb background = m_background.rgb();
    if (w < 2 || h < 3) {
        m_picture.fill(background);
        return;
    }
    // The picture is always 32 bits a pixel (resetPicture).
    for (int y = 0; y + 2 < h; ++y) {
        auto *dst = reinterpret_cast<QRgb *>(m_picture.scanLine(y));
        const auto *src = reinterpret_cast<const QRgb *>(m_picture.constScanLine(y + 2));
        std::memmove(dst + 1, src, size_t(w - 1) * sizeof(QRgb));
        dst[0] = background;
    }
    for (int y = h - 2; y < h; ++y) {
        auto *row = reinterpret_cast<QRgb *>(m_picture.scanLine(y));
        std::fill(row, row + w, background);
    }
}

void ZeDynamicSpectrumView::fillBar(int left, int top, int right, QRgb colour)
{
    const int w = m_picture.width();
    const int h = m_picture.height();
    left = std::max(left, 0);
    right = std::min(right, w - 1);
    top = std::max(top, 0);
    if (left > right || top > h - 1)
        return;
    // The picture is always 32 bits a pixel, opaque (resetPicture).
    const QRgb pixel = 0xff000000u | colour;
    for (int y = top; y < h; ++y) {
        auto *row = reinterpret_cast<QRgb *>(m_picture.scanLine(y));
        std::fill(row + left, row + right + 1, pixel);
    }
}

void ZeDynamicSpectrumView::drawFrame(const ZeSpectrum::Partial *p, int n, double base)
{
    const int w = m_picture.width();
    const int h = m_picture.height();

    // Top of a bar for amplitude a, and the brightness it is drawn with.
    auto bar = [&](double a, int &top, double &level) {
        a = finiteOr0(a);
        if (m_peakBars) {
            level = clamp01(a * m_gain * 10.0);
            const double g = std::clamp(std::trunc(level * 2.0 * m_gain), 2.0, double(h));
            top = h - int(g);
        } else {
            level = std::min(a, 1.0) * m_gain;
            top = int(std::clamp(std::trunc(h - level * h), 0.0, double(h)));
            level = 1.0;
        }
    };

    if (usesFrequencyAxis()) {
        const double half = std::max(1.0, m_barWidth / 2.0);
        const bool band = m_highlight > 0.0 && base > 0.0 && std::isfinite(base);
        const double bandLow = m_highlight - base / 2.0;
        const double bandHigh = m_highlight + base / 2.0;
        const double low = std::log10(m_lowest);
        const double scale = w / (std::log10(m_highest) - low);
        for (int i = 0; i < n; ++i) {
            const double f = p[i].frequency;
            if (std::isnan(f))
                continue;
            const double x = (std::log10(std::clamp(f, m_lowest, m_highest)) - low) * scale;
            int top;
            double level;
            bar(p[i].amplitude, top, level);
            if (top > h - 1)
                continue;
            QColor colour = tableColor(x / w);
            if (m_peakBars) {
                if (band && f >= bandLow && f <= bandHigh)
                    colour = Qt::white;
                else
                    colour = dimmed(colour, 0.75 * level + 0.25);
            }
            fillBar(int(x - half), top, int(x + half), colour.rgb());
        }
    } else {
        for (int i = 0; i < n; ++i) {
            const double x = i * m_barWidth;
            if (x >= w)
                break;
            int top;
            double level;
            bar(p[i].amplitude, top, level);
            if (top > h - 1)
                continue;
            QColor colour = tableColor(double(i) / n);
            if (m_peakBars)
                colour = dimmed(colour, 0.75 * level + 0.25);
            fillBar(int(x), top, int(x + m_barWidth), colour.rgb());
        }
    }
}

bool ZeDynamicSpectrumView::Look::operator==(const Look &o) const
{
    return gain == o.gain && highlight == o.highlight && lowest == o.lowest && highest == o.highest
        && barWidth == o.barWidth && saturation == o.saturation && peakBars == o.peakBars && size == o.size;
}

ZeDynamicSpectrumView::Look ZeDynamicSpectrumView::look() const
{
    return Look{m_gain, m_highlight, m_lowest, m_highest, m_barWidth, saturation(), m_peakBars, m_picture.size()};
}

namespace {
bool sameFrame(const std::vector<ZeSpectrum::Partial> &a, const std::vector<ZeSpectrum::Partial> &b, int n)
{
    return std::memcmp(a.data(), b.data(), sizeof(ZeSpectrum::Partial) * size_t(n)) == 0;
}
} // namespace

bool ZeDynamicSpectrumView::advance()
{
    // A hidden widget gets its resize event only when shown.
    if (m_picture.size() != size())
        resetPicture();
    if (!m_source || m_picture.isNull())
        return false;
    int n = 0;
    double base = 0.0;
    // A read that kept meeting a publish leaves the picture as it was.
    if (!m_source->read(m_probe.data(), n, base))
        return false;
    const Look now = look();
    const bool same = n == m_count && base == m_base && now == m_drawnLook && sameFrame(m_probe, m_frame, n);
    m_frame.swap(m_probe);
    m_count = n;
    m_base = base;
    m_drawnLook = now;
    m_sameTicks = same ? std::min(m_sameTicks + 1, 1 << 20) : 1;
    scrollPicture();
    drawFrame(m_frame.data(), n, base);
    ++m_ticks;
    return true;
}

bool ZeDynamicSpectrumView::tickChangesNothing()
{
    // Each tick moves the trail two rows up: after this many ticks of one
    // frame no pixel holds anything older.
    const int settled = m_picture.height() / 2 + 2;
    if (m_sameTicks < settled || m_picture.size() != size() || !m_source || !(look() == m_drawnLook))
        return false;
    int n = 0;
    double base = 0.0;
    if (!m_source->read(m_probe.data(), n, base))
        return false;
    return n == m_count && base == m_base && sameFrame(m_probe, m_frame, n);
}

bool ZeDynamicSpectrumView::seen() const
{
    if (!isVisible())
        return false;
    const QWidget *top = window();
    if (top->isMinimized())
        return false;
    const QWindow *handle = top->windowHandle();
    return !handle || handle->isExposed();
}

void ZeDynamicSpectrumView::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_timer) {
        QWidget::timerEvent(event);
        return;
    }
    ++m_timerTicks;
    // Unseen, the step waits for the paint that showing the view brings,
    // and the ticks wait with it.
    if (!seen()) {
        m_due = true;
        killTimer(m_timer);
        m_timer = 0;
        return;
    }
    if (tickChangesNothing()) {
        m_due = false;
        return;
    }
    m_due = true;
    update();
}

void ZeDynamicSpectrumView::resizeEvent(QResizeEvent *)
{
    resetPicture();
}

void ZeDynamicSpectrumView::paintEvent(QPaintEvent *event)
{
    // A paint that comes while nobody sees the view (some platforms paint a
    // minimised window, a grab paints a hidden one) shows the picture as it
    // is and leaves the step for when the view is seen.
    const bool seenNow = seen();
    if (seenNow)
        startTicks();
    if (m_due && seenNow) {
        m_due = false;
        // The trail moves for the whole view at once: a paint of a part of
        // it is followed by one of the rest.
        if (advance() && !event->rect().contains(rect()))
            update();
    }
    if (!m_source || m_picture.isNull())
        return;
    QPainter painter(this);
    painter.drawImage(0, 0, m_picture);
    // The labels and their laid-out texts stay until the width, the range
    // or the font changes.
    if (m_labels.width != width() || m_labels.lowest != m_lowest || m_labels.highest != m_highest
        || m_labels.font != font()) {
        m_labels.width = width();
        m_labels.lowest = m_lowest;
        m_labels.highest = m_highest;
        m_labels.font = font();
        m_labels.labels = axisLabels();
        m_labels.texts.clear();
        for (const AxisLabel &label : m_labels.labels) {
            QStaticText text(label.text);
            text.setTextFormat(Qt::PlainText);
            text.prepare(QTransform(), font());
            m_labels.texts.append(text);
        }
    }
    if (m_labels.labels.isEmpty())
        return;
    painter.setPen(Qt::white);
    const int top = height() - 1 - QFontMetrics(font()).ascent();
    for (int i = 0; i < m_labels.labels.size(); ++i)
        painter.drawStaticText(QPoint(m_labels.labels[i].left, top), m_labels.texts[i]);
}
