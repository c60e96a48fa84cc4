// The application's factories: processes by display or class name, the
// node classes a document reader meets, and a saved graph built again.
#include <gtest/gtest.h>

#include <QFile>

#include "app/UlmiFactories.h"
#include "audio/ZeAudioGraph.h"
#include "audio/ZeNoiseGenerator.h"
#include "spectral/ZeSpectrumFilter.h"
#include "spectral/ZeSpectrumListener.h"
#include "spectral/ZeSpectrumMod.h"
#include "spectral/ZeSpectrumPitcher.h"
#include "spectral/ZeSpectrumPlayer.h"
#include "spectral/ZeSpectrumRenderer.h"
#include "spectral/ZeSpectrumSample.h"
#include "spectral/ZeSpectrumTool.h"
#include "support/test_env.h"

namespace {

// Two names for one class: asking for "Gain Vu" or for "ZeGainVu" must both give a process whose
// type name is ZeGainVu.
struct Row
{
    const char *displayName;
    const char *className;
};

// A new process needs a row here. The list expected in ProcessNamesOfferedWithoutTheMeter is
// written out separately and does not follow this table.
const Row kRows[] = {
    {"Gain", "ZeGainProcess"},          {"Gain Vu", "ZeGainVu"},
    {"S / Renderer", "ZeSpectrumRenderer"}, {"S / Player", "ZeSpectrumPlayer"},
    {"S / Modulator", "ZeSpectrumMod"}, {"S / Filter", "ZeSpectrumFilter"},
    {"S / Pitcher", "ZeSpectrumPitcher"}, {"S / Tool", "ZeSpectrumTool"},
    {"S / Listener", "ZeSpectrumListener"},
};

class Factories : public ::testing::Test
{
protected:
    // Both factories are set globally and outlast a test. The preset factory of one test captures
    // a local list by reference, so it is taken out before another test could call it.
    void TearDown() override
    {
        setNodeFactory(ZeNodeFactory());
        setSynthPresetFactory(ZeNodeFactory());
    }
};

} // namespace

TEST_F(Factories, ProcessesByDisplayNameAndClassName)
{
    for (const Row &row : kRows) {
        for (const char *name : {row.displayName, row.className}) {
            ZeAudioProcess *p = createAudioProcess(QString::fromLatin1(name));
            ASSERT_NE(p, nullptr) << name;
            // The type is the same for either spelling, but the new process is named after the
            // string that was asked for: "S / Tool" and "ZeSpectrumTool" give one type and two
            // names.
            EXPECT_EQ(p->typeName(), QString::fromLatin1(row.className)) << name;
            EXPECT_EQ(p->name(), QString::fromLatin1(name));
            p->release();
        }
    }
    // The match is exact and case-sensitive, so "gain" fails where "Gain" works. ZeAudioGraph is
    // refused here although createApplicationNode makes it: it is a node class, not one of the
    // processes.
    for (const char *unknown : {"gain", "S / tool", "ZeAudioGraph", "TinnitusProcess", "", "ZeNoiseGenerator"})
        EXPECT_EQ(createAudioProcess(QString::fromLatin1(unknown)), nullptr) << unknown;

    // qobject_cast passes null through, so the one assertion covers both a missing process and one
    // of the wrong class.
    auto *player = qobject_cast<ZeSpectrumPlayer *>(createAudioProcess(QStringLiteral("S / Player")));
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->sample(), nullptr);
    player->release();
}

TEST_F(Factories, NodeClassesGoToTheGraphFactoryBeforeTheProcesses)
{
    ZeNode *graph = createApplicationNode(QStringLiteral("ZeAudioGraph"));
    ASSERT_NE(qobject_cast<ZeAudioGraph *>(graph), nullptr);
    graph->release();
    // The first two are parts of a graph. The last is an ordinary process, reached through the
    // same call by its class name.
    for (const char *cls : {"ZeAudioGraphConnection", "ZeAudioGraphOutput", "ZeSpectrumTool"}) {
        ZeNode *node = createApplicationNode(QString::fromLatin1(cls));
        ASSERT_NE(node, nullptr) << cls;
        EXPECT_EQ(node->typeName(), QString::fromLatin1(cls));
        node->release();
    }
    EXPECT_EQ(createApplicationNode(QStringLiteral("Nothing")), nullptr);
    // The synthesiser's two preset classes are built here too.
    for (const char *cls : {"UlmiSynthPreset", "UlmiSynthPresets"}) {
        ZeNode *node = createApplicationNode(QString::fromLatin1(cls));
        ASSERT_NE(node, nullptr) << cls;
        EXPECT_EQ(node->typeName(), QString::fromLatin1(cls));
        node->release();
    }
    QStringList asked;
    // An installed preset factory takes the place of the built-in one. It notes each request and
    // hands back a plain node, enough to show which classes are passed on to it.
    setSynthPresetFactory([&asked](const QString &cls) -> ZeNode * {
        asked << cls;
        return new ZeNode(cls);
    });
    for (const char *cls : {"UlmiSynthPreset", "UlmiSynthPresets"}) {
        ZeNode *node = createApplicationNode(QString::fromLatin1(cls));
        ASSERT_NE(node, nullptr);
        node->release();
    }
    // Comparing the whole list checks the number of calls as well: one request for each class, in
    // order.
    EXPECT_EQ(asked, QStringList({"UlmiSynthPreset", "UlmiSynthPresets"}));
}

TEST_F(Factories, ProcessNamesOfferedWithoutTheMeter)
{
    // The list must still be empty on entry, and the fixture does not clear it. A test that
    // registers names earlier in the same run would break this line.
    EXPECT_TRUE(processNames().isEmpty());
    registerProcessNames();
    // Registering again must add nothing: eight names are expected below, not sixteen.
    registerProcessNames();
    EXPECT_EQ(processNames(), QStringList({"Gain", "S / Renderer", "S / Player", "S / Modulator", "S / Filter",
                                           "S / Pitcher", "S / Tool", "S / Listener"}));
}

TEST_F(Factories, ASavedGraphOfSpectralNodesIsBuiltAgain)
{
    // A document holds class names only, so the factory that turns them into nodes has to be in
    // place before the graph is loaded.
    installApplicationFactory();
    auto *g = new ZeAudioGraph;
    // Set on the class rather than on g, so it holds for the loaded graph too.
    ZeAudioGraph::setOutputDestinationProcess(nullptr);
    g->rebuildAfterLoad(); // makes the output
    // The order counts: the loaded types are compared with this list, and the connections pick
    // nodes by their index in it.
    const QStringList classes = {"ZeSpectrumMod", "ZeSpectrumFilter", "ZeSpectrumTool", "ZeGainVu",
                                 "ZeSpectrumRenderer"};
    QList<ZeAudioProcess *> made;
    for (const QString &cls : classes) {
        ZeAudioProcess *p = createAudioProcess(cls);
        g->addProcess(p, false);
        made << p;
    }
    // Source first, then receiver: Mod (0) feeds Filter (1), which feeds Renderer (4). Tool (2)
    // and Gain Vu (3) stay unconnected.
    g->connect(made[0], made[1], 0, false);
    g->connect(made[1], made[4], 0, false);
    const QString path = ulmitest::tempRoot() + "/graphs/spectral.graph";
    ASSERT_TRUE(g->saveDocumentAs(path));
    // The first graph is given up before the file is read, and the pointers in made are not used
    // after this.
    g->release();

    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QDomDocument doc;
    ASSERT_TRUE(ZeNode::parseDocument(f.readAll(), "ZeDocument", doc));
    auto *loaded = qobject_cast<ZeAudioGraph *>(createNodeForClass("ZeAudioGraph"));
    ASSERT_NE(loaded, nullptr);
    // This graph only showed that the class can be made by name; the variable is then used again
    // for the one from the document.
    loaded->release();
    loaded = qobject_cast<ZeAudioGraph *>(ZeNode::createTreeFromDocument(doc, nullptr));
    ASSERT_NE(loaded, nullptr);
    loaded->rebuildAfterLoad();
    QStringList types;
    QList<ZeAudioProcess *> built;
    // The output is not one of the five added processes, so it is left out before the order is
    // compared.
    for (ZeAudioProcess *p : loaded->processes())
        if (p != loaded->output()) {
            types << p->typeName();
            built << p;
        }
    // Fatal on a mismatch, because the checks below index built up to 4.
    ASSERT_EQ(types, classes);
    // The connections of the document found the rebuilt nodes.
    EXPECT_TRUE(built[1]->hasSource(built[0]));
    EXPECT_TRUE(built[4]->hasSource(built[1]));
    EXPECT_FALSE(built[2]->hasSource(built[1]));
    loaded->release();
}
