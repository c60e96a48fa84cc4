/*
 * Stands in for the program behind a panel: a handler that serves values by name and logs the
 * requests, and a builder for small layout documents.
 */
#include "PanelTestSupport.h"

namespace paneltest {

TestHandler::TestHandler(const QStringList &names)
{
    for (const QString &n : names)
        add(n);
}

TestHandler::~TestHandler() { qDeleteAll(m_values); }

QGuiValue *TestHandler::add(const QString &name)
{
    // Adding a known name returns its existing value and uses up no id.
    if (QGuiValue *v = m_values.value(name))
        return v;
    auto *v = new QGuiValue(m_nextId++);
    v->setName(name);
    m_values.insert(name, v);
    return v;
}

QGuiValue *TestHandler::guiValue(const QString &name)
{
    // Unknown names are logged too, then answered with null.
    asked.append(name);
    return m_values.value(name);
}

QList<QGuiValue *> TestHandler::guiValueList(const QString &name, int count)
{
    listCounts.append(count);
    QList<QGuiValue *> list;
    // Name "Gain" with count 3 gives Gain0, Gain1 and Gain2, created when missing.
    for (int i = 0; i < count; ++i)
        list.append(add(QStringLiteral("%1%2").arg(name).arg(i)));
    return list;
}

QByteArray layout(const QString &templates, const QString &items, const QString &blockName)
{
    return QStringLiteral("<xml><ZeGuiPanel>%1<object name=\"%2\">%3</object></ZeGuiPanel></xml>")
        .arg(templates, blockName, items)
        .toUtf8();
}

} // namespace paneltest
