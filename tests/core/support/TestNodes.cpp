#include "TestNodes.h"

int TestNodeA::alive = 0;

TestNodeA::TestNodeA(QObject *parent, const QString &className) : ZeNode(className, parent) { ++alive; }

TestNodeA::~TestNodeA() { --alive; }

bool TestNodeA::writeProperties(QDomElement &, QDomElement &propertiesElement)
{
    writeDoubleAttribute(propertiesElement, QStringLiteral("gain"), gain);
    return true;
}

bool TestNodeA::readProperties(const QDomElement &, const QDomElement &propertiesElement)
{
    gain = readDoubleAttribute(propertiesElement, QStringLiteral("gain"), 0.25);
    return true;
}

void TestNodeA::aboutToRemoveChild(ZeNode *child)
{
    if (removedLog)
        removedLog->append(child->name());
}

namespace testnodes {
int factoryCalls = 0;

void installFactory()
{
    setNodeFactory([](const QString &cls) -> ZeNode * {
        ++factoryCalls;
        if (cls == QLatin1String("TestNodeA"))
            return new TestNodeA;
        if (cls == QLatin1String("TestNodeB"))
            return new TestNodeB;
        if (cls == QLatin1String("TestOrderedNode"))
            return new TestOrderedNode;
        if (cls == QLatin1String("ZeNode"))
            return new ZeNode(cls);
        return nullptr;
    });
}

void removeFactory() { setNodeFactory(ZeNodeFactory()); }
}
