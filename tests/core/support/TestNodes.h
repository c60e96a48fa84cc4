#pragma once

#include <QStringList>

#include "core/ZeNode.h"
#include "core/ZeValueContainer.h"

// Small node classes for tests of the node tree and its documents.
class TestNodeA : public ZeNode
{
    Q_OBJECT
public:
    explicit TestNodeA(QObject *parent = nullptr, const QString &className = QStringLiteral("TestNodeA"));
    ~TestNodeA() override;

    bool writeProperties(QDomElement &nodeElement, QDomElement &propertiesElement) override;
    bool readProperties(const QDomElement &nodeElement, const QDomElement &propertiesElement) override;

    double gain = 0.25;
    QStringList *removedLog = nullptr;
    void aboutToRemoveChild(ZeNode *child) override;

    static int alive;
};

class TestNodeB : public TestNodeA
{
    Q_OBJECT
public:
    explicit TestNodeB(QObject *parent = nullptr) : TestNodeA(parent, QStringLiteral("TestNodeB")) {}
};

// Builds and deletes its children in a fixed class order.
class TestOrderedNode : public ZeNode
{
    Q_OBJECT
public:
    TestOrderedNode() : ZeNode(QStringLiteral("TestOrderedNode")) {}
    QStringList childCreationOrder(bool) const override
    {
        return {QStringLiteral("TestNodeA"), QStringLiteral("TestNodeB")};
    }
};

// A node with a value container: "Level" (0.5), "Mode" (2, with text) and
// "Scratch" (0.3, not stored).
class TestValueNode : public ZeNode, public ZeValueContainer
{
    Q_OBJECT
public:
    TestValueNode();
    ~TestValueNode() override;
    bool writeProperties(QDomElement &nodeElement, QDomElement &propertiesElement) override;
    bool readProperties(const QDomElement &nodeElement, const QDomElement &propertiesElement) override;

    QGuiValue *level;
    QGuiValue *mode;
    QGuiValue *scratch;
    QList<QGuiValue *> changes; // every change the slot received

public slots:
    void valueChanged(QGuiValue *value) { changes.append(value); }
};

namespace testnodes {
// Installs a factory that knows "TestNodeA", "TestNodeB", "TestOrderedNode",
// "TestValueNode" and "ZeNode"; every call counts in factoryCalls.
void installFactory();
void removeFactory();
extern int factoryCalls;
}
