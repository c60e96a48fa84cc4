/*
 * Exercises ZeNode trees from linking to teardown: child order, lookups, owner and selection
 * passes, and who frees a node. Most tests build heap nodes with named, link them through
 * addChild, compare child lists by name and end in destroyTree. A new node starts with one
 * reference, which an owning parent gives up when it deletes or removes that child. Destroying a
 * parent merely unlinks its children, so they have to go before the root does, and a node outside
 * any tree needs its own release.
 */
#include <gtest/gtest.h>

#include "core/ZeNode.h"
#include "core/support/TestNodes.h"

namespace {

TestNodeA *named(const QString &name, QObject *parent = nullptr)
{
    auto *n = new TestNodeA(parent);
    n->setName(name);
    return n;
}

QStringList namesOf(const QList<ZeNode *> &nodes)
{
    QStringList names;
    for (ZeNode *n : nodes)
        names.append(n->name());
    return names;
}

// Deletes a tree the way owners do: children first.
void destroyTree(ZeNode *root)
{
    // Releasing the root first would leave its children alive with no parent to free them. The
    // empty class name means no filter, which clears the list of an ordinary node but not that of
    // a TestOrderedNode.
    root->deleteChildren(QString());
    root->release();
}

} // namespace

TEST(NodeTree, ConstructionDefaultsAndConsecutiveIds)
{
    ZeNode parent(QStringLiteral("Parent"));
    ZeNode a(QStringLiteral("Alpha"), &parent);
    ZeNode b(QStringLiteral("Beta"));
    // Ids come from one shared counter, so this holds because no other node is constructed between
    // a and b.
    EXPECT_EQ(b.nodeID(), a.nodeID() + 1);
    EXPECT_EQ(b.nodeID(), ZeNodeBase::lastNodeID());
    EXPECT_EQ(a.typeName(), QStringLiteral("Alpha"));
    EXPECT_EQ(a.objectName(), QStringLiteral("ZeNode: Alpha"));
    EXPECT_EQ(a.version(), QStringLiteral("0.1.0"));
    EXPECT_EQ(a.index(), 0);
    EXPECT_FALSE(a.isSelected());
    EXPECT_TRUE(a.ownsChildren());
    EXPECT_FALSE(a.creationDate().isValid());
    // Node links are separate from QObject parenting, so Qt itself will not delete a together with
    // parent.
    EXPECT_EQ(a.QObject::parent(), nullptr);
    // The parent pointer is set, but the node is not listed as a child.
    EXPECT_EQ(a.parentNode(), &parent);
    EXPECT_EQ(parent.childCount(), 0);
}

TEST(NodeTree, AddAndInsertChildren)
{
    auto *root = named("root");
    const QDateTime date(QDate(2024, 3, 1), QTime(12, 30, 0));
    root->setCreationDate(date);

    auto *a = named("a");
    // The child gets a valid date of its own first, which shows that addChild overwrites a date
    // and does not just fill in a missing one.
    a->setCreationDate(QDateTime(QDate(2001, 1, 1), QTime(0, 0)));
    root->addChild(a);
    EXPECT_EQ(a->parentNode(), root);
    EXPECT_EQ(a->creationDate(), date) << "a child takes the parent's creation date";

    root->addChild(a);       // already there
    root->addChild(nullptr); // ignored
    root->insertChild(nullptr, nullptr);
    EXPECT_EQ(root->childCount(), 1);

    auto *b = named("b");
    root->insertChild(b, nullptr); // front
    auto *c = named("c");
    root->insertChild(c, a); // before a, which is second
    auto *stray = named("stray");
    auto *d = named("d");
    root->insertChild(d, stray); // before a node not in the list: appended
    // The list grows as [a], then [b, a], then [b, c, a], and d goes to the end because stray is
    // not in it.
    EXPECT_EQ(namesOf(root->children()), QStringList({"b", "c", "a", "d"}));
    EXPECT_EQ(d->creationDate(), date);

    // A node cannot become its own child or the child of its descendant.
    root->addChild(root);
    a->addChild(root);
    a->insertChild(root, nullptr);
    EXPECT_EQ(root->childCount(), 4);
    EXPECT_EQ(a->childCount(), 0);
    EXPECT_EQ(root->parentNode(), nullptr);

    // It served only as a position and never joined the tree, so destroyTree would not reach it.
    stray->release();
    destroyTree(root);
}

TEST(NodeTree, DeleteAndRemoveChildren)
{
    // The counter is shared by all tests in the process, so checks are made relative to its value
    // here.
    const int before = TestNodeA::alive;
    auto *root = named("root");
    QStringList removed;
    // The root writes to this local list through a plain pointer, so the list has to outlive the
    // removals.
    root->removedLog = &removed;

    auto *a = named("a");
    root->addChild(a);
    auto *a1 = named("a1");
    a->addChild(a1);
    auto *a2 = named("a2");
    a->addChild(a2);
    auto *b = named("b");
    root->addChild(b);
    auto *b1 = named("b1");
    b->addChild(b1);
    EXPECT_EQ(root->descendantCount(), 5);

    // deleteChild takes the whole subtree down.
    root->deleteChild(a);
    EXPECT_EQ(removed, QStringList({"a"}));
    // Six nodes were alive: root, a, a1, a2, b and b1. Deleting a takes a1 and a2 with it, which
    // leaves three.
    EXPECT_EQ(TestNodeA::alive, before + 3);
    EXPECT_EQ(namesOf(root->children()), QStringList({"b"}));

    // removeChild releases the child but leaves its children attached to it.
    b->retain();
    root->removeChild(b);
    EXPECT_EQ(b->parentNode(), nullptr);
    EXPECT_EQ(b->childCount(), 1);
    EXPECT_EQ(b1->parentNode(), b);
    EXPECT_EQ(root->childCount(), 0);
    EXPECT_EQ(b->referenceCount(), 1);
    destroyTree(b);
    EXPECT_EQ(TestNodeA::alive, before + 1);

    // Without ownership the child leaves the list but lives on.
    auto *c = named("c");
    root->addChild(c);
    // With ownership off, deleteChild unlinks c without giving up its reference, so the test has
    // to release c itself.
    root->setOwnsChildren(false);
    root->deleteChild(c);
    EXPECT_EQ(root->childCount(), 0);
    EXPECT_EQ(c->parentNode(), nullptr);
    EXPECT_EQ(c->referenceCount(), 1);
    root->setOwnsChildren(true);

    // Someone else's node is left alone by both operations.
    auto *other = named("other");
    auto *foreign = named("foreign");
    other->addChild(foreign);
    root->deleteChild(foreign);
    root->removeChild(foreign);
    // Ownership is back on, but c has already left the list, so this call must not release it. The
    // release of c near the end depends on that.
    root->deleteChild(c);
    EXPECT_EQ(foreign->parentNode(), other);
    EXPECT_EQ(other->childCount(), 1);
    EXPECT_EQ(foreign->referenceCount(), 1);
    // The log records departures from root's list, not destruction: c appears although it is still
    // alive. The grandchildren, the foreign node and the repeated delete of c add nothing.
    EXPECT_EQ(removed, QStringList({"a", "b", "c"}));

    c->release();
    destroyTree(other);
    destroyTree(root);
    EXPECT_EQ(TestNodeA::alive, before);
}

TEST(NodeTree, DeleteChildrenByClassAndByCreationOrder)
{
    const int before = TestNodeA::alive;
    auto *root = new ZeNode("root");
    root->addChild(new TestNodeA);
    root->addChild(new TestNodeB);
    root->addChild(new TestNodeA);
    // The filter compares the exact class. TestNodeB also passes a cast to TestNodeA, as the
    // lookup test shows, yet it stays here.
    root->deleteChildren("TestNodeA");
    ASSERT_EQ(root->childCount(), 1);
    EXPECT_EQ(root->children().first()->typeName(), QStringLiteral("TestNodeB"));
    destroyTree(root);
    EXPECT_EQ(TestNodeA::alive, before);

    // With a creation order, only the first child of each listed class goes,
    // last class first.
    auto *ordered = new TestOrderedNode;
    ordered->addChild(named("a1"));
    auto *b = new TestNodeB;
    b->setName("b1");
    ordered->addChild(b);
    ordered->addChild(named("a2"));
    // a1 is the first TestNodeA and b1 the first TestNodeB, so both go. a2 is the second of its
    // class and stays.
    ordered->deleteChildren(QString());
    EXPECT_EQ(namesOf(ordered->children()), QStringList({"a2"}));
    // The remaining a2 has to be removed by class before the release, which would otherwise leave
    // it alive without a parent.
    ordered->deleteChildren("TestNodeA");
    ordered->release();
    EXPECT_EQ(TestNodeA::alive, before);
}

TEST(NodeTree, LookupsAndCounts)
{
    // The finished tree is root with children a and b, b with children bb and ba, and bb with
    // child bbb. All but root, a and ba are TestNodeB.
    auto *root = named("root");
    auto *a = named("a");
    a->setOwner("x");
    a->setIndex(3);
    root->addChild(a);
    auto *b = new TestNodeB;
    b->setName("b");
    b->setOwner("y");
    b->setIndex(5);
    root->addChild(b);
    auto *bb = new TestNodeB;
    bb->setName("bb");
    b->addChild(bb);
    auto *ba = named("ba");
    b->addChild(ba);
    auto *bbb = new TestNodeB;
    bbb->setName("bbb");
    bb->addChild(bbb);

    EXPECT_EQ(root->findChildByName("b"), b);
    EXPECT_EQ(root->findChildByName("bb"), nullptr) << "direct children only";
    EXPECT_EQ(root->findChildByOwner("y"), b);
    EXPECT_EQ(root->findChildByIndex(3), a);
    EXPECT_EQ(root->findChildByIndex(4), nullptr);
    EXPECT_EQ(root->findChildByClassName("TestNodeB"), b);
    EXPECT_EQ(root->childCountOfClass("TestNodeA"), 1);
    EXPECT_EQ(root->descendantCount(), 5);
    EXPECT_EQ(root->childNames(QString()), QStringList({"a", "b"}));
    // bb is left out although its class derives from TestNodeA, because this filter also wants the
    // exact class.
    EXPECT_EQ(b->childNames("TestNodeA"), QStringList({"ba"}));

    // Depth first, parents before their descendants.
    EXPECT_EQ(namesOf(root->findChildren("TestNodeB", true)), QStringList({"b", "bb", "bbb"}));
    EXPECT_EQ(namesOf(root->findChildren("TestNodeB", false)), QStringList({"b"}));
    // The meta-object cast accepts derived classes.
    EXPECT_EQ(namesOf(root->findChildrenOfType("TestNodeA")), QStringList({"a", "b"}));
    // bb and bbb are missing because this lookup stays with direct children, unlike the recursive
    // findChildren above.
    EXPECT_EQ(namesOf(root->findChildrenOfType("TestNodeB")), QStringList({"b"}));

    EXPECT_EQ(bbb->findAncestor("TestNodeB"), bb) << "never the node itself";
    // Ancestors match by inheritance, so the base class name finds the nearest parent, not the
    // topmost one.
    EXPECT_EQ(bbb->findAncestor("ZeNode"), bb);
    EXPECT_EQ(ba->findAncestor("QWidget"), nullptr);
    EXPECT_EQ(root->findAncestor("ZeNode"), nullptr);
    EXPECT_EQ(bbb->rootNode(), root);
    EXPECT_EQ(bbb->rootName(), QStringLiteral("root"));

    destroyTree(root);
}

TEST(NodeTree, OwnersAndRecursiveSetters)
{
    auto *root = named("root");
    auto *a = named("a");
    a->setOwner("left");
    auto *b = named("b");
    b->setOwner("left");
    root->addChild(a);
    root->addChild(b);
    // The node's own owner counts too, here the empty string, and the "left" shared by a and b is
    // listed once.
    EXPECT_EQ(root->allOwners(), QStringList({"", "left"}));
    auto *c = named("c");
    c->setOwner("right");
    b->addChild(c);
    // Just the direct children count here: neither root's own empty owner nor c's "right" appears.
    EXPECT_EQ(root->childOwners(), QStringList({"left"}));
    EXPECT_EQ(root->allOwners(), QStringList({"", "left", "right"}));
    root->setOwner("top");
    // The value comes from the top of the tree, although c has the owner "right" itself.
    EXPECT_EQ(c->rootOwner(), QStringLiteral("top"));

    // The nodes keep a pointer to this stack object, so the tree is destroyed before the scope
    // ends.
    ZeObject owner;
    root->setOwnerObjectRecursive(&owner);
    EXPECT_EQ(c->ownerObject(), &owner);
    const QDateTime date(QDate(2025, 6, 7), QTime(8, 9, 10));
    root->setCreationDateRecursive(date);
    EXPECT_EQ(c->creationDate(), date);
    destroyTree(root);
}

TEST(NodeTree, SelectionSignalsComeFromTheLeavesUp)
{
    ZeNode root("root");
    ZeNode a("a");
    ZeNode b("b");
    root.addChild(&a);
    root.addChild(&b);
    // These nodes live on the stack, so a release that reached zero would delete memory that new
    // never provided. Ownership has to be off before the removals at the end.
    root.setOwnsChildren(false);
    QStringList order;
    for (ZeNode *n : {&root, &a, &b}) {
        // The handler reads the state while the signal is being delivered, so a "+" proves that
        // the flag was set before the emit. n is captured by value because it changes with each
        // pass of the loop.
        QObject::connect(n, &ZeNode::selectionChanged, [&order, n] {
            order.append(n->typeName() + (n->isSelected() ? "+" : "-"));
        });
    }
    root.setSelectedRecursive(true);
    // By the time a listener on root hears of the change, both children already carry the new
    // state.
    EXPECT_EQ(order, QStringList({"a+", "b+", "root+"}));

    order.clear();
    a.setSelected(true); // emits even when unchanged
    EXPECT_EQ(order, QStringList({"a+"}));
    root.removeChild(&a);
    root.removeChild(&b);
}

TEST(NodeTree, DestroyedNodesLeaveNoDanglingLinks)
{
    auto *parent = named("parent");
    auto *child = named("child");
    parent->addChild(child);
    parent->release(); // the destructor leaves the child alone
    EXPECT_EQ(child->parentNode(), nullptr);
    EXPECT_EQ(child->rootNode(), child);

    // A child deleted behind its parent's back drops out of the list.
    auto *p2 = named("p2");
    auto *c2 = named("c2");
    auto *c3 = named("c3");
    p2->addChild(c2);
    p2->addChild(c3);
    // This drops the last reference while p2 still lists c2. If the entry stayed, destroyTree(p2)
    // would later touch a destroyed node.
    c2->release();
    EXPECT_EQ(namesOf(p2->children()), QStringList({"c3"}));
    destroyTree(p2);
    // The child kept its own reference when its parent died, so it is freed here.
    child->release();
}
