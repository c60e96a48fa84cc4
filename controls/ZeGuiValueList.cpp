/*
 * Shows QGuiValue objects in two editable widgets: a list whose current row is the value, and a
 * row of bars with one value each. Both register with their values through connectTo, answer
 * valueChanged by updating the display, and write user input back with setValue. The list guards
 * its own row changes with m_filling so that they are not taken for user input. The bars keep no
 * copy of the values: painting reads them afresh. Values are held in QPointer, so one that is
 * deleted elsewhere just reads as null.
 */
#include "controls/ZeGuiValueList.h"

#include <QAction>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

// ---- ZeGuiValueList ---------------------------------------------------------

ZeGuiValueList::ZeGuiValueList(QWidget *parent, QGuiValue *value) : QWidget(parent)
{
    m_list = new QListWidget(this);
    m_list->move(0, 0);
    m_list->show();
    connect(m_list.data(), &QListWidget::currentRowChanged, this, &ZeGuiValueList::currentRowChanged);
    if (value)
        setModel(value);
}

void ZeGuiValueList::setModel(QGuiValue *value)
{
    // The old value is released first, so setting the same value twice does not leave two
    // registrations behind.
    if (QGuiValue *old = m_value.data()) {
        disconnect(old, &QGuiValue::menuItemsChanged, this, &ZeGuiValueList::menuItemsChanged);
        old->disconnectFrom(this);
    }
    // Must be stored before menuItemsChanged is called below, which ignores any value other than
    // the current one.
    m_value = value;
    if (!value)
        return;
    connect(value, &QGuiValue::menuItemsChanged, this, &ZeGuiValueList::menuItemsChanged, Qt::UniqueConnection);
    value->connectTo(this);
    menuItemsChanged(value);
}

void ZeGuiValueList::fillRows(QGuiValue *value)
{
    // Rebuilding moves the current row; that is no choice of the user.
    m_filling = true;
    m_list->clear();
    m_list->addItems(value->menuItems());
    m_filling = false;
}

void ZeGuiValueList::menuItemsChanged(QGuiValue *value)
{
    // A late report from a replaced value must not refill the list.
    if (!value || value != m_value.data() || !m_list)
        return;
    fillRows(value);
    // Clearing the rows lost the selection, so the value's row is selected again.
    valueChanged(value);
}

void ZeGuiValueList::valueChanged(QGuiValue *value)
{
    if (!value || value != m_value.data() || !m_list)
        return;
    const double v = value->value();
    // A negative or NaN value stands for no row at all and empties the list.
    if (std::isnan(v) || v < 0.0) {
        m_filling = true;
        m_list->clear();
        m_filling = false;
        return;
    }
    // Huge values are beyond every row: no integer conversion overflow.
    const int row = v >= double(INT32_MAX) ? INT32_MAX : int(v);
    if (row > m_list->count()) {
        fillRows(value);
        if (row > m_list->count()) {
            m_filling = true;
            m_list->clear();
            m_filling = false;
            return;
        }
    }
    QListWidgetItem *item = m_list->item(row);
    // Selecting the row that is already current is skipped; this also ends the round trip after a
    // click, when the value reports the change back.
    if (item && m_list->currentItem() != item) {
        m_filling = true;
        m_list->setCurrentItem(item);
        m_filling = false;
    }
}

void ZeGuiValueList::currentRowChanged(int row)
{
    if (m_filling)
        return;
    // Qt reports row -1 when nothing is current, and that must not become a value.
    if (QGuiValue *v = m_value.data(); v && row >= 0)
        v->setValue(row);
}

void ZeGuiValueList::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_list)
        m_list->resize(size());
}

// ---- ZeValueGroupView -------------------------------------------------------

ZeValueGroupView::ZeValueGroupView(const QList<QGuiValue *> &values, QWidget *parent)
    : QWidget(parent), ZeRainbowColors(100)
{
    setColorCount(int(values.size()));
    for (QGuiValue *v : values) {
        // Null entries are kept, because the position in the list is the bar's index; dropping one
        // would shift all bars after it.
        m_values << QPointer<QGuiValue>(v);
        if (v)
            v->connectTo(this);
    }
}

void ZeValueGroupView::setFrequencyRange(double lowest, double highest)
{
    // Stored unchecked; usesFrequencyAxis decides at each paint whether the range can be used.
    m_lowest = lowest;
    m_highest = highest;
    update();
}

void ZeValueGroupView::setBarWidth(double width)
{
    m_barWidth = width;
    update();
}

bool ZeValueGroupView::usesFrequencyAxis() const
{
    // A lowest frequency at or below 0 has no logarithm and would never end
    // the label row; such a range falls back to the index axis.
    return m_highest > 0.0 && m_lowest > 0.0 && m_highest > m_lowest && std::isfinite(m_highest);
}

// The x position picks the bar and y sets its level. With bars 10 wide and a height of 100, a
// click at 37, 25 sets value 3 to 0.75. Control, Shift and Alt replace the level by the reset
// value, 1 and 0, in that order of precedence.
void ZeValueGroupView::setValueAt(int x, int y, Qt::KeyboardModifiers modifiers)
{
    // Written as a negated comparison so that a NaN width is turned away as well.
    if (!(m_barWidth > 0.0) || height() <= 0)
        return;
    const double slot = std::floor(x / m_barWidth);
    // A drag can leave the widget: left of it the slot is negative, right of the last bar it is
    // too large. Leaving at the top or bottom is merely clamped below.
    if (!(slot >= 0.0) || slot >= double(m_values.size()))
        return;
    QGuiValue *value = m_values.at(int(slot)).data();
    if (!value)
        return;
    double v;
    if (modifiers & Qt::ControlModifier)
        v = std::clamp(m_resetValue, 0.0, 1.0);
    else if (modifiers & Qt::ShiftModifier)
        v = 1.0;
    else if (modifiers & Qt::AltModifier)
        v = 0.0;
    else
        v = std::clamp(double(height() - y) / height(), 0.0, 1.0);
    value->setValue(v);
}

// The menu entry's position becomes the preset number, so this order has to match the cases in
// applyPreset.
QStringList ZeValueGroupView::presetNames()
{
    return {tr("Default"), tr("All zero"), tr("All full"), tr("Each 2nd A"), tr("Each 2nd B"),
            tr("1-2"), tr("2-1"), tr("Descending"), tr("Ascending")};
}

void ZeValueGroupView::applyPreset(int preset)
{
    const int n = int(m_values.size());
    for (int i = 0; i < n; ++i) {
        QGuiValue *value = m_values.at(i).data();
        if (!value)
            continue;
        double v;
        switch (preset) {
        case Default: v = 0.5; break;
        case AllZero: v = 0.0; break;
        case AllFull: v = 1.0; break;
        case Each2ndA: v = (i % 2) ? 0.5 : 0.0; break;
        case Each2ndB: v = (i % 2) ? 0.0 : 0.5; break;
        // Works in pairs: 0, 0, 0.5, 0.5, 0, 0 and so on; TwoOne is the same pattern inverted.
        case OneTwo: v = ((i / 2) % 2) ? 0.5 : 0.0; break;
        case TwoOne: v = ((i / 2) % 2) ? 0.0 : 0.5; break;
        // Four values give 0.75, 0.5625, 0.375, 0.1875; Ascending gives 0, 0.1875, 0.375, 0.5625.
        // n is at least 1 inside the loop.
        case Descending: v = 0.75 - i * 0.75 / n; break;
        case Ascending: v = i * 0.75 / n; break;
        default: return;
        }
        value->setValue(v);
    }
}

void ZeValueGroupView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        setValueAt(event->pos().x(), event->pos().y(), event->modifiers());
        event->accept();
        return;
    }
    if (event->button() == Qt::RightButton) {
        event->accept();
        QMenu menu(this);
        const QStringList names = presetNames();
        for (const QString &name : names)
            menu.addAction(name);
        QPointer<QAction> chosen;
        // The triggered signal records the choice; the return value of exec() serves only when no
        // signal came.
        connect(&menu, &QMenu::triggered, &menu, [&chosen](QAction *a) { chosen = a; });
        QPointer<ZeValueGroupView> self(this);
        QAction *returned = menu.exec(QCursor::pos());
        if (!chosen)
            chosen = returned;
        // A dismissed menu leaves chosen null and changes nothing. An index of -1 would match no
        // preset and also change nothing.
        if (self && chosen)
            applyPreset(int(menu.actions().indexOf(chosen.data())));
        return;
    }
    event->ignore();
}

void ZeValueGroupView::mouseMoveEvent(QMouseEvent *event)
{
    // Move events carry no single button, so the held buttons are tested. Dragging across the bars
    // sets each one the pointer is reported over.
    if (event->buttons() & Qt::LeftButton) {
        setValueAt(event->pos().x(), event->pos().y(), event->modifiers());
        event->accept();
    }
}

void ZeValueGroupView::valueChanged(QGuiValue *)
{
    update();
}

void ZeValueGroupView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const int w = width(), h = height();
    QLinearGradient g(0, 0, w, 0);
    g.setColorAt(0.0, QColor(160, 180, 240));
    g.setColorAt(1.0, QColor(80, 90, 120));
    p.fillRect(rect(), g);
    p.setPen(Qt::black);
    p.drawLine(0, h - 1, w - 1, h - 1);
    p.drawLine(0, 0, w - 1, 0);
    p.drawLine(0, h / 2, w - 1, h / 2);
    resetColorCycle();

    const int n = int(m_values.size());
    if (n == 0 || w <= 0 || h <= 0)
        return;
    // Widget y grows downwards: at a height of 200, 0.25 gives a top of 150. A deleted value is
    // drawn as 0.
    auto barTop = [h](QGuiValue *v) {
        const double value = v ? v->value() : 0.0;
        const double clamped = std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0);
        return h - clamped * h;
    };
    if (usesFrequencyAxis()) {
        const double logLow = std::log10(m_lowest);
        const double span = std::log10(m_highest) - logLow;
        double left = 0.0;
        for (int i = 0; i < n; ++i) {
            const double f = m_lowest + i * 20000.0 / n;
            const double right = std::floor((std::log10(f) - logLow) * w / span);
            const double top = barTop(m_values.at(i).data());
            const QRectF bar(left, top, std::max(0.0, right - left), h - top);
            p.fillRect(bar, tableColor(right / w));
            // The next bar starts where this one ended, so rounding leaves no gaps.
            left = std::max(left, right);
        }
        p.setPen(Qt::white);
        const QFontMetrics fm(p.font());
        double lastX = -100.0;
        // Octave labels: doubling from the lowest, so the loop ends for any positive lowest.
        for (double f = m_lowest; f < m_highest; f *= 2.0) {
            const double x = std::floor((std::log10(f) - logLow) * w / span);
            // Labels keep 40 pixels apart; lastX starts far enough left for the first to pass. For
            // 20 to 20000 on 300 pixels, octaves fall at 0, 30, 60, 90, 120, and those at 30 and
            // 90 are skipped.
            if (x < lastX + 40.0)
                continue;
            const QString text = QString::number(f, 'g', 6);
            const int tw = fm.horizontalAdvance(text);
            // Centred on its frequency, except near the left edge, where centring could cut the
            // text off.
            const int tx = x < 40.0 ? 0 : int(x) - tw / 2;
            p.drawText(tx, h - 1, text);
            lastX = x;
        }
    } else {
        if (!(m_barWidth > 0.0))
            return;
        for (int i = 0; i < n; ++i) {
            const double x = std::floor(i * m_barWidth);
            const double top = barTop(m_values.at(i).data());
            // Both edges are rounded the same way, so neighbours meet exactly: a width of 7.5
            // gives bars from 0 to 7, 7 to 15 and 15 to 22.
            p.fillRect(QRectF(x, top, std::floor((i + 1) * m_barWidth) - x, h - top), tableColor(double(i) / n));
            for (int k = 0; k < m_colorStep - 1; ++k)
                nextColor();
        }
    }
}
