/*
 * Exercises a node that owns named values: how changes reach it, how values are looked up, reset,
 * written to XML and read back, and how its editor window opens and ends. FakeEditors registers
 * itself as the editor factory for its own lifetime, so it has to be created before a node opens
 * an editor. It records every request in the order made and answers from a list the test fills in.
 * Closed windows are deleted through Qt's deferred deletion, and as no event loop runs here, the
 * tests deliver those events by hand before they check that a window is gone.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QSignalSpy>

#include "core/ZeNode.h"
#include "core/ZeValueContainer.h"
#include "core/support/TestNodes.h"
#include "support/test_env.h"

namespace {

// The document is handed to the caller as well, so that the returned element stays part of a
// document that is still alive.
QDomElement propertiesOf(ZeNode &node, QDomDocument &doc)
{
    doc = node.createDocument("Doc");
    return ZeNode::rootNodeElement(doc).firstChildElement("properties");
}

// Stands in for the panel kit: records what it is asked to load and answers
// from a set of object blocks its "layout" has.
struct FakeEditors
{
    // Both callbacks capture this object, so they must not outlive it; the destructor therefore
    // replaces them with empty ones.
    FakeEditors()
    {
        ZeValueContainer::setEditorFactory(
            [this](IGuiPanelItemHandler *handler) {
                handlers.append(handler);
                auto *w = new QWidget;
                created.append(w);
                return w;
            },
            [this](QWidget *, const QString &file, const QString &object, bool) {
                // Noted before the answer is given, so failed attempts appear in the list as well
                // and the order of the search can be checked.
                loads.append(file + "#" + object);
                return blocks.contains(object);
            });
    }
    ~FakeEditors()
    {
        ZeValueContainer::setEditorFactory(ZeEditorCreator(), ZeEditorLoader());
        // Windows waiting for deferred deletion are destroyed here and do not linger into the next
        // test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Names of the blocks the pretended layout contains, whatever file is asked for. Empty means
    // that every load fails.
    QStringList blocks;
    QStringList loads;
    QList<IGuiPanelItemHandler *> handlers;
    // A QPointer turns null when its widget is destroyed, which lets a test tell a closed window
    // from a deleted one.
    QList<QPointer<QWidget>> created;
};

} // namespace

// Covers the different ways to add a value; however it was added, a change has to arrive at the
// node.
TEST(ValueContainer, AddedValuesReachTheOwner)
{
    TestValueNode node;
    QGuiValue *v = node.level;
    EXPECT_EQ(v->value(), 0.5);
    EXPECT_EQ(v->defaultValue(), 0.5);
    EXPECT_EQ(v->id(), 1);
    EXPECT_EQ(v->name(), "Level");
    EXPECT_EQ(v->altName(), "Level");
    EXPECT_EQ(v->text(), QString());
    EXPECT_TRUE(v->isEnabled());
    EXPECT_FALSE(v->optionFlag());
    EXPECT_TRUE(node.changes.isEmpty()) << "creating the values announces nothing";
    v->setValue(0.7);
    EXPECT_EQ(node.changes, QList<QGuiValue *>({v}));
    EXPECT_EQ(node.mode->text(), "two");
    // The list keeps the order of creation, which the lookups by name and the writing rely on when
    // names repeat.
    EXPECT_EQ(node.values(), QList<QGuiValue *>({node.level, node.mode, node.scratch}));

    // The last two arguments are the enabled state and the option flag. Both are set against the
    // defaults seen above, so mixing them up would fail.
    QGuiValue *opt = node.addValue("Opt", 7, 0.2, false, true);
    EXPECT_FALSE(opt->isEnabled());
    EXPECT_TRUE(opt->optionFlag());
    QGuiValue *alt = node.addValueWithStrings("Alt", "Second", "second text", 8, 0.1);
    EXPECT_EQ(alt->name(), "Alt");
    EXPECT_EQ(alt->altName(), "Second");
    EXPECT_EQ(alt->altText(), "second text");
    // The leading argument of the other forms is not used.
    QGuiValue *fwd = node.addValue(&node, "Fwd", 9, 0.9, true);
    EXPECT_EQ(fwd->value(), 0.9);
    EXPECT_FALSE(fwd->optionFlag());
    QGuiValue *fwdText = node.addValueWithText(nullptr, "FwdText", 10, "t", 0.4, true);
    EXPECT_EQ(fwdText->text(), "t");
    node.changes.clear();
    // Added with a null leading argument, the value still reports to the node that holds it.
    fwdText->setValue(0.0);
    EXPECT_EQ(node.changes, QList<QGuiValue *>({fwdText}));
}

TEST(ValueContainer, LookupsResetAndRenotify)
{
    TestValueNode node;
    // Two values may share a name. The id is then the way to reach the second one, as the lookup
    // by name stops at the first.
    QGuiValue *twin = node.addValue("Level", 11, 0.9);
    EXPECT_EQ(node.guiValue("Level"), node.level) << "the first of two with one name";
    EXPECT_EQ(node.guiValue("level"), nullptr) << "names are case-sensitive";
    EXPECT_EQ(node.valueById(11), twin);
    EXPECT_EQ(node.valueById(99), nullptr);
    // The handler's defaults.
    IGuiPanelItemHandler &handler = node;
    EXPECT_TRUE(handler.guiValueList("Level", 2).isEmpty());
    EXPECT_FALSE(handler.handlesItem(QDomElement()));
    EXPECT_FALSE(handler.conditionMet("stereo"));

    node.resetValues();
    EXPECT_TRUE(node.changes.isEmpty()) << "values at their defaults stay silent";
    node.level->setValue(0.1);
    node.changes.clear();
    node.resetValues();
    // Resetting announces real changes only: level went from 0.1 back to 0.5, while all the others
    // were at their defaults already.
    EXPECT_EQ(node.changes, QList<QGuiValue *>({node.level}));
    EXPECT_EQ(node.level->value(), 0.5);

    QGuiValue follower(50);
    follower.linkTo(node.mode);
    QSignalSpy followerSpy(&follower, &QGuiValue::valueChangedSignal);
    node.changes.clear();
    node.renotifyValues();
    // Unlike a reset, this announces every value although none has changed, so listeners can be
    // brought up to date.
    EXPECT_EQ(node.changes.size(), node.values().size()) << "once per value";
    EXPECT_EQ(followerSpy.count(), 1) << "and its followers";
    // The follower is a local object and still linked to mode, so the link is undone before the
    // node's values are deleted.
    follower.unlinkFrom(node.mode);

    node.deleteValues();
    EXPECT_TRUE(node.values().isEmpty());
    EXPECT_EQ(node.guiValue("Level"), nullptr);
}

TEST(ValueContainer, InstanceIdsCountUp)
{
    ZeNode owner("Owner");
    ZeValueContainer first(&owner);
    ZeValueContainer second(&owner);
    // Only a lower bound, because the counter runs on through the process and earlier tests may
    // have created containers.
    EXPECT_GE(first.instanceId(), 1);
    EXPECT_EQ(second.instanceId(), first.instanceId() + 1);
    first.setInstanceId(1000);
    EXPECT_EQ(first.instanceId(), 1000);
}

// Values become attributes named after them, so a repeated name overwrites: level's 0.7236 is
// written first and then replaced by the 1e-7 of its twin.
TEST(ValueContainer, WritingAndReadingValues)
{
    TestValueNode node;
    node.level->setValue(0.7236);
    node.mode->setValue(1234567.0);
    node.scratch->setValue(0.9);
    node.addValue("Level", 12, 1e-7); // same name: written later, wins
    QDomDocument doc;
    QDomElement props = propertiesOf(node, doc);
    EXPECT_EQ(props.attribute("Level"), "1e-07");
    // Six significant digits are written, so 1234567 is stored as 1.23457e+06 and would come back
    // as 1234570.
    EXPECT_EQ(props.attribute("Mode"), "1.23457e+06");
    EXPECT_FALSE(props.hasAttribute("Scratch")) << "not stored";
    EXPECT_EQ(props.attribute("className"), "TestValueNode");

    // Reading: attributes present are taken, absent ones and values that are
    // not stored become 0.0, texts that are no number too.
    TestValueNode other;
    QDomDocument in;
    // "nan" counts as a text that is no number, so it cannot put a NaN into a value.
    ASSERT_TRUE(in.setContent(QByteArray("<p Level=\"0.25\" Mode=\"nan\" Scratch=\"0.8\"/>")));
    EXPECT_TRUE(other.readValues(QDomElement(), in.documentElement()));
    EXPECT_EQ(other.level->value(), 0.25);
    EXPECT_EQ(other.mode->value(), 0.0);
    EXPECT_EQ(other.scratch->value(), 0.8) << "read, though never written";
    // No attributes at all: a missing one sets 0.0 and does not keep the former value, here 0.25
    // for level.
    ASSERT_TRUE(in.setContent(QByteArray("<p/>")));
    other.readValues(QDomElement(), in.documentElement());
    EXPECT_EQ(other.level->value(), 0.0);
    EXPECT_EQ(other.scratch->value(), 0.0);

    // With the owner gone both do nothing and still answer true.
    auto *owner = new TestValueNode;
    ZeValueContainer orphan(owner);
    QGuiValue *v = orphan.addValue("V", 1, 0.6);
    owner->release();
    QDomElement e = in.createElement("e");
    EXPECT_TRUE(orphan.writeValues(e, e));
    EXPECT_FALSE(e.hasAttribute("V"));
    // 0.1 differs from the 0.6 the value holds, so a read that took place in spite of the missing
    // owner would show.
    e.setAttribute("V", "0.1");
    EXPECT_TRUE(orphan.readValues(e, e));
    EXPECT_EQ(v->value(), 0.6);
    orphan.openEditor(); // no owner: nothing
    EXPECT_EQ(orphan.editor(), nullptr);
}

TEST(ValueContainer, SaveLoadRoundTripKeepsStoredValues)
{
    // Loading has to create a TestValueNode from the class name in the file, which takes the
    // factory; it is removed again at the end.
    testnodes::installFactory();
    ZeNode root("ZeNode");
    auto *values = new TestValueNode;
    values->setName("synth");
    // 0.125 and 3.0 are exact in binary and fit into six digits, so they survive the way through
    // text and can be compared without a tolerance.
    values->level->setValue(0.125);
    values->mode->setValue(3.0);
    values->scratch->setValue(0.9);
    root.addChild(values);
    const QString path = ulmitest::tempRoot() + "/values/round.xml";
    ASSERT_TRUE(root.saveToFile(path, "Doc"));

    ZeNode *loaded = ZeNode::loadFromFile(path, "Doc", true);
    ASSERT_NE(loaded, nullptr);
    ASSERT_EQ(loaded->childCount(), 1);
    auto *back = qobject_cast<TestValueNode *>(loaded->children().first());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->name(), "synth");
    EXPECT_EQ(back->level->value(), 0.125);
    EXPECT_EQ(back->mode->value(), 3.0);
    EXPECT_EQ(back->scratch->value(), 0.0) << "values that are not stored start from 0.0 on every load";
    EXPECT_EQ(back->guiValue("Mode"), back->mode);

    // A clone is equal until a value changes.
    ZeNode *copy = values->clone(nullptr);
    EXPECT_TRUE(copy->isEqualTo(values));
    values->level->setValue(0.5);
    EXPECT_FALSE(copy->isEqualTo(values));
    copy->release();

    // The loaded tree is taken down from below: first the children, then the root itself.
    loaded->deleteChildren(QString());
    loaded->release();
    // The root lives on the stack but its child was made with new, so the child is deleted
    // explicitly. The values pointer is not to be used after this.
    root.deleteChildren(QString());
    testnodes::removeFactory();
}

// Relies on no factory being registered, which is why FakeEditors clears it on destruction.
// Opening is then a quiet no-op, with or without a file name.
TEST(ValueContainer, EditorWithoutThePanelKitDoesNotOpen)
{
    TestValueNode node;
    node.setName("Synth");
    node.openEditor();
    node.openEditor("layout.xml");
    EXPECT_EQ(node.editor(), nullptr);
}

TEST(ValueContainer, OpeningAndClosingTheEditor)
{
    FakeEditors kit;
    TestValueNode node;
    node.setName("Synth");

    // The embedded layout, by node name and then by class name.
    kit.blocks = QStringList({"TestValueNode"});
    node.openEditor();
    // The block named after the node is tried first, and the class name is the fallback for nodes
    // without a layout of their own.
    EXPECT_EQ(kit.loads, QStringList({":/Ulmisynth.xml#Synth", ":/Ulmisynth.xml#TestValueNode"}));
    ASSERT_NE(node.editor(), nullptr);
    // One handler entry for two loads: the same panel is used for both attempts.
    EXPECT_EQ(kit.handlers, QList<IGuiPanelItemHandler *>({&node}));
    EXPECT_EQ(node.editor()->windowTitle(), "Synth");
    EXPECT_TRUE(node.editor()->isVisible());
    QPointer<QWidget> first = node.editor();

    // The node's own skin file; opening again closes the editor before.
    kit.loads.clear();
    kit.blocks = QStringList({"Synth"});
    node.setUseNodeSkinFile(true);
    EXPECT_TRUE(node.useNodeSkinFile());
    node.openEditor();
    // With the flag set the file name comes from the node name plus ".xml". The first block
    // matches, so the class name is not tried.
    EXPECT_EQ(kit.loads, QStringList({"Synth.xml#Synth"}));
    EXPECT_NE(node.editor(), first.data());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull()) << "a closed editor window ends";

    node.closeEditor();
    // The node forgets its editor at once, even though the window itself is deleted only with the
    // deferred events.
    EXPECT_EQ(node.editor(), nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // A layout without either block: no editor, and the panel is gone.
    kit.blocks.clear();
    node.openEditor("other.xml");
    EXPECT_EQ(node.editor(), nullptr);
    // Checked without delivering events: a panel that found no block is deleted directly and does
    // not wait for its turn.
    EXPECT_TRUE(kit.created.last().isNull());

    // An editor closed by the user reads as none.
    kit.blocks = QStringList({"Synth"});
    node.openEditor("other.xml");
    ASSERT_NE(node.editor(), nullptr);
    // Closes the window behind the node's back; the node must notice its end and not keep a stale
    // pointer.
    node.editor()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(node.editor(), nullptr);
}

// A node name can come from a loaded document, so it may become a file name only when it cannot
// lead out of the folder.
TEST(ValueContainer, NodeNamesThatAreNoBareFileNameOpenNoSkin)
{
    FakeEditors kit;
    kit.blocks = QStringList({"TestValueNode"});
    TestValueNode node;
    node.setUseNodeSkinFile(true);
    // Slashes are refused wherever they stand, and so is "..", even inside a harmless name such as
    // "a..b".
    for (const char *name : {"../../etc/passwd", "sub/dir", "/abs", "..", "a..b"}) {
        node.setName(name);
        node.openEditor();
        EXPECT_EQ(node.editor(), nullptr) << name;
    }
    // The names are turned down before the loader is asked, so no path built from them is ever
    // tried.
    EXPECT_TRUE(kit.loads.isEmpty());
    // A file name given by the program itself is used as it is.
    node.openEditor(":/skins/node.xml");
    // The node is still called "a..b" here: the check applies to file names made from the node
    // name, not to one passed in.
    EXPECT_NE(node.editor(), nullptr);
    node.setName("Plain Name");
    node.openEditor();
    // Spaces are permitted. The block "Plain Name" is missing from the layout, so the last attempt
    // is the one with the class name.
    EXPECT_EQ(kit.loads.last(), "Plain Name.xml#TestValueNode");
}

TEST(ValueContainer, DestroyingTheNodeEndsItsEditor)
{
    FakeEditors kit;
    kit.blocks = QStringList({"N"});
    // Declared outside the block, so that it can still be asked after the node is gone.
    QPointer<QWidget> editor;
    {
        TestValueNode node;
        node.setName("N");
        node.openEditor("x.xml");
        editor = node.editor();
        ASSERT_FALSE(editor.isNull());
    }
    // No events are delivered in between, so the node's destructor has to delete the window
    // itself; a window left waiting would still hold a handler that no longer exists.
    EXPECT_TRUE(editor.isNull());
}
