#include <gtest/gtest.h>

#include "audio/ZeAudioBuffer.h"
#include "audio/ZeAudioGraph.h"
#include "audio/support/FakeAudioSystem.h"
#include "support/test_env.h"

#include <QCoreApplication>
#include <QFile>

namespace {

class AudioGraph : public ::testing::Test
{
protected:
    void SetUp() override
    {
        destination = new ZeAudioProcess(nullptr, nullptr);
        destination->setBusType(ZeBusStereo);
        ZeAudioGraph::setOutputDestinationProcess(destination);
    }
    void TearDown() override
    {
        ZeAudioGraph::setOutputDestinationProcess(nullptr);
        destination->release();
        setNodeFactory({});
    }
    FakeAudioSystem fake;
    ZeAudioProcess *destination = nullptr;
};

} // namespace

TEST_F(AudioGraph, IdsConnectionsAndRemoval)
{
    auto *g = new ZeAudioGraph;
    g->clear(true);
    ASSERT_NE(g->output(), nullptr);
    EXPECT_EQ(g->output()->graphId(), 1);
    auto *a = new ZeGainProcess;
    auto *b = new ZeGainProcess;
    g->addProcess(a, false);
    g->addProcess(b, false);
    EXPECT_EQ(a->graphId(), 2); // never the output's id
    EXPECT_EQ(b->graphId(), 3);
    EXPECT_EQ(g->processById(3), b);

    g->connect(a, b, 0, false);
    g->connect(a, b, 0, false);
    EXPECT_EQ(b->sourceCount(), 1);
    EXPECT_EQ(g->childCountOfClass("ZeAudioGraphConnection"), 1);
    g->connect(b, g->output(), 0, false);

    // A link without a record stays on disconnect.
    g->output()->addSource(a);
    g->disconnect(a, g->output(), 0);
    EXPECT_TRUE(g->output()->hasSource(a));
    g->output()->removeSource(a);

    g->removeProcess(g->output()); // the output stays
    EXPECT_NE(g->output(), nullptr);
    g->removeProcess(b);
    EXPECT_FALSE(g->output()->hasSource(b));
    EXPECT_EQ(g->processById(3), nullptr);
    g->addProcess(new ZeGainProcess, false); // purges the stale records
    EXPECT_EQ(g->childCountOfClass("ZeAudioGraphConnection"), 0);

    EXPECT_EQ(createAudioGraphNode("zeaudiograph"), nullptr);
    ZeNode *n = createAudioGraphNode("ZeAudioGraphConnection");
    ASSERT_NE(n, nullptr);
    n->release();
    g->release();
}

TEST_F(AudioGraph, OutputConnectsAndDisconnectsThroughTheEventLoop)
{
    auto *g = new ZeAudioGraph;
    g->clear(true);
    EXPECT_TRUE(g->connectOutput());
    EXPECT_TRUE(g->connectOutput());
    EXPECT_EQ(destination->sourceCount(), 1);
    g->postDisconnect();
    EXPECT_TRUE(g->isConnected());
    EXPECT_TRUE(g->connectOutput()); // still connected until the event is handled
    QCoreApplication::sendPostedEvents(g);
    EXPECT_FALSE(g->isConnected());
    EXPECT_EQ(destination->sourceCount(), 0);
    EXPECT_TRUE(g->connectOutput());
    EXPECT_EQ(destination->sourceCount(), 1);

    // Rendering through the connected output.
    auto *src = new ZeGainProcess;
    g->addProcess(src, false);
    g->connect(src, g->output(), 0, false);
    fake.sys->tick();
    EXPECT_FALSE(destination->process()); // nothing feeds the gain
    EXPECT_FALSE(g->output()->isInCycle());

    // Other events go to the base class.
    QEvent other(QEvent::ToolTip);
    EXPECT_FALSE(g->event(&other));
    g->release();
    EXPECT_EQ(destination->sourceCount(), 0);
}

TEST_F(AudioGraph, NewDestinationKeepsAConnectedGraphConnected)
{
    auto *g = new ZeAudioGraph;
    g->clear(true);
    ASSERT_TRUE(g->connectOutput());
    auto *other = new ZeAudioProcess(nullptr, nullptr);
    other->setBusType(ZeBusStereo);
    g->setOutputDestination(other);
    QCoreApplication::sendPostedEvents(g);
    EXPECT_TRUE(g->isConnected());
    EXPECT_EQ(destination->sourceCount(), 0);
    EXPECT_TRUE(other->hasSource(g->output()));

    // A disconnect posted before a connection is made leaves it alone.
    g->setOutputDestination(destination);
    g->postDisconnect();
    QCoreApplication::sendPostedEvents(g);
    EXPECT_FALSE(g->isConnected());
    g->postDisconnect();
    ASSERT_TRUE(g->connectOutput());
    QCoreApplication::sendPostedEvents(g);
    EXPECT_TRUE(g->isConnected());
    EXPECT_TRUE(destination->hasSource(g->output()));
    g->release();
    other->release();
}

TEST_F(AudioGraph, SavedGraphParsesBackAndRebuilds)
{
    setNodeFactory([](const QString &cls) -> ZeNode * {
        if (cls == "ZeGainProcess")
            return new ZeGainProcess;
        return createAudioGraphNode(cls);
    });
    auto *g = new ZeAudioGraph;
    g->clear(true);
    auto *a = new ZeGainProcess;
    auto *b = new ZeGainProcess;
    g->addProcess(a, false);
    g->addProcess(b, false);
    g->addProcess(new ZeGainProcess, false);
    g->removeProcess(g->processById(4));
    g->connect(a, b, 0, false);
    g->connect(b, g->output(), 0, false);
    const QString path = ulmitest::tempRoot() + "/graphs/test.graph";
    ASSERT_TRUE(g->saveDocumentAs(path));
    EXPECT_EQ(g->folder(), ulmitest::tempRoot() + "/graphs");
    g->release();

    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QDomDocument doc;
    ASSERT_TRUE(ZeNode::parseDocument(f.readAll(), "ZeDocument", doc));
    EXPECT_EQ(doc.documentElement().tagName(), "ZeDocument");
    auto *loaded = qobject_cast<ZeAudioGraph *>(ZeNode::createTreeFromDocument(doc, nullptr));
    ASSERT_NE(loaded, nullptr);
    loaded->rebuildAfterLoad();
    ASSERT_NE(loaded->output(), nullptr);
    EXPECT_EQ(loaded->nextProcessId(), 4);
    ZeAudioProcess *la = loaded->processById(2);
    ZeAudioProcess *lb = loaded->processById(3);
    ASSERT_TRUE(la && lb);
    EXPECT_TRUE(lb->hasSource(la));
    EXPECT_TRUE(loaded->output()->hasSource(lb));
    EXPECT_EQ(loaded->createGraphDocument().documentElement().tagName(), "audioGraph");
    loaded->release();
}

TEST_F(AudioGraph, ProcessWithOutputIdThatIsNoOutput)
{
    // A damaged document: id 1 on an ordinary process.
    auto *g = new ZeAudioGraph;
    auto *p = new ZeGainProcess;
    g->addChild(p);
    p->setGraphId(1);
    g->rebuildAfterLoad();
    ASSERT_NE(g->output(), nullptr);
    EXPECT_NE(static_cast<ZeAudioProcess *>(g->output()), p);
    // The intruder moves to a fresh id, so the counter passes it.
    EXPECT_EQ(p->graphId(), 3);
    EXPECT_EQ(g->nextProcessId(), 4);
    g->release();
}

TEST_F(AudioGraph, ProcessAtTheOutputIdGetsAFreshIdAndTheOutputKeepsItsLinks)
{
    // Loaded documents with an ordinary process at id 1 ahead of the output,
    // with and without the output node of their own.
    for (const bool withOutputNode : {false, true}) {
        SCOPED_TRACE(withOutputNode);
        auto *g = new ZeAudioGraph;
        auto *intruder = new ZeGainProcess;
        auto *feeder = new ZeGainProcess;
        g->addChild(intruder);
        intruder->setGraphId(1);
        g->addChild(feeder);
        feeder->setGraphId(5);
        ZeAudioGraphOutput *node = nullptr;
        if (withOutputNode) {
            node = new ZeAudioGraphOutput;
            g->addChild(node);
            node->setGraphId(1);
        }
        g->addChild(new ZeAudioGraphConnection(5, 1, 0));
        g->rebuildAfterLoad();

        ASSERT_NE(g->output(), nullptr);
        if (node)
            EXPECT_EQ(g->output(), node);
        EXPECT_EQ(g->processById(1), static_cast<ZeAudioProcess *>(g->output()));
        EXPECT_TRUE(g->output()->hasSource(feeder));
        EXPECT_FALSE(intruder->hasSource(feeder));
        EXPECT_EQ(intruder->graphId(), 6);
        EXPECT_EQ(g->processById(6), intruder);
        EXPECT_EQ(g->nextProcessId(), 7);
        auto *added = new ZeGainProcess;
        g->addProcess(added, false);
        EXPECT_EQ(added->graphId(), 7);
        g->release();
    }
}
