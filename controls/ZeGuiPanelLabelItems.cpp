/*
 * Turns one label element of a panel layout into a configured widget. createWidget runs the whole
 * sequence: it reads the attributes into m_f, looks up the bound value by name, lets the virtual
 * createLabel build the concrete label, then applies text, size, colours, picture and font. The
 * derived types replace only createLabel, and they depend on m_f having been filled just before.
 * One of them also writes back into m_f, so the steps that follow createLabel must read the fields
 * after that call, not before it.
 */
#include "controls/ZeGuiPanelLabelItems.h"

#include <QColor>
#include <QFont>

#include <algorithm>

#include "controls/QBackgroundLabel.h"
#include "controls/QGuiLabel.h"
#include "controls/QGuiValueLabel.h"
#include "controls/QLabelOptionMenu.h"
#include "controls/ZeGuiPanel.h"
#include "core/IGuiPanelItemHandler.h"
#include "core/QGuiValue.h"

using namespace panelattr;

namespace {
// Point sizes beyond this only cost time when the text is laid out.
constexpr int MaxFontSize = 256;
} // namespace

ZeGpiQGuiLabel::ZeGpiQGuiLabel() { m_typeName = QStringLiteral("QGuiLabel"); }
// Gives a fresh item with default Fields; nothing of this object's m_f is carried over. Each
// derived type overrides this, otherwise its copies would build plain QGuiLabel widgets.
ZeGuiPanelItem *ZeGpiQGuiLabel::newInstance() { return new ZeGpiQGuiLabel; }

// Numbers are stored as read. Limiting them to a usable range is left to the code that applies
// them, so m_f may hold negative or huge sizes.
bool ZeGpiQGuiLabel::readAttributes(const QDomElement &e)
{
    readText(e, "font", m_f.font);
    readText(e, "textColor", m_f.textColor);
    readText(e, "shadowColor", m_f.shadowColor);
    readText(e, "backgroundColor", m_f.backgroundColor);
    readText(e, "align", m_f.align);
    readText(e, "fileName", m_f.fileName);
    readInteger(e, "width", m_f.width);
    readInteger(e, "height", m_f.height);
    readInteger(e, "fontSize", m_f.fontSize);
    readNumberFlag(e, "frame", m_f.frame);
    readNotFalseFlag(e, "textEditEnabled", m_f.textEditEnabled);
    readNotFalseFlag(e, "valueChangeOnTextChanged", m_f.valueChangeOnTextChanged);
    readNotFalseFlag(e, "percentDisplay", m_f.percentDisplay);
    readNotFalseFlag(e, "paintBackground", m_f.paintBackground);
    readTrueFlag(e, "stripDeviceName", m_f.stripDeviceName);
    return true;
}

// Searches for words inside the text, so several can be combined: "left vcentre" gives AlignLeft |
// AlignVCenter. "center" sets both axes, while "vcentre" does not contain that spelling and sets
// the vertical one alone. Text with none of the words gives 0.
int ZeGpiQGuiLabel::alignmentFlags(const QString &text)
{
    int flags = 0;
    if (text.contains(QLatin1String("left")))
        flags |= Qt::AlignLeft;
    if (text.contains(QLatin1String("center")))
        flags |= Qt::AlignHCenter | Qt::AlignVCenter;
    if (text.contains(QLatin1String("right")))
        flags |= Qt::AlignRight;
    if (text.contains(QLatin1String("vcentre")))
        flags |= Qt::AlignVCenter;
    return flags;
}

QGuiLabel *ZeGpiQGuiLabel::createLabel(QWidget *parent, const QDomElement &, QGuiValue *value)
{
    auto *label = new QGuiLabel(parent, true);
    if (value)
        label->bindValue(value);
    return label;
}

QWidget *ZeGpiQGuiLabel::createWidget(ZeGuiPanel *panel, IGuiPanelItemHandler *handler, const QDomElement &item)
{
    // A prototype starts each item from the defaults; without this, fields read for an earlier
    // item could show up in the next one.
    if (isPrototype())
        m_f = Fields();
    // Has to precede createLabel, whose overrides take the picture name, size and percent flag
    // from m_f.
    readAttributes(item);
    const int x = itemX(item), y = itemY(item);
    const QString valueName = item.attribute(QStringLiteral("value"));
    // Without a handler or a value name the label is still made, just not bound to anything.
    QGuiValue *value = (handler && !valueName.isEmpty()) ? handler->guiValue(valueName) : nullptr;

    QGuiLabel *label = createLabel(panel, item, value);
    // Text already set by createLabel wins. Otherwise the translated caption is used, and the
    // value's own text comes last.
    if (label->text().isEmpty()) {
        // A layout's caption is English; the program's translation has it in
        // the item types' context (a value's own text is already its own).
        QString text = item.attribute(QStringLiteral("text"));
        if (!text.isEmpty())
            text = ZeGuiPanelItem::tr(text.toUtf8().constData());
        if (text.isEmpty() && value)
            text = value->text();
        if (!text.isEmpty())
            label->setText(text);
    }
    label->setFitText(false);
    label->move(x, y);
    label->setTextEditEnabled(m_f.textEditEnabled);
    label->setValueChangeOnTextChanged(m_f.valueChangeOnTextChanged);
    label->setPaintBackground(m_f.paintBackground);
    const int width = clampExtent(m_f.width), height = clampExtent(m_f.height);
    label->setFixedSize(width, height);
    if (!m_f.textColor.isEmpty())
        label->setTextColor(QColor(m_f.textColor));
    if (!m_f.shadowColor.isEmpty())
        label->setShadowColor(QColor(m_f.shadowColor));
    // A background colour switches painting on whatever the paintBackground attribute said, so
    // this must stay after the setPaintBackground call above.
    if (!m_f.backgroundColor.isEmpty()) {
        label->setBackgroundColor(QColor(m_f.backgroundColor));
        label->setPaintBackground(true);
    }
    if (m_f.frame)
        label->setFramed(true);
    if (!m_f.align.isEmpty())
        label->setAlignment(alignmentFlags(m_f.align));
    if (!m_f.fileName.isEmpty()) {
        // The two offsets and adjustFontSize are taken from the item itself; readAttributes does
        // not collect them, so they are not part of Fields.
        const int yoffset = clampExtent(integer(item.attribute(QStringLiteral("yoffset"))));
        // The clamped label height doubles as the frame height. With a height of 0 there is no
        // frame to cut, so the picture is set plainly and yoffset goes unused.
        if (height >= 1)
            label->setPixmapFrames(picturePath(m_f.fileName), yoffset, height);
        else
            label->setPixmap(picturePath(m_f.fileName));
    }
    const int xoffset = clampExtent(integer(item.attribute(QStringLiteral("xoffset"))));
    if (xoffset > 0)
        label->setTextOffset(xoffset);
    // Three outcomes: exactly "true" or "false" sets the flag, and a missing or different text
    // leaves the label's own setting alone.
    const QString adjust = item.attribute(QStringLiteral("adjustFontSize"));
    if (adjust == QLatin1String("true"))
        label->setAdjustFontSize(true);
    else if (adjust == QLatin1String("false"))
        label->setAdjustFontSize(false);
    // 0 stands for "no size given": -5 becomes 0 and is ignored, 400 becomes 256.
    const int fontSize = std::clamp(m_f.fontSize, 0, MaxFontSize);
    if (!m_f.font.isEmpty()) {
        // A family without a size keeps the point size QFont starts with; a size without a family
        // changes only the size of the label's font.
        QFont font(m_f.font);
        if (fontSize > 0)
            font.setPointSize(fontSize);
        label->setTextFont(font);
    } else if (fontSize > 0) {
        label->setFontPointSize(fontSize);
    }
    applyToolTip(label, item);
    if (m_f.stripDeviceName) {
        label->setStripDeviceName(true);
        label->update();
    }
    label->show();
    return label;
}

// ---------------------------------------------------------------- value label

ZeGpiQGuiValueLabel::ZeGpiQGuiValueLabel() { m_typeName = QStringLiteral("QGuiValueLabel"); }
ZeGuiPanelItem *ZeGpiQGuiValueLabel::newInstance() { return new ZeGpiQGuiValueLabel; }

QGuiLabel *ZeGpiQGuiValueLabel::createLabel(QWidget *parent, const QDomElement &, QGuiValue *value)
{
    auto *label = new QGuiValueLabel(parent, value);
    label->setPercentDisplay(m_f.percentDisplay);
    if (value) {
        label->bindValue(value);
        // The label has made its display text (the provider's, a percentage
        // or a number); a value's own stored text replaces it only where the
        // value has one and no provider formats it, else the read-out would
        // stay blank until the value first changes.
        const QString stored = value->text();
        // Text set here also keeps createWidget from putting the item's "text" caption over the
        // read-out.
        if (!value->textProvider() && !stored.isEmpty())
            label->setText(stored);
    }
    return label;
}

// ---------------------------------------------------------------- option menu

ZeGpiQLabelOptionMenu::ZeGpiQLabelOptionMenu() { m_typeName = QStringLiteral("QLabelOptionMenu"); }
ZeGuiPanelItem *ZeGpiQLabelOptionMenu::newInstance() { return new ZeGpiQLabelOptionMenu; }

QGuiLabel *ZeGpiQLabelOptionMenu::createLabel(QWidget *parent, const QDomElement &, QGuiValue *value)
{
    // The picture goes in at construction; when a file name is given, createWidget sets it again
    // once the label has its size.
    auto *label = new QLabelOptionMenu(parent, picturePath(m_f.fileName));
    if (value)
        label->bindValue(value);
    return label;
}

// ---------------------------------------------------------------- background label

ZeGpiQBackgroundLabel::ZeGpiQBackgroundLabel() { m_typeName = QStringLiteral("QBackgroundLabel"); }
ZeGuiPanelItem *ZeGpiQBackgroundLabel::newInstance() { return new ZeGpiQBackgroundLabel; }

QGuiLabel *ZeGpiQBackgroundLabel::createLabel(QWidget *parent, const QDomElement &item, QGuiValue *value)
{
    auto *label = new QBackgroundLabel(parent, picturePath(m_f.fileName));
    if (!m_f.fileName.isEmpty()) {
        // Written to the field as well, because createWidget later calls setPaintBackground with
        // m_f.paintBackground and would otherwise undo the call below.
        m_f.paintBackground = true;
        label->setPaintBackground(true);
    }
    label->setFixedSize(clampExtent(m_f.width), clampExtent(m_f.height));
    // The name is set even when the handler has no such value, so the label can still be found by
    // it.
    const QString valueName = item.attribute(QStringLiteral("value"));
    if (!valueName.isEmpty())
        label->setObjectName(valueName);
    if (value) {
        label->bindValue(value);
        // An empty value text leaves the label empty, and createWidget then falls back to the
        // caption.
        label->setText(value->text());
    }
    return label;
}
