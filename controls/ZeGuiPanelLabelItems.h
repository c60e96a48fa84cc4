/*
 * Builds the label widgets of a panel from their layout elements. The base type's createWidget
 * fills m_f through readAttributes, then calls the virtual createLabel for the concrete widget and
 * finishes it with the settings common to all four types. A further label type therefore needs its
 * own type name, newInstance and createLabel.
 */
#pragma once

#include "controls/ZeGuiPanelItem.h"

class QGuiLabel;

// The label family: one set of attributes and one creation sequence; the
// four types differ only in the label they make.
class ZeGpiQGuiLabel : public ZeGuiPanelItem
{
    Q_OBJECT
public:
    ZeGpiQGuiLabel();
    bool readAttributes(const QDomElement &element) override;
    QWidget *createWidget(ZeGuiPanel *panel, IGuiPanelItemHandler *handler, const QDomElement &item) override;
    ZeGuiPanelItem *newInstance() override;
    // Called by createWidget after m_f is filled. value may be null, and text left empty here is
    // filled in by the caller.
    virtual QGuiLabel *createLabel(QWidget *parent, const QDomElement &item, QGuiValue *value);

    // The defaults make an item without attributes a 60 by 20 label; empty strings and a fontSize
    // of 0 mean "leave the label's own setting".
    struct Fields
    {
        QString font;
        QString textColor;
        QString shadowColor;
        QString backgroundColor;
        QString align;
        QString fileName;
        int width = 60;
        int height = 20;
        int fontSize = 0;
        bool frame = false;
        bool textEditEnabled = true;
        bool valueChangeOnTextChanged = true;
        bool percentDisplay = true;
        bool paintBackground = false;
        bool stripDeviceName = false;
    };
    const Fields &fields() const { return m_f; }

    // Alignment flags from the "align" text.
    static int alignmentFlags(const QString &text);

protected:
    Fields m_f;
};

class ZeGpiQGuiValueLabel : public ZeGpiQGuiLabel
{
    Q_OBJECT
public:
    ZeGpiQGuiValueLabel();
    ZeGuiPanelItem *newInstance() override;
    QGuiLabel *createLabel(QWidget *parent, const QDomElement &item, QGuiValue *value) override;
};

class ZeGpiQLabelOptionMenu : public ZeGpiQGuiLabel
{
    Q_OBJECT
public:
    ZeGpiQLabelOptionMenu();
    ZeGuiPanelItem *newInstance() override;
    QGuiLabel *createLabel(QWidget *parent, const QDomElement &item, QGuiValue *value) override;
};

class ZeGpiQBackgroundLabel : public ZeGpiQGuiLabel
{
    Q_OBJECT
public:
    ZeGpiQBackgroundLabel();
    ZeGuiPanelItem *newInstance() override;
    QGuiLabel *createLabel(QWidget *parent, const QDomElement &item, QGuiValue *value) override;
};
