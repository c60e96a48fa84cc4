#pragma once

#include <QDomElement>
#include <QList>
#include <QString>

class QGuiValue;

// What a skinned panel asks of the object whose values its controls bind to.
class IGuiPanelItemHandler
{
public:
    virtual ~IGuiPanelItemHandler() = default;
    // The value an item's "value" attribute names.
    virtual QGuiValue *guiValue(const QString &name) = 0;
    // Values of a multi-value item (meters); none by default.
    virtual QList<QGuiValue *> guiValueList(const QString &name, int count)
    {
        (void)name;
        (void)count;
        return {};
    }
    // Answering true leaves the element out of the panel.
    virtual bool handlesItem(const QDomElement &item)
    {
        (void)item;
        return false;
    }
    // Asked for an item whose "condition" is not "any"; the item is built only on true.
    virtual bool conditionMet(const QString &condition)
    {
        (void)condition;
        return false;
    }
};
