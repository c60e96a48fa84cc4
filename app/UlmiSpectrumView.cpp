/*
 * Draws a list of values as vertical bars on a gradient and turns mouse input back into value
 * changes. With a positive upper frequency the bars stand on a logarithmic axis with a marker and
 * octave labels; otherwise they are equally wide. In bar-edit mode the mouse writes to the bar
 * under it or opens a menu of patterns; outside it, a press or drag sets a frequency value of the
 * process. Edits go through setValue, and valueChanged only asks for a repaint.
 */
#include "app/UlmiSpectrumView.h"

#include <QLinearGradient>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "app/TinnitusProcess.h"
#include "core/QGuiValue.h"

UlmiSpectrumView::UlmiSpectrumView(TinnitusProcess *process, const QList<QGuiValue *> &values, bool left,
                                   QWidget *parent)
    : QWidget(parent), ZeRainbowColors(100), m_values(values), m_process(process), m_left(left)
{
    // Null entries stay in the list, because an entry's index gives its bar or bin; painting shows
    // them as 0 and editing skips them.
    for (QGuiValue *v : m_values)
        if (v)
            v->connectTo(this);
}

void UlmiSpectrumView::setFrequencyRange(double low, double high)
{
    m_low = low;
    m_high = high;
    update();
}

void UlmiSpectrumView::setBinWidth(double hz)
{
    if (std::isfinite(hz) && hz >= 1.0)
        m_binWidth = hz;
}

// Every decade gets the same width: from 100 to 10000 Hz on 400 pixels, 1000 Hz lands on column
// 200. The result is not clamped, so a frequency outside the range gives a column outside the
// widget.
double UlmiSpectrumView::columnOf(double hz) const
{
    const double span = std::log10(m_high) - std::log10(m_low);
    if (!(span > 0.0) || hz <= 0.0)
        return 0.0;
    return (std::log10(hz) - std::log10(m_low)) * (width() / span);
}

void UlmiSpectrumView::valueChanged(QGuiValue *) { update(); }

void UlmiSpectrumView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const int W = width();
    const int H = height();
    p.eraseRect(rect());
    QLinearGradient gradient(0, 0, W, 0);
    gradient.setColorAt(0.0, QColor(160, 180, 240));
    gradient.setColorAt(1.0, QColor(80, 90, 120));
    p.fillRect(QRect(QPoint(0, 0), QPoint(W - 1, H - 1)), gradient);
    p.setPen(Qt::black);
    p.drawLine(0, 0, W, 0);
    p.drawLine(0, H / 2, W, H / 2);

    const bool axis = m_high > 0.0 && m_low > 0.0 && m_high > m_low;
    if (axis) {
        const double m = columnOf(m_marker);
        p.setPen(Qt::black);
        p.drawLine(int(m - 1), 0, int(m - 1), H);
        p.drawLine(int(m + 1), 0, int(m + 1), H);
        p.setPen(Qt::white);
        p.drawLine(int(m), 0, int(m), H);
    }

    const int n = m_values.size();
    // QRect counts both corners as inside, so they are put in order first. A value of 0 at height
    // 200 asks for rows 200 to 199; after the swap row 199 is still painted, and the bar keeps one
    // visible line.
    auto fillBar = [&](int x0, int y0, int x1, int y1, const QColor &c) {
        if (x1 < x0)
            std::swap(x0, x1);
        if (y1 < y0)
            std::swap(y0, y1);
        p.fillRect(QRect(QPoint(x0, y0), QPoint(x1, y1)), c);
    };
    if (m_high > 0.0) {
        if (axis) {
            // Each bar reaches from the column of the bin drawn before it to its own; the first
            // starts at the left edge.
            double prev = 0.0;
            for (int k = 0; k < n; ++k) {
                const double f = k * m_binWidth;
                if (f < m_low)
                    continue;
                if (f > m_high)
                    break;
                const double x = columnOf(f);
                const double v = std::clamp(m_values[k] ? m_values[k]->value() : 0.0, 0.0, 1.0);
                fillBar(int(prev), int(H - v * H), int(x), H - 1, tableColor(W > 0 ? x / W : 0.0));
                prev = x;
            }
        }
    } else {
        for (int i = 0; i < n; ++i) {
            const double v = std::clamp(m_values[i] ? m_values[i]->value() : 0.0, 0.0, 1.0);
            fillBar(int(i * m_barWidth), int(H - v * H), int((i + 1) * m_barWidth), H - 1,
                    tableColor(double(i) / n));
        }
        return;
    }

    if (!axis)
        return;
    p.setPen(Qt::white);
    const QFontMetrics metrics(p.font());
    double last = -100.0;
    // Doubling needs a start above 0, or the loop would never end; the axis check ensures it. A
    // label must stand at least 40 pixels after the last one: at 30 pixels an octave, every second
    // one is written. The start of -100 lets the label at column 0 through.
    for (double f = m_low; f < m_high; f *= 2.0) {
        const double x = columnOf(f);
        if (x >= last + 40.0) {
            const QString text = QString::number(qint64(f));
            const int w = metrics.horizontalAdvance(text);
            p.drawText(x < 40.0 ? 0 : int(x - w / 2), H, text);
            last = x;
        }
    }
}

void UlmiSpectrumView::setFrequencyFrom(int x)
{
    if (!m_process || width() <= 0)
        return;
    // A drag can go on outside the widget, so positions beyond either edge count as the edge.
    const double pos = std::clamp(double(x) / width(), 0.0, 1.0);
    int target = TinnitusProcess::FrequencyLeftId;
    // The right view moves the left frequency too while the channels are linked.
    if (!m_left) {
        QGuiValue *link = m_process->valueById(TinnitusProcess::ChannelLinkId);
        if (!(link && link->value() > 0.0))
            target = TinnitusProcess::FrequencyRightId;
    }
    if (QGuiValue *v = m_process->valueById(target))
        v->setValue(pos);
}

void UlmiSpectrumView::mousePressEvent(QMouseEvent *event)
{
    if (m_barEdit) {
        if (event->buttons() & Qt::LeftButton)
            editBar(event->pos().x(), event->pos().y(), event->modifiers());
        else if (event->buttons() & Qt::RightButton)
            showPatternMenu(event->globalPos());
        event->accept();
        return;
    }
    event->accept();
    m_dragging = true;
    setFrequencyFrom(event->pos().x());
}

void UlmiSpectrumView::mouseMoveEvent(QMouseEvent *event)
{
    if (m_barEdit) {
        if (event->buttons() & Qt::LeftButton)
            editBar(event->pos().x(), event->pos().y(), event->modifiers());
        return;
    }
    if (m_dragging)
        setFrequencyFrom(event->pos().x());
}

void UlmiSpectrumView::mouseReleaseEvent(QMouseEvent *) { m_dragging = false; }

void UlmiSpectrumView::editBar(int x, int y, Qt::KeyboardModifiers modifiers)
{
    if (!(m_barWidth > 0.0) || height() <= 0)
        return;
    const double position = x / m_barWidth;
    // Checked before the cut to int, which would turn -0.5 into bar 0. With bars 4 pixels wide, x
    // = 9 gives 2.25 and so bar 2.
    if (position < 0.0 || position >= m_values.size())
        return;
    const int index = int(position);
    double v;
    // Control wins over Shift, and Shift over Alt. Without them the height counts from the bottom:
    // y = 50 of 200 gives 0.75, clamped for a drag past the top or bottom.
    if (modifiers & Qt::ControlModifier)
        v = std::clamp(m_editValue, 0.0, 1.0);
    else if (modifiers & Qt::ShiftModifier)
        v = 1.0;
    else if (modifiers & Qt::AltModifier)
        v = 0.0;
    else
        v = std::clamp(double(height() - y) / height(), 0.0, 1.0);
    if (m_values[index])
        m_values[index]->setValue(v);
}

QStringList UlmiSpectrumView::patternNames()
{
    return {QStringLiteral("Default"),    QStringLiteral("All zero"),   QStringLiteral("All full"),
            QStringLiteral("Each 2nd A"), QStringLiteral("Each 2nd B"), QStringLiteral("1-2"),
            QStringLiteral("2-1"),        QStringLiteral("Descending"), QStringLiteral("Ascending")};
}

// Takes the untranslated name; an unknown one returns on the first pass, before any value is set.
// "1-2" works in pairs, 0, 0, 0.5, 0.5, and "Descending" over three values gives 0.75, 0.5, 0.25.
void UlmiSpectrumView::applyPattern(const QString &name)
{
    const int n = m_values.size();
    for (int i = 0; i < n; ++i) {
        // A value listed twice takes the pattern of its first place.
        const int first = m_values.indexOf(m_values[i]);
        double v;
        if (name == QLatin1String("Default"))
            v = 0.5;
        else if (name == QLatin1String("All zero"))
            v = 0.0;
        else if (name == QLatin1String("All full"))
            v = 1.0;
        else if (name == QLatin1String("Each 2nd A"))
            v = (first % 2) ? 0.5 : 0.0;
        else if (name == QLatin1String("Each 2nd B"))
            v = (first % 2) ? 0.0 : 0.5;
        else if (name == QLatin1String("1-2"))
            v = ((i / 2) % 2) ? 0.5 : 0.0;
        else if (name == QLatin1String("2-1"))
            v = ((i / 2) % 2) ? 0.0 : 0.5;
        else if (name == QLatin1String("Descending"))
            v = 0.75 - i * 0.75 / n;
        else if (name == QLatin1String("Ascending"))
            v = i * 0.75 / n;
        else
            return;
        if (m_values[i])
            m_values[i]->setValue(v);
    }
}

void UlmiSpectrumView::showPatternMenu(const QPoint &globalPos)
{
    QMenu menu(this);
    const QStringList names = patternNames();
    // The shown text is translated, while the data keeps the plain name that applyPattern
    // compares.
    for (const QString &name : names)
        menu.addAction(tr(name.toUtf8().constData()))->setData(name);
    // Closing the menu without a choice gives null and changes nothing.
    if (QAction *chosen = menu.exec(globalPos))
        applyPattern(chosen->data().toString());
}

// The pattern entries for the translation tools.
[[maybe_unused]] static const char *const kPatternTexts[] = {
    QT_TRANSLATE_NOOP("UlmiSpectrumView", "Default"),    QT_TRANSLATE_NOOP("UlmiSpectrumView", "All zero"),
    QT_TRANSLATE_NOOP("UlmiSpectrumView", "All full"),   QT_TRANSLATE_NOOP("UlmiSpectrumView", "Each 2nd A"),
    QT_TRANSLATE_NOOP("UlmiSpectrumView", "Each 2nd B"), QT_TRANSLATE_NOOP("UlmiSpectrumView", "1-2"),
    QT_TRANSLATE_NOOP("UlmiSpectrumView", "2-1"),        QT_TRANSLATE_NOOP("UlmiSpectrumView", "Descending"),
    QT_TRANSLATE_NOOP("UlmiSpectrumView", "Ascending")};
