#include <gtest/gtest.h>

#include "audio/ZeAudioBuffer.h"
#include "audio/ZeAudioGraph.h"
#include "audio/support/FakeAudioSystem.h"
#include "support/hostile_documents.h"
#include "support/planted_links.h"
#include "support/test_env.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <thread>
#include <utility>
#include <vector>

namespace {

// A stereo source at a constant level.
class LevelSource : public ZeAudioProcess
{
public:
    explicit LevelSource(float level) : ZeAudioProcess(nullptr, nullptr), m_level(level) { setBusType(ZeBusStereo); }
    ~LevelSource() override { prepareDestroy(); }

protected:
    bool render(bool) override
    {
        for (int c = 0; c < outputBuffer()->channelCount(); ++c)
            for (int i = 0; i < blockSize(); ++i)
                channelData(c)[i] = m_level;
        return true;
    }

private:
    float m_level;
};

// A node with a tail of a few cycles after note-off, holding its graph's
// connection the way a resynthesis node does.
class TailNode : public ZeAudioProcess
{
public:
    explicit TailNode(int cycles) : ZeAudioProcess(nullptr, nullptr), m_cycles(cycles)
    {
        setBusType(ZeBusStereo);
        setGraphNotifications(true);
    }
    ~TailNode() override { prepareDestroy(); }
    void noteOff(double) override
    {
        m_left.store(m_cycles);
        holdGraphConnection();
    }
    int left() const { return m_left.load(); }

protected:
    bool render(bool pulled) override
    {
        const int left = m_left.load();
        if (left > 0) {
            m_left.store(left - 1);
            if (left == 1)
                releaseGraphConnection();
        }
        return pulled;
    }

private:
    const int m_cycles;
    std::atomic<int> m_left{0};
};

// The channel-count rule on plain numbers, step by step as a recursive walk
// with a re-entry guard: each process takes the layout for the largest
// count among its sources (after updating them) when it has fewer channels.
struct ReferenceCounts
{
    struct Node
    {
        int code = 0;
        int count = 0;
        std::vector<int> sources;
        bool guard = false;
    };
    std::vector<Node> nodes;

    void setLayout(int p, int code, int custom)
    {
        const int channels = ZeAudioBuffer::channelsForBusType(code, custom);
        if (code == nodes[size_t(p)].code && channels == nodes[size_t(p)].count)
            return;
        nodes[size_t(p)].code = code;
        nodes[size_t(p)].count = channels;
    }
    void update(int p)
    {
        Node &node = nodes[size_t(p)];
        if (node.guard)
            return;
        node.guard = true;
        int n = 0;
        const std::vector<int> sources = node.sources;
        for (const int s : sources) {
            update(s);
            n = std::max(n, nodes[size_t(s)].count);
        }
        if (nodes[size_t(p)].count < n)
            setLayout(p, busTypeForChannelCount(n), n);
        nodes[size_t(p)].guard = false;
    }
    bool lists(int target, int source) const
    {
        const std::vector<int> &list = nodes[size_t(target)].sources;
        return std::find(list.begin(), list.end(), source) != list.end();
    }
    void link(int source, int target)
    {
        if (source == target || lists(target, source))
            return;
        nodes[size_t(target)].sources.push_back(source);
        update(target);
    }
    void unlink(int source, int target)
    {
        if (source == target || !lists(target, source))
            return;
        std::vector<int> &list = nodes[size_t(target)].sources;
        list.erase(std::remove(list.begin(), list.end(), source), list.end());
        update(target);
    }
    void unlinkAll(int target)
    {
        while (!nodes[size_t(target)].sources.empty())
            unlink(nodes[size_t(target)].sources.front(), target);
        update(target);
    }
};

// Layouts the processes start with or change to: every code, custom counts
// that the rule maps below themselves (36 and 40 to 32 channels, 1500 to
// the custom ceiling) and one above 64.
const int kLayouts[][2] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0},
                           {9, 0}, {10, 0}, {11, 0}, {12, 0}, {13, 36}, {13, 40}, {13, 70}, {13, 1500}};

struct Link
{
    int source;
    int target;
};

struct CountCase
{
    std::vector<int> layouts; // index into kLayouts, one per process
    std::vector<Link> links;  // in the order of the records and connects
    std::vector<int> expected; // channel counts afterwards; empty: the reference's
};

// The same processes and records loaded (a rebuild) and connected one by
// one: answers the channel counts of both.
std::pair<std::vector<int>, std::vector<int>> loadedAndConnected(const CountCase &c)
{
    std::pair<std::vector<int>, std::vector<int>> counts;
    for (const bool load : {true, false}) {
        auto *g = new ZeAudioGraph;
        std::vector<ZeAudioProcess *> made;
        for (size_t i = 0; i < c.layouts.size(); ++i) {
            auto *p = new ZeAudioProcess(nullptr, nullptr);
            p->setBusType(kLayouts[c.layouts[i]][0], kLayouts[c.layouts[i]][1]);
            g->addChild(p);
            p->setGraphId(int(i) + 2);
            made.push_back(p);
        }
        if (load)
            for (const Link &l : c.links)
                g->addChild(new ZeAudioGraphConnection(l.source + 2, l.target + 2, 0));
        g->rebuildAfterLoad();
        if (!load)
            for (const Link &l : c.links)
                g->connect(made[size_t(l.source)], made[size_t(l.target)], 0, false);
        std::vector<int> &out = load ? counts.first : counts.second;
        for (ZeAudioProcess *p : made)
            out.push_back(p->channelCount());
        g->release();
    }
    return counts;
}

std::vector<int> referenceOf(const CountCase &c)
{
    ReferenceCounts ref;
    ref.nodes.resize(c.layouts.size());
    for (size_t i = 0; i < c.layouts.size(); ++i)
        ref.setLayout(int(i), kLayouts[c.layouts[i]][0], kLayouts[c.layouts[i]][1]);
    for (const Link &l : c.links)
        ref.link(l.source, l.target);
    std::vector<int> counts;
    for (const ReferenceCounts::Node &n : ref.nodes)
        counts.push_back(n.count);
    return counts;
}

// Lets the GUI thread's timers and posted events run until the graph has
// disconnected or a generous limit has passed.
bool waitForDisconnect(ZeAudioGraph *g)
{
    QElapsedTimer clock;
    clock.start();
    while (g->isConnected() && clock.elapsed() < 30000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents(g);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return !g->isConnected();
}

// Gives the GUI thread a few turns without waiting for anything.
void spinEvents(ZeAudioGraph *g)
{
    for (int i = 0; i < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(12));
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents(g);
    }
}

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

// A graph document is read through the node loaders' gate: the saved one
// loads, its markup hidden in UTF-7 (plain, or 100,000 elements deep) is
// refused.
TEST_F(AudioGraph, GraphDocumentsInUtf7AreRefused)
{
    setNodeFactory([](const QString &cls) -> ZeNode * {
        if (cls == "ZeGainProcess")
            return new ZeGainProcess;
        return createAudioGraphNode(cls);
    });
    auto *g = new ZeAudioGraph;
    g->clear(true);
    auto *a = new ZeGainProcess;
    g->addProcess(a, false);
    g->connect(a, g->output(), 0, false);
    const QString folder = ulmitest::tempRoot() + "/graphs-utf7";
    ASSERT_TRUE(g->saveDocumentAs(folder + "/saved.graph"));
    g->release();
    QFile saved(folder + "/saved.graph");
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(saved.readAll());

    ZeNode *plain = ZeNode::loadFromFile(folder + "/saved.graph", "ZeDocument", false);
    ASSERT_NE(qobject_cast<ZeAudioGraph *>(plain), nullptr);
    plain->release();

    const struct
    {
        const char *what;
        QString markup;
    } cases[] = {
        {"the saved document", text},
        {"100,000 nested elements",
         QString(text).replace("</ZeDocument>", hostiledocs::nested(100000) + "</ZeDocument>")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray bytes = hostiledocs::utf7Document(c.markup);
        ASSERT_TRUE(hostiledocs::isUtf7DocumentOf(bytes, c.markup));
        const QString path = folder + "/utf7.graph";
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
        file.close();
        ZeNode *loaded = ZeNode::loadFromFile(path, "ZeDocument", false);
        EXPECT_EQ(loaded, nullptr);
        if (loaded)
            loaded->release();
        auto *target = new ZeAudioGraph;
        EXPECT_FALSE(target->restoreFromFile(path, "ZeDocument"));
        EXPECT_TRUE(target->processes().isEmpty());
        target->release();
    }
}

TEST_F(AudioGraph, SavedDocumentFollowsALinkOnlyToARegularFile)
{
    // A graph document is the user's own: a link to a file of theirs is
    // followed and that file written; a link to anything else is refused.
    QTemporaryDir dir;
    auto *g = new ZeAudioGraph;
    g->clear(true);
    int row = 0;
    for (const ulmitest::Planted kind : ulmitest::kEveryPlantedLink) {
        const QString path = dir.path() + QString("/graphs/g%1.graph").arg(++row);
        const ulmitest::PlantedLink link =
            ulmitest::plantLink(kind, path, dir.path() + QString("/outside%1").arg(row), "<old/>\n");
        SCOPED_TRACE(link.name());
        bool saved = false;
        {
            ulmitest::FifoWatch watch(link.target);
            saved = g->saveDocumentAs(path);
            EXPECT_FALSE(watch.fired()) << "the save waited on the FIFO";
        }
        if (kind == ulmitest::Planted::LinkToOutsideFile) {
            EXPECT_TRUE(saved) << g->saveError().toStdString();
            EXPECT_TRUE(ulmitest::isLinkTo(path, link.target));
            QFile f(link.target);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_TRUE(f.readAll().startsWith("<ZeDocument>"));
        } else {
            EXPECT_FALSE(saved);
            EXPECT_FALSE(g->saveError().isEmpty());
            EXPECT_TRUE(ulmitest::leftAlone(link));
        }
    }
    g->release();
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
        if (node) {
            EXPECT_EQ(g->output(), node);
        }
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

TEST_F(AudioGraph, OutputFadeRunsItsLengthThenDisconnects)
{
    // 1024-frame blocks at 48 kHz: 0.5 s of fade take 24 blocks (23 blocks
    // are 0.4907 s), block k at a gain of 1 - k * 1024 / 24000.
    auto *g = new ZeAudioGraph;
    g->clear(true);
    ZeAudioGraphOutput *out = g->output();
    out->setFadingEnabled(true);
    out->setGain(0.8);
    auto *level = new LevelSource(0.5f);
    g->addProcess(level, false);
    g->connect(level, out, 0, false);
    ASSERT_TRUE(g->connectOutput());
    fake.sys->tick();
    destination->process();
    ASSERT_FLOAT_EQ(destination->outputBuffer()->channel(0)[0], 0.4f);

    g->broadcastNoteOff(440.0);
    spinEvents(g);
    ASSERT_TRUE(g->isConnected()) << "the fade was cut at once";
    int blocks = 0;
    while (g->isConnected() && blocks < 40) {
        fake.sys->tick();
        destination->process();
        const double expected = 0.4 * (1.0 - blocks * 1024.0 / 24000.0);
        EXPECT_NEAR(destination->outputBuffer()->channel(1)[100], expected, 1e-5) << "block " << blocks;
        ++blocks;
        if (blocks < 24) {
            spinEvents(g);
            EXPECT_TRUE(g->isConnected()) << "block " << blocks;
        } else {
            waitForDisconnect(g);
        }
    }
    EXPECT_EQ(blocks, 24);
    EXPECT_FALSE(g->isConnected());
    EXPECT_FALSE(destination->hasSource(out));
    EXPECT_DOUBLE_EQ(out->gain(), 0.8) << "the gain comes back for the next note";

    // A fade cut short by a disconnect by hand does not go on in the next
    // note, and a note-off during a fade fades from the gain before it.
    ASSERT_TRUE(g->connectOutput());
    g->broadcastNoteOff(440.0);
    for (int i = 0; i < 12; ++i) {
        fake.sys->tick();
        destination->process();
    }
    g->broadcastNoteOff(440.0);
    fake.sys->tick();
    destination->process();
    EXPECT_NEAR(destination->outputBuffer()->channel(0)[0], 0.4f, 1e-6f);
    g->postDisconnect();
    QCoreApplication::sendPostedEvents(g);
    ASSERT_FALSE(g->isConnected());
    ASSERT_TRUE(g->connectOutput());
    EXPECT_DOUBLE_EQ(out->fadeRemaining(), 0.0);
    fake.sys->tick();
    destination->process();
    EXPECT_FLOAT_EQ(destination->outputBuffer()->channel(0)[0], 0.4f);
    g->release();
}

TEST_F(AudioGraph, EveryHolderIsWaitedForAndItsRequestIsPickedUp)
{
    struct Case {
        const char *name;
        bool fading;
        int tailCycles;
        int cyclesToDisconnect;
    };
    // Without a fade the tail node alone holds the graph; with one, the
    // longer of the two decides.
    for (const Case &k : {Case{"tail only", false, 3, 3}, Case{"tail and fade", true, 3, 24},
                          Case{"long tail and fade", true, 30, 30}}) {
        SCOPED_TRACE(k.name);
        auto *g = new ZeAudioGraph;
        g->clear(true);
        g->output()->setFadingEnabled(k.fading);
        auto *tail = new TailNode(k.tailCycles);
        g->addProcess(tail, false);
        g->connect(tail, g->output(), 0, false);
        ASSERT_TRUE(g->connectOutput());
        g->broadcastNoteOff(440.0);
        EXPECT_EQ(g->pendingHolds(), k.fading ? 2 : 1);
        int cycles = 0;
        while (g->isConnected() && cycles < 60) {
            fake.sys->tick();
            destination->process();
            ++cycles;
            if (cycles < k.cyclesToDisconnect) {
                spinEvents(g);
                EXPECT_TRUE(g->isConnected()) << "cycle " << cycles;
            } else {
                EXPECT_TRUE(waitForDisconnect(g)) << "cycle " << cycles;
            }
        }
        EXPECT_EQ(cycles, k.cyclesToDisconnect);
        EXPECT_EQ(tail->left(), 0);
        g->release();
    }
}

TEST_F(AudioGraph, TailRequestFromAnotherThreadIsPickedUpByTheGuiThread)
{
    auto *g = new ZeAudioGraph;
    g->clear(true);
    auto *tail = new TailNode(5);
    g->addProcess(tail, false);
    g->connect(tail, g->output(), 0, false);
    ASSERT_TRUE(g->connectOutput());
    g->broadcastNoteOff(440.0);
    std::thread audio([&] {
        for (int i = 0; i < 5; ++i) {
            fake.sys->tick();
            destination->process();
        }
    });
    audio.join();
    EXPECT_TRUE(waitForDisconnect(g));
    EXPECT_FALSE(destination->hasSource(g->output()));

    // A second note-off after reconnecting holds again from the start.
    ASSERT_TRUE(g->connectOutput());
    g->broadcastNoteOff(440.0);
    spinEvents(g);
    EXPECT_TRUE(g->isConnected());
    g->release();
}

TEST_F(AudioGraph, LoadedIdsAtTheTopOfTheRangeNeverOverflow)
{
    // Loaded ids (the output's intruder at 1 among them), then the ids the
    // next three added processes get: past the largest int the smallest
    // free ids are taken.
    const int top = std::numeric_limits<int>::max();
    const struct
    {
        std::vector<int> loaded;
        std::vector<int> added;
    } cases[] = {
        {{top}, {2, 3, 4}},
        {{top - 1}, {top, 2, 3}},
        {{2, top, 3}, {4, 5, 6}},
        {{1, top}, {3, 4, 5}}, // the intruder at 1 takes 2
        {{-7, 0, 5}, {6, 7, 8}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.loaded));
        auto *g = new ZeAudioGraph;
        std::vector<ZeGainProcess *> loaded;
        for (const int id : c.loaded) {
            auto *p = new ZeGainProcess;
            g->addChild(p);
            p->setGraphId(id);
            loaded.push_back(p);
        }
        g->rebuildAfterLoad();
        for (size_t i = 0; i < c.loaded.size(); ++i) {
            if (c.loaded[i] != 1) {
                EXPECT_EQ(loaded[i]->graphId(), c.loaded[i]);
            }
        }
        EXPECT_EQ(g->nextProcessId(), c.added.front());
        for (const int expected : c.added) {
            auto *p = new ZeGainProcess;
            g->addProcess(p, false);
            EXPECT_EQ(p->graphId(), expected);
            EXPECT_EQ(g->processById(expected), p);
        }
        g->release();
    }
}

TEST_F(AudioGraph, LargeChainAndFanInRebuildAllTheirLinks)
{
    // A loaded chain 2 -> 3 -> ... -> n -> output, children in scrambled
    // order, and a fan-in of as many sources onto one mixer, with records
    // whose ends are missing and a second process under an id already taken.
    const int n = 2000;
    auto *g = new ZeAudioGraph;
    std::vector<ZeGainProcess *> chain(size_t(n + 1), nullptr);
    for (int k = 0; k < n - 1; ++k) {
        const int id = 2 + int((int64_t(k) * 1237) % (n - 1)); // every id of 2..n once
        auto *p = new ZeGainProcess;
        g->addChild(p);
        p->setGraphId(id);
        chain[size_t(id)] = p;
    }
    auto *shadow = new ZeGainProcess; // the first child with id 2 wins
    g->addChild(shadow);
    shadow->setGraphId(2);
    for (int id = 2; id < n; ++id)
        g->addChild(new ZeAudioGraphConnection(id, id + 1, 0));
    g->addChild(new ZeAudioGraphConnection(n, ZeAudioGraph::outputId, 0));
    const int fan = 1000;
    g->addChild(new ZeAudioGraphConnection(n + fan + 50, 2, 0));
    g->addChild(new ZeAudioGraphConnection(3, n + fan + 51, 0));

    auto *mixer = new ZeGainProcess;
    g->addChild(mixer);
    mixer->setGraphId(n + 1);
    std::vector<ZeGainProcess *> feeders;
    for (int k = 0; k < fan; ++k) {
        auto *p = new ZeGainProcess;
        g->addChild(p);
        p->setGraphId(n + 2 + k);
        feeders.push_back(p);
        g->addChild(new ZeAudioGraphConnection(n + 2 + k, n + 1, 0));
    }
    g->rebuildAfterLoad();

    ASSERT_NE(g->output(), nullptr);
    EXPECT_EQ(g->nextProcessId(), n + 2 + fan);
    EXPECT_EQ(g->processById(2), chain[2]);
    for (int id = 2; id < n; ++id)
        ASSERT_TRUE(chain[size_t(id + 1)]->hasSource(chain[size_t(id)])) << id;
    EXPECT_EQ(chain[3]->sourceCount(), 1);
    EXPECT_EQ(chain[2]->sourceCount(), 0);
    EXPECT_EQ(shadow->sourceCount(), 0);
    EXPECT_TRUE(g->output()->hasSource(chain[size_t(n)]));
    EXPECT_EQ(g->output()->sourceCount(), 1);
    EXPECT_EQ(mixer->sourceCount(), fan);
    EXPECT_TRUE(mixer->hasSource(feeders.front()));
    EXPECT_TRUE(mixer->hasSource(feeders.back()));
    g->release();
}

TEST(ChannelCountWalk, ALoadGivesTheChannelCountsOfConnectingLinkByLink)
{
    // Layout indices: 0 none, 1 mono, 2 stereo, 5 7.1 (8), 6 16, 8 32,
    // 14 custom 40 (32 channels), 16 custom 1500 (1024).
    const CountCase table[] = {
        // A chain in order: the 7.1 reaches the end.
        {{5, 0, 2, 1}, {{0, 1}, {1, 2}, {2, 3}}, {8, 8, 8, 8}},
        // The same links from the far end: only the first hop learns of it.
        {{5, 0, 2, 1}, {{2, 3}, {1, 2}, {0, 1}}, {8, 8, 2, 2}},
        // A later link below the stale part walks it up to date.
        {{5, 0, 2, 1, 0}, {{2, 3}, {1, 2}, {0, 1}, {3, 4}}, {8, 8, 8, 8, 8}},
        // A diamond and a fan-in of mixed layouts.
        {{1, 6, 0, 0, 2}, {{0, 2}, {1, 2}, {0, 3}, {2, 3}, {4, 3}}, {1, 16, 16, 16, 2}},
        // 40 channels ask for the 32-channel layout, which stays below them.
        {{14, 0, 0}, {{0, 1}, {1, 2}}, {40, 32, 32}},
        {{16, 0}, {{0, 1}}, {1024, 1024}},
        // A loop: the guard stops the walk where it started, so the process
        // behind it keeps the count it had before the 16 channels came.
        {{0, 2, 6}, {{0, 1}, {1, 0}, {2, 0}}, {16, 2, 16}},
        {{6, 0, 0, 1}, {{1, 2}, {2, 1}, {0, 2}, {1, 3}}, {}},
        // Two ways into one loop: the second way sees what the first changed.
        {{0, 0, 0, 5}, {{1, 2}, {2, 1}, {1, 0}, {2, 0}, {3, 2}}, {}},
        // Repeated and self links count once or not at all.
        {{2, 5, 0}, {{1, 1}, {0, 2}, {0, 2}, {1, 2}}, {2, 8, 8}},
    };
    for (size_t i = 0; i < std::size(table); ++i) {
        SCOPED_TRACE(i);
        const CountCase &c = table[i];
        const std::vector<int> expected = c.expected.empty() ? referenceOf(c) : c.expected;
        EXPECT_EQ(referenceOf(c), expected);
        const auto counts = loadedAndConnected(c);
        EXPECT_EQ(counts.first, expected);
        EXPECT_EQ(counts.second, expected);
    }

    // Small graphs of every shape, loops and repeated links among them.
    std::mt19937 random(20261216);
    for (int round = 0; round < 300; ++round) {
        CountCase c;
        const int n = 2 + int(random() % 9);
        for (int i = 0; i < n; ++i)
            c.layouts.push_back(int(random() % std::size(kLayouts)));
        const int links = int(random() % (3 * n));
        for (int i = 0; i < links; ++i)
            c.links.push_back({int(random() % n), int(random() % n)});
        SCOPED_TRACE(round);
        const std::vector<int> expected = referenceOf(c);
        const auto counts = loadedAndConnected(c);
        ASSERT_EQ(counts.first, expected);
        ASSERT_EQ(counts.second, expected);
    }
}

TEST(ChannelCountWalk, LinksLayoutsAndRemovalsInAndOutOfBatchesFollowTheStepByStepRule)
{
    // Random changes to small graphs, some runs of them inside a batch,
    // against the rule applied step by step.
    std::mt19937 random(7);
    for (int round = 0; round < 1000; ++round) {
        SCOPED_TRACE(round);
        const int n = 2 + int(random() % 8);
        ReferenceCounts ref;
        ref.nodes.resize(size_t(n));
        std::vector<ZeAudioProcess *> made;
        for (int i = 0; i < n; ++i) {
            made.push_back(new ZeAudioProcess(nullptr, nullptr));
            const auto &layout = kLayouts[random() % std::size(kLayouts)];
            made.back()->setBusType(layout[0], layout[1]);
            ref.setLayout(i, layout[0], layout[1]);
        }
        std::unique_ptr<ZeAudioProcess::ChannelCountBatch> batch;
        for (int step = 0; step < 60; ++step) {
            if (random() % 8 == 0)
                batch.reset(batch ? nullptr : new ZeAudioProcess::ChannelCountBatch);
            const int a = int(random() % n);
            const int b = int(random() % n);
            switch (random() % 10) {
            case 0: {
                const auto &layout = kLayouts[random() % std::size(kLayouts)];
                made[size_t(a)]->setBusType(layout[0], layout[1]);
                ref.setLayout(a, layout[0], layout[1]);
                break;
            }
            case 1:
            case 2:
                made[size_t(b)]->removeSource(made[size_t(a)], -1);
                ref.unlink(a, b);
                break;
            case 3:
                made[size_t(b)]->removeAllSources(-1);
                ref.unlinkAll(b);
                break;
            case 4:
                made[size_t(b)]->updateChannelCount();
                ref.update(b);
                break;
            default:
                made[size_t(b)]->addSource(made[size_t(a)], false, 0);
                ref.link(a, b);
                break;
            }
            for (int i = 0; i < n; ++i)
                ASSERT_EQ(made[size_t(i)]->channelCount(), ref.nodes[size_t(i)].count) << "step " << step << " process " << i;
        }
        batch.reset();
        for (ZeAudioProcess *p : made)
            p->removeAllSources(-1);
        for (ZeAudioProcess *p : made)
            p->release();
    }
}
