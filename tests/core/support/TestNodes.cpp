/*
 * Gives tests of the node tree nodes whose lifetime, removal and saved properties can be observed.
 * TestNodeA writes its gain itself, while TestValueNode passes both elements on to its value
 * container. The two counters are shared by all tests and never reset here, so compare
 * differences.
 */
#include "TestNodes.h"

// Counts TestNodeB objects too, since they are built through TestNodeA's constructor.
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
    // The log belongs to the test and must outlive its use here; null turns logging off.
    if (removedLog)
        removedLog->append(child->name());
}

TestValueNode::TestValueNode() : ZeNode(QStringLiteral("TestValueNode")), ZeValueContainer(this)
{
    level = addValue(QStringLiteral("Level"), 1, 0.5);
    mode = addValueWithText(QStringLiteral("Mode"), 2, QStringLiteral("two"), 2.0);
    scratch = addValue(QStringLiteral("Scratch"), 3, 0.3);
    scratch->setStored(false);
}

TestValueNode::~TestValueNode() = default;

bool TestValueNode::writeProperties(QDomElement &nodeElement, QDomElement &propertiesElement)
{
    return writeValues(nodeElement, propertiesElement);
}

bool TestValueNode::readProperties(const QDomElement &nodeElement, const QDomElement &propertiesElement)
{
    return readValues(nodeElement, propertiesElement);
}

namespace testnodes {
int factoryCalls = 0;

void installFactory()
{
    setNodeFactory([](const QString &cls) -> ZeNode * {
        // Counted before the name is compared, so an unknown class that yields null still adds
        // one.
        ++factoryCalls;
        if (cls == QLatin1String("TestNodeA"))
            return new TestNodeA;
        if (cls == QLatin1String("TestNodeB"))
            return new TestNodeB;
        if (cls == QLatin1String("TestOrderedNode"))
            return new TestOrderedNode;
        if (cls == QLatin1String("TestValueNode"))
            return new TestValueNode;
        if (cls == QLatin1String("ZeNode"))
            return new ZeNode(cls);
        return nullptr;
    });
}

// An empty factory takes the place of the lambda.
void removeFactory() { setNodeFactory(ZeNodeFactory()); }
}
