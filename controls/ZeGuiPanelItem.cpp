/*
 * Turns layout "item" elements into skinned controls, with one maker class per control type. A
 * registry holds a prototype of each type, and each prototype owns the named templates defined
 * from it. To build a control, the maker found by type name or template name reads the item's
 * attributes over its current fields, looks up the bound value through the handler, then creates,
 * places and shows the widget. Prototypes start each item from defaults, while templates start
 * from the fields they hold. The attribute helpers turn missing or malformed text into fixed
 * fallbacks instead of errors.
 */
#include "controls/ZeGuiPanelItem.h"

#include <QWidget>

#include <algorithm>
#include <cmath>

#include "controls/QGuiButtons.h"
#include "controls/QGuiFader.h"
#include "controls/QGuiKnob.h"
#include "controls/QGuiMovie.h"
#include "controls/ZeGuiPanel.h"
#include "controls/ZeGuiPanelLabelItems.h"
#include "controls/ZeGuiPanelMeterItems.h"
#include "core/IGuiPanelItemHandler.h"
#include "core/QGuiValue.h"

// ---------------------------------------------------------------- attribute rules

namespace panelattr {

// Base 10 only, with 0 for anything that does not parse or overflows an int: "010" gives 10, while
// "0x10", "12px" and "" give 0.
int integer(const QString &text)
{
    bool ok = false;
    const int v = text.toInt(&ok, 10);
    return ok ? v : 0;
}

// The three flag rules differ on the same text. "1" is true for numberFlag and notFalseFlag but
// false for trueFlag; "true" is false for numberFlag; "0" is still true for notFalseFlag.
// Comparisons are case-sensitive, so changing an attribute's rule changes what existing layouts
// mean.
bool numberFlag(const QString &text) { return integer(text) > 0; }
bool notFalseFlag(const QString &text) { return text != QLatin1String("false"); }
bool trueFlag(const QString &text) { return text == QLatin1String("true"); }

double real(const QString &text)
{
    bool ok = false;
    const double v = text.toDouble(&ok);
    // "nan" and "inf" parse, but no setting of a control wants them.
    return ok && std::isfinite(v) ? v : 0.0;
}

int clampExtent(int v) { return std::clamp(v, 0, MaxExtent); }

QString picturePath(const QString &name)
{
    return name.isEmpty() ? QString() : QStringLiteral(":/") + name;
}

int itemX(const QDomElement &item) { return clampExtent(integer(item.attribute(QStringLiteral("x")))); }
int itemY(const QDomElement &item) { return clampExtent(integer(item.attribute(QStringLiteral("y")))); }

// An absent attribute leaves the field alone, which lets an item inherit from its template or the
// defaults. One that is present but empty still overwrites it. The other read helpers follow the
// same rule.
void readText(const QDomElement &e, const char *name, QString &field)
{
    const QString key = QLatin1String(name);
    if (e.hasAttribute(key))
        field = e.attribute(key);
}

void readInteger(const QDomElement &e, const char *name, int &field)
{
    const QString key = QLatin1String(name);
    if (e.hasAttribute(key))
        field = integer(e.attribute(key));
}

void readNumberFlag(const QDomElement &e, const char *name, bool &field)
{
    const QString key = QLatin1String(name);
    if (e.hasAttribute(key))
        field = numberFlag(e.attribute(key));
}

void readNotFalseFlag(const QDomElement &e, const char *name, bool &field)
{
    const QString key = QLatin1String(name);
    if (e.hasAttribute(key))
        field = notFalseFlag(e.attribute(key));
}

void readTrueFlag(const QDomElement &e, const char *name, bool &field)
{
    const QString key = QLatin1String(name);
    if (e.hasAttribute(key))
        field = trueFlag(e.attribute(key));
}

QGuiValue *itemValue(IGuiPanelItemHandler *handler, const QDomElement &item)
{
    return handler ? handler->guiValue(item.attribute(QStringLiteral("value"))) : nullptr;
}

void applyToolTip(QWidget *control, const QDomElement &item)
{
    const QString tip = item.attribute(QStringLiteral("toolTip"));
    // The layout text itself is the translation key, looked up in the ZeGuiPanelItem context;
    // without a translation it is shown as written.
    if (!tip.isEmpty())
        control->setToolTip(ZeGuiPanelItem::tr(tip.toLocal8Bit().constData()));
}

} // namespace panelattr

using namespace panelattr;

// ---------------------------------------------------------------- base and registry

ZeGuiPanelItem::ZeGuiPanelItem() = default;

// Templates are owned by raw pointer, so any maker obtained from findItem() dies with its
// prototype.
ZeGuiPanelItem::~ZeGuiPanelItem() { qDeleteAll(m_templates); }

QString ZeGuiPanelItem::templateName() { return m_templateName; }
QString ZeGuiPanelItem::typeName() { return m_typeName; }
// Giving a non-empty name also makes isPrototype() false, which stops createWidget() from
// resetting the fields to defaults.
void ZeGuiPanelItem::setTemplateName(const QString &name) { m_templateName = name; }

bool ZeGuiPanelItem::defineTemplate(const QString &name, const QDomElement &element)
{
    for (ZeGuiPanelItem *t : m_templates) {
        // A repeated name counts as success, but the new element is not read: the attributes of
        // the first definition stay.
        if (t->templateName() == name)
            return true;
    }
    ZeGuiPanelItem *t = newInstance();
    if (!t)
        return false;
    // Appended before its attributes are read, so the prototype owns the template whatever
    // readAttributes() returns.
    m_templates.append(t);
    t->setTemplateName(name);
    return t->readAttributes(element);
}

ZeGuiPanelItem *ZeGuiPanelItem::findItem(const QString &name)
{
    // The type name is tested first, so a template carrying its own prototype's type name cannot
    // be reached through here.
    if (name == typeName())
        return this;
    for (ZeGuiPanelItem *t : m_templates) {
        if (t->templateName() == name)
            return t;
    }
    return nullptr;
}

QList<ZeGuiPanelItem *> &panelItemRegistry()
{
    static QList<ZeGuiPanelItem *> registry;
    return registry;
}

void registerPanelItemTypes(QList<ZeGuiPanelItem *> &registry)
{
    // A filled registry is kept with its templates, so templates from one layout remain usable in
    // later loads until the registry is emptied.
    if (!registry.isEmpty())
        return;
    // Order matters when names collide: a knob template named "QFlipButton" is found before the
    // flip button prototype, because the knob is searched first.
    registry << new ZeGpiQGuiKnob << new ZeGpiQGuiFader << new ZeGpiZeGuiPanKnob << new ZeGpiQGuiMovie
             << new ZeGpiQGuiLabel << new ZeGpiQGuiValueLabel << new ZeGpiQLabelOptionMenu
             << new ZeGpiQBackgroundLabel << new ZeGpiQDragButton << new ZeGpiQGuiOnOffButton
             << new ZeGpiQGuiDisabledOffOnButton << new ZeGpiQFlipButton << new ZeGpiZeFaderMeter
             << new ZeGpiQGuiFaderMeter << new ZeGpiQGuiVuMeter << new ZeGpiQColorMeter;
}

void deletePanelItemPrototypes(QList<ZeGuiPanelItem *> &registry)
{
    // Each pointer leaves the list before its object is deleted, so the list never holds a
    // dangling entry.
    while (!registry.isEmpty())
        delete registry.takeFirst();
}

// ---------------------------------------------------------------- knob

ZeGpiQGuiKnob::ZeGpiQGuiKnob() { m_typeName = QStringLiteral("QGuiKnob"); }
ZeGuiPanelItem *ZeGpiQGuiKnob::newInstance() { return new ZeGpiQGuiKnob; }

bool ZeGpiQGuiKnob::readAttributes(const QDomElement &e)
{
    readText(e, "fileName", m_f.fileName);
    readInteger(e, "numMaps", m_f.numMaps);
    readNumberFlag(e, "useAlpha", m_f.useAlpha);
    return true;
}

QWidget *ZeGpiQGuiKnob::createWidget(ZeGuiPanel *panel, IGuiPanelItemHandler *handler, const QDomElement &item)
{
    // A prototype is shared by all items naming its type, so it drops what the previous item set.
    // A template is not reset: attributes an item gives are written into it and remain for later
    // items. The other createWidget() methods here start the same way.
    if (isPrototype())
        m_f = Fields();
    readAttributes(item);
    // Position is read from the item alone; "x" or "y" on a template has no effect.
    const int x = itemX(item), y = itemY(item);
    QGuiValue *value = itemValue(handler, item);
    // A strip needs at least one frame.
    auto *knob = new QGuiKnob(panel, value, picturePath(m_f.fileName), std::max(1, m_f.numMaps), m_f.useAlpha, true);
    knob->setDrawIndicator(false);
    knob->update();
    knob->move(x, y);
    // The explicit show() is what makes the panel count this control in its extent, even while the
    // panel itself is hidden.
    knob->show();
    applyToolTip(knob, item);
    return knob;
}

// ---------------------------------------------------------------- pan knob

ZeGpiZeGuiPanKnob::ZeGpiZeGuiPanKnob() { m_typeName = QStringLiteral("ZeGuiPanKnob"); }
// Each subclass must return its own class here; the inherited version would make templates that
// build plain knobs.
ZeGuiPanelItem *ZeGpiZeGuiPanKnob::newInstance() { return new ZeGpiZeGuiPanKnob; }

// Uses the knob's inherited fields but ignores "useAlpha" and the item's "toolTip"; the tooltip is
// set to show the value instead.
QWidget *ZeGpiZeGuiPanKnob::createWidget(ZeGuiPanel *panel, IGuiPanelItemHandler *handler, const QDomElement &item)
{
    if (isPrototype())
        m_f = Fields();
    readAttributes(item);
    const int x = itemX(item), y = itemY(item);
    QGuiValue *value = itemValue(handler, item);
    // The pan knob's picture name is taken as written (":/" included).
    auto *knob = new ZeGuiPanKnob(panel, value, m_f.fileName, std::max(1, m_f.numMaps), false, false);
    knob->setLabelPrefix(QStringLiteral("Pan"));
    knob->setDrawIndicator(false);
    knob->update();
    knob->move(x, y);
    knob->setLinearDrag(false, false);
    knob->setDragSteps(200);
    knob->setShowValueToolTip(true);
    knob->show();
    return knob;
}

// ---------------------------------------------------------------- fader

ZeGpiQGuiFader::ZeGpiQGuiFader() { m_typeName = QStringLiteral("QGuiFader"); }
ZeGuiPanelItem *ZeGpiQGuiFader::newInstance() { return new ZeGpiQGuiFader; }

bool ZeGpiQGuiFader::readAttributes(const QDomElement &e)
{
    readText(e, "faderBack", m_f.faderBack);
    readText(e, "faderHandle", m_f.faderHandle);
    readInteger(e, "width", m_f.width);
    readInteger(e, "height", m_f.height);
    readNumberFlag(e, "expScale", m_f.expScale);
    return true;
}

QWidget *ZeGpiQGuiFader::createWidget(ZeGuiPanel *panel, IGuiPanelItemHandler *handler, const QDomElement &item)
{
    if (isPrototype())
        m_f = Fields();
    readAttributes(item);
    const int x = itemX(item), y = itemY(item);
    QGuiValue *value = itemValue(handler, item);
    const int w = clampExtent(m_f.width), h = clampExtent(m_f.height);
    // Both sides must be at least 1 for an explicit track. Width 20 with height 0, or a negative
    // size clamped to 0, passes a null rectangle.
    const QRect track = (w >= 1 && h >= 1) ? QRect(0, 0, w, h) : QRect();
    auto *fader = new QGuiFader(panel, picturePath(m_f.faderBack), picturePath(m_f.faderHandle), false, track, 0, 0);
    // The cast makes name lookup start in QGuiControl, whatever setModel overloads the derived
    // class declares.
    if (value)
        static_cast<QGuiControl *>(fader)->setModel(value);
    fader->move(x, y);
    fader->show();
    applyToolTip(fader, item);
    if (m_f.expScale)
        fader->setSquareLaw(true);
    fader->show();
    return fader;
}

// ---------------------------------------------------------------- movie

ZeGpiQGuiMovie::ZeGpiQGuiMovie() { m_typeName = QStringLiteral("QGuiMovie"); }
ZeGuiPanelItem *ZeGpiQGuiMovie::newInstance() { return new ZeGpiQGuiMovie; }

bool ZeGpiQGuiMovie::readAttributes(const QDomElement &e)
{
    readText(e, "fileName", m_f.fileName);
    readInteger(e, "numMaps", m_f.numMaps);
    // "horizontal" sets both directions, and "mouseHorizontal" is read afterwards so that it can
    // override the second. With "0" and "1" the strip is not horizontal but the mouse is; with "0"
    // and "99" neither is. An item giving only "horizontal" also replaces a mouse direction set by
    // its template.
    if (e.hasAttribute(QStringLiteral("horizontal"))) {
        m_f.horizontal = numberFlag(e.attribute(QStringLiteral("horizontal")));
        m_f.mouseHorizontal = m_f.horizontal;
    }
    if (e.hasAttribute(QStringLiteral("mouseHorizontal"))) {
        // 99 keeps the mouse direction that "horizontal" gave.
        const QString text = e.attribute(QStringLiteral("mouseHorizontal"));
        if (integer(text) != 99)
            m_f.mouseHorizontal = numberFlag(text);
    }
    readNumberFlag(e, "mouseOpposite", m_f.mouseOpposite);
    if (e.hasAttribute(QStringLiteral("fixedMouseValue")))
        m_f.fixedMouseValue = real(e.attribute(QStringLiteral("fixedMouseValue")));
    readNotFalseFlag(e, "mouseEnabled", m_f.mouseEnabled);
    return true;
}

QWidget *ZeGpiQGuiMovie::createWidget(ZeGuiPanel *panel, IGuiPanelItemHandler *handler, const QDomElement &item)
{
    if (isPrototype())
        m_f = Fields();
    readAttributes(item);
    const int x = itemX(item), y = itemY(item);
    QGuiValue *value = itemValue(handler, item);
    // The path is ":/" + name even for an empty name: no picture then.
    auto *movie = new QGuiMovie(panel, QStringLiteral(":/") + m_f.fileName, std::max(1, m_f.numMaps),
                                m_f.horizontal, m_f.mouseOpposite);
    movie->setMouseHorizontal(m_f.mouseHorizontal);
    // Called even when the value is null, unlike the fader and the buttons that use setModel().
    static_cast<QGuiControl *>(movie)->setModel(value);
    movie->move(x, y);
    movie->show();
    // The default of -1 means no fixed value. Unparsable text reads as 0.0, which does count as
    // one, while a negative number in an item switches off a template's value.
    if (m_f.fixedMouseValue >= 0.0)
        movie->setFixedMouseValue(m_f.fixedMouseValue);
    // Only the exact text "false" gets here; "0" leaves the mouse enabled.
    if (!m_f.mouseEnabled)
        movie->setReadOnly(true);
    applyToolTip(movie, item);
    return movie;
}

// ---------------------------------------------------------------- buttons

ZeGpiQDragButton::ZeGpiQDragButton() { m_typeName = QStringLiteral("QDragButton"); }
ZeGuiPanelItem *ZeGpiQDragButton::newInstance() { return new ZeGpiQDragButton; }

bool ZeGpiQDragButton::readAttributes(const QDomElement &e)
{
    readText(e, "fileName", m_f.fileName);
    readTrueFlag(e, "mouseDisabled", m_f.mouseDisabled);
    return true;
}

QWidget *ZeGpiQDragButton::createWidget(ZeGuiPanel *panel, IGuiPanelItemHandler *handler, const QDomElement &item)
{
    if (isPrototype())
        m_f = Fields();
    readAttributes(item);
    const int x = itemX(item), y = itemY(item);
    QGuiValue *value = itemValue(handler, item);
    // The value goes in through the constructor, null included, so no setModel() call follows.
    auto *button = new QDragButton(panel, picturePath(m_f.fileName), value);
    button->move(x, y);
    button->show();
    if (m_f.mouseDisabled)
        button->setEnabled(false);
    applyToolTip(button, item);
    return button;
}

ZeGpiQGuiOnOffButton::ZeGpiQGuiOnOffButton() { m_typeName = QStringLiteral("QGuiOnOffButton"); }
ZeGuiPanelItem *ZeGpiQGuiOnOffButton::newInstance() { return new ZeGpiQGuiOnOffButton; }

bool ZeGpiQGuiOnOffButton::readAttributes(const QDomElement &e)
{
    readText(e, "fileName", m_f.fileName);
    readTrueFlag(e, "pushStyle", m_f.pushStyle);
    readTrueFlag(e, "mouseDisabled", m_f.mouseDisabled);
    return true;
}

QWidget *ZeGpiQGuiOnOffButton::createWidget(ZeGuiPanel *panel, IGuiPanelItemHandler *handler,
                                            const QDomElement &item)
{
    if (isPrototype())
        m_f = Fields();
    readAttributes(item);
    const int x = itemX(item), y = itemY(item);
    QGuiValue *value = itemValue(handler, item);
    auto *button = new QGuiOnOffButton(panel, picturePath(m_f.fileName), m_f.pushStyle, true);
    button->move(x, y);
    button->show();
    if (value)
        static_cast<QGuiControl *>(button)->setModel(value);
    // Blocks through the button's own lock, not setEnabled(), so the widget's Qt enabled state is
    // not touched here.
    button->setLocked(m_f.mouseDisabled);
    applyToolTip(button, item);
    return button;
}

ZeGpiQGuiDisabledOffOnButton::ZeGpiQGuiDisabledOffOnButton()
{
    m_typeName = QStringLiteral("QGuiDisabledOffOnButton");
}
ZeGuiPanelItem *ZeGpiQGuiDisabledOffOnButton::newInstance() { return new ZeGpiQGuiDisabledOffOnButton; }

bool ZeGpiQGuiDisabledOffOnButton::readAttributes(const QDomElement &e)
{
    readText(e, "fileName", m_f.fileName);
    readTrueFlag(e, "mouseDisabled", m_f.mouseDisabled);
    return true;
}

QWidget *ZeGpiQGuiDisabledOffOnButton::createWidget(ZeGuiPanel *panel, IGuiPanelItemHandler *handler,
                                                    const QDomElement &item)
{
    if (isPrototype())
        m_f = Fields();
    readAttributes(item);
    const int x = itemX(item), y = itemY(item);
    QGuiValue *value = itemValue(handler, item);
    auto *button = new QGuiDisabledOffOnButton(panel, picturePath(m_f.fileName));
    button->move(x, y);
    button->show();
    if (value)
        static_cast<QGuiControl *>(button)->setModel(value);
    // The field defaults to true here, so a button without "mouseDisabled" starts disabled. Any
    // text other than "true", such as "false" or "1", enables it.
    button->setEnabled(!m_f.mouseDisabled);
    applyToolTip(button, item);
    return button;
}

ZeGpiQFlipButton::ZeGpiQFlipButton() { m_typeName = QStringLiteral("QFlipButton"); }
ZeGuiPanelItem *ZeGpiQFlipButton::newInstance() { return new ZeGpiQFlipButton; }

bool ZeGpiQFlipButton::readAttributes(const QDomElement &e)
{
    readText(e, "fileName", m_f.fileName);
    readTrueFlag(e, "mouseDisabled", m_f.mouseDisabled);
    readTrueFlag(e, "informStyle", m_f.informStyle);
    return true;
}

QWidget *ZeGpiQFlipButton::createWidget(ZeGuiPanel *panel, IGuiPanelItemHandler *handler, const QDomElement &item)
{
    if (isPrototype())
        m_f = Fields();
    readAttributes(item);
    const int x = itemX(item), y = itemY(item);
    QGuiValue *value = itemValue(handler, item);
    auto *button = new QFlipButton(panel, picturePath(m_f.fileName), m_f.informStyle);
    button->move(x, y);
    button->show();
    if (value)
        static_cast<QGuiControl *>(button)->setModel(value);
    button->setEnabled(!m_f.mouseDisabled);
    applyToolTip(button, item);
    // Naming the widget after its value lets findChild() locate it by that name; without a "value"
    // attribute the name is empty.
    button->setObjectName(item.attribute(QStringLiteral("value")));
    return button;
}
