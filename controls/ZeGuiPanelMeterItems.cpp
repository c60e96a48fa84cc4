/*
 * Creates the fader and meter widgets of a panel from their layout elements. Each createWidget
 * reads the item's attributes, limits the numbers, resolves value names through the handler,
 * constructs the control as a child of the panel and moves it into place. Only the fader drawn
 * over a meter keeps attributes in m_f; the other types read the item directly and hold nothing
 * between calls. A missing handler or value is tolerated throughout: the control is still made.
 */
#include "controls/ZeGuiPanelMeterItems.h"

#include <QColor>

#include <algorithm>

#include "controls/QGuiMeters.h"
#include "controls/ZeGuiPanel.h"
#include "core/IGuiPanelItemHandler.h"
#include "core/QGuiValue.h"

using namespace panelattr;

namespace {
QString itemText(const QDomElement &item, const char *name) { return item.attribute(QLatin1String(name)); }
// Unlimited as it stands; the callers clamp the result before it becomes a size or a count.
int itemInteger(const QDomElement &item, const char *name) { return integer(itemText(item, name)); }
// Offsets may point either way, so the range is symmetric around 0.
int clampOffset(int v) { return std::clamp(v, -MaxExtent, MaxExtent); }
// An empty text gives an invalid QColor, which isValid() tells apart from a real black.
QColor colourOf(const QString &text) { return text.isEmpty() ? QColor() : QColor(text); }
} // namespace

// ---------------------------------------------------------------- fader over a meter

ZeGpiZeFaderMeter::ZeGpiZeFaderMeter() { m_typeName = QStringLiteral("ZeFaderMeter"); }
ZeGuiPanelItem *ZeGpiZeFaderMeter::newInstance() { return new ZeGpiZeFaderMeter; }

bool ZeGpiZeFaderMeter::readAttributes(const QDomElement &e)
{
    readText(e, "faderHandle", m_f.faderHandle);
    readText(e, "activeMeter", m_f.activeMeter);
    readInteger(e, "width2", m_f.width2);
    readInteger(e, "height2", m_f.height2);
    readInteger(e, "handleXoffset", m_f.handleXoffset);
    readInteger(e, "handleYoffset", m_f.handleYoffset);
    return true;
}

// The comparison is exact and case-sensitive: "Log" or an empty text gives 0.
int ZeGpiZeFaderMeter::scaleTypeOf(const QString &text)
{
    if (text == QLatin1String("log"))
        return 1;
    if (text == QLatin1String("inverseLog"))
        return 2;
    if (text == QLatin1String("suqre"))
        return 3;
    return 0;
}

QWidget *ZeGpiZeFaderMeter::createWidget(ZeGuiPanel *panel, IGuiPanelItemHandler *handler, const QDomElement &item)
{
    // The prototype serves one item after another, so it goes back to the defaults first;
    // attributes of an earlier item would otherwise linger in m_f.
    if (isPrototype())
        m_f = Fields();
    readAttributes(item);
    const int x = itemX(item), y = itemY(item);
    // Fader and meter are looked up under two separate names, and either may end up null.
    QGuiValue *fader = handler ? handler->guiValue(itemText(item, "faderValue")) : nullptr;
    QGuiValue *meter = handler ? handler->guiValue(itemText(item, "meterValue")) : nullptr;
    const int w = clampExtent(m_f.width2), h = clampExtent(m_f.height2);
    // The area counts only when both sides are at least 1: 40 by 120 gives QRect(0, 0, 40, 120),
    // whereas 40 by 0 gives a null rectangle, as if no size had been set.
    const QRect area = (w >= 1 && h >= 1) ? QRect(0, 0, w, h) : QRect();
    auto *control = new ZeFaderMeter(panel, fader, meter, picturePath(m_f.faderHandle), picturePath(m_f.activeMeter),
                                     clampOffset(m_f.handleXoffset), clampOffset(m_f.handleYoffset), area);
    control->setScaleType(scaleTypeOf(itemText(item, "scaleType")));
    // Not shown here: it appears when its panel is shown.
    control->move(x, y);
    return control;
}

// ---------------------------------------------------------------- fader beside meters

ZeGpiQGuiFaderMeter::ZeGpiQGuiFaderMeter() { m_typeName = QStringLiteral("QGuiFaderMeter"); }
ZeGuiPanelItem *ZeGpiQGuiFaderMeter::newInstance() { return new ZeGpiQGuiFaderMeter; }
bool ZeGpiQGuiFaderMeter::readAttributes(const QDomElement &) { return false; }

QWidget *ZeGpiQGuiFaderMeter::createWidget(ZeGuiPanel *panel, IGuiPanelItemHandler *handler,
                                           const QDomElement &item)
{
    const int x = itemX(item), y = itemY(item);
    const QString valueName = itemText(item, "value");
    QGuiValue *fader = handler ? handler->guiValue(valueName) : nullptr;
    QGuiValue *ownFader = nullptr;
    // The control gets a fader value in every case. ownFader remembers that it was made here,
    // because a value supplied by the handler must not be given a new parent below.
    if (!fader)
        fader = ownFader = new QGuiValue(0);
    // At least one segment, so a missing, zero or negative count cannot reach the control.
    const int segments = std::max(1, itemInteger(item, "numMeterSegments"));
    // A missing attribute means one meter value. A given count is held to 1..64: 0 becomes 1 and
    // 200 becomes 64.
    const int meterValues =
        item.hasAttribute(QStringLiteral("numMeterValues"))
            ? std::clamp(itemInteger(item, "numMeterValues"), 1, MaxMeterValues)
            : 1;
    const bool horizontal = itemText(item, "orientation") == QLatin1String("horizontal");
    const int margin = clampExtent(itemInteger(item, "margin"));
    const int vuX = clampExtent(itemInteger(item, "vuXoffset"));
    const int vuY = clampExtent(itemInteger(item, "vuYoffset"));
    const bool useGuiMeter = trueFlag(itemText(item, "useGuiMeter"));
    // The meters are requested under the same name as the fader. Without a handler the list is
    // empty, although meterValues keeps the requested count, so the two can differ.
    const QList<QGuiValue *> meters = handler ? handler->guiValueList(valueName, meterValues) : QList<QGuiValue *>();
    auto *control = new QGuiFaderMeter(panel, picturePath(itemText(item, "faderBack")),
                                       picturePath(itemText(item, "faderHandle")), picturePath(itemText(item, "meter")),
                                       segments, fader, meters.mid(0, MaxMeterValues), meterValues, horizontal,
                                       margin, vuX, vuY, useGuiMeter);
    // A value made here for want of the handler's dies with the control.
    if (ownFader)
        ownFader->setParent(control);
    control->move(x, y);
    control->show();
    applyToolTip(control, item);
    return control;
}

// ---------------------------------------------------------------- level meter

ZeGpiQGuiVuMeter::ZeGpiQGuiVuMeter() { m_typeName = QStringLiteral("QGuiVuMeter"); }
ZeGuiPanelItem *ZeGpiQGuiVuMeter::newInstance() { return new ZeGpiQGuiVuMeter; }
bool ZeGpiQGuiVuMeter::readAttributes(const QDomElement &) { return false; }

QWidget *ZeGpiQGuiVuMeter::createWidget(ZeGuiPanel *panel, IGuiPanelItemHandler *handler, const QDomElement &item)
{
    const int x = itemX(item), y = itemY(item);
    QGuiValue *value = itemValue(handler, item);
    auto *meter = new QGuiVuMeter(panel, picturePath(itemText(item, "back")), picturePath(itemText(item, "vu")));
    // Calling through QGuiControl makes name lookup and access follow that class's setModel
    // instead of a declaration in the meter class. Without a value the meter stays unbound.
    if (value)
        static_cast<QGuiControl *>(meter)->setModel(value);
    meter->move(x, y);
    meter->show();
    applyToolTip(meter, item);
    return meter;
}

// ---------------------------------------------------------------- colour meter

ZeGpiQColorMeter::ZeGpiQColorMeter() { m_typeName = QStringLiteral("QColorMeter"); }
ZeGuiPanelItem *ZeGpiQColorMeter::newInstance() { return new ZeGpiQColorMeter; }
bool ZeGpiQColorMeter::readAttributes(const QDomElement &) { return false; }

QWidget *ZeGpiQColorMeter::createWidget(ZeGuiPanel *panel, IGuiPanelItemHandler *handler, const QDomElement &item)
{
    // Colours that are not given arrive as invalid ones, which leaves the choice to the meter.
    auto *meter = new QColorMeter(panel, colourOf(itemText(item, "passiveColor")),
                                  colourOf(itemText(item, "activeColor")), colourOf(itemText(item, "backgroundColor")),
                                  trueFlag(itemText(item, "horizontal")), trueFlag(itemText(item, "mouseEnabled")));
    meter->move(itemX(item), itemY(item));
    const int w = clampExtent(itemInteger(item, "width")), h = clampExtent(itemInteger(item, "height"));
    // The size is fixed only when both sides are at least 1; with just a width, for example, the
    // meter keeps the size it was constructed with.
    if (w >= 1 && h >= 1)
        meter->setFixedSize(w, h);
    QGuiValue *value = itemValue(handler, item);
    if (value)
        static_cast<QGuiControl *>(meter)->setModel(value);
    // Not shown here: it appears when its panel is shown.
    return meter;
}
