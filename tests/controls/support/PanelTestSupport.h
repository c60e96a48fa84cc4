#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>

#include "core/IGuiPanelItemHandler.h"
#include "core/QGuiValue.h"

namespace paneltest {

// A panel item handler that owns one value per name it was given, and
// records what the panel asked it.
class TestHandler : public IGuiPanelItemHandler
{
public:
    explicit TestHandler(const QStringList &names = {});
    ~TestHandler() override;

    QGuiValue *add(const QString &name);
    QGuiValue *value(const QString &name) const { return m_values.value(name); }

    QGuiValue *guiValue(const QString &name) override;
    QList<QGuiValue *> guiValueList(const QString &name, int count) override;
    bool conditionMet(const QString &condition) override { return conditionsMet.contains(condition); }

    QStringList conditionsMet;
    QStringList asked;
    QList<int> listCounts;

private:
    QMap<QString, QGuiValue *> m_values;
    int m_nextId = 1;
};

// A layout document with the given templates and one block "B" of the items.
QByteArray layout(const QString &templates, const QString &items, const QString &blockName = QStringLiteral("B"));

} // namespace paneltest
