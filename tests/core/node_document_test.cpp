/*
 * Saves trees of nodes as XML, reads them back and checks which documents are turned away. Most
 * tests build a small tree with makeTree or write the XML by hand, pass it through the savers or
 * loaders, and compare attributes, node names or the number of warning boxes. The tag name, the
 * tag mode and the class factory are shared by all nodes, so the fixture sets them before each
 * test and puts them back afterwards. Trees are held by raw pointer: whoever gets one from
 * makeTree or a loader hands it to destroy.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLocale>

#include <clocale>
#include <csignal>
#include <limits>
#include <sys/resource.h>
#include <sys/stat.h>

#include "core/ZeNode.h"
#include "core/support/TestNodes.h"
#include "support/hostile_documents.h"
#include "support/planted_links.h"
#include "support/platform_fakes.h"
#include "support/test_env.h"

namespace {

// Every test starts from the defaults of the tagging settings and with the
// test factory installed.
class NodeDocument : public ::testing::Test
{
protected:
    // The settings are static, so a test that changes them would otherwise leak into the next. The
    // folder is named after the running test, which keeps the files of different tests apart.
    // Tests that create a FIFO or list the folder count on finding no files of an earlier run
    // there.
    void SetUp() override
    {
        ZeNode::setNodeTagName("ZeNode");
        ZeNode::setUseClassNameAsTag(false);
        testnodes::installFactory();
        dir = ulmitest::tempRoot() + "/docs/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        QDir().mkpath(dir);
    }
    void TearDown() override
    {
        ZeNode::setNodeTagName("ZeNode");
        ZeNode::setUseClassNameAsTag(false);
        testnodes::removeFactory();
    }

    // Takes null, so a loader's result can be passed on without a check, even where the test
    // expects a refusal. The children go before the root is released.
    static void destroy(ZeNode *root)
    {
        if (!root)
            return;
        root->deleteChildren(QString());
        root->release();
    }

    // root (TestNodeA) with children a (TestNodeA) and b (TestNodeB), b with child bb.
    static TestNodeA *makeTree()
    {
        auto *root = new TestNodeA;
        root->setName("root");
        root->setOwner("me");
        root->gain = 0.75;
        auto *a = new TestNodeA;
        a->setName("a");
        a->setIndex(1);
        a->gain = 1e-7;
        root->addChild(a);
        auto *b = new TestNodeB;
        b->setName("b");
        b->setIndex(2);
        b->setSelected(true);
        b->setVersion("2.0");
        root->addChild(b);
        auto *bb = new TestNodeA;
        bb->setName("bb & <quotes> \"");
        b->addChild(bb);
        return root;
    }

    // A file that cannot be opened reads as empty, so a comparison with expected content fails
    // instead of passing by accident.
    static QByteArray readAll(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // True only if every byte was taken, so a test does not go on with a file cut short. Opening
    // for writing drops what the file held.
    static bool writeAll(const QString &path, const QByteArray &bytes)
    {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    }

    QString dir;
};

// Gives a null element when there is no properties child. Qt answers attribute() on a null element
// with an empty string, so chained calls need no checks, but a missing element looks like an empty
// attribute.
QDomElement props(const QDomElement &nodeElement) { return nodeElement.firstChildElement("properties"); }

} // namespace

// Pins the file format itself, first the raw start of the text and then the parsed elements, so
// that files already written stay readable.
TEST_F(NodeDocument, LayoutOfTheSavedFile)
{
    TestNodeA *root = makeTree();
    const QDateTime date(QDate(2024, 11, 5), QTime(7, 8, 9));
    root->setCreationDateRecursive(date);
    // This is node a; its missing date must lead to a missing attribute, which is checked further
    // down, not to an empty one.
    root->children().at(0)->setCreationDate(QDateTime()); // never had one
    const QString path = dir + "/tree.xml";
    ASSERT_TRUE(root->saveToFile(path, "MyDoc"));
    const QByteArray bytes = readAll(path);
    EXPECT_FALSE(bytes.startsWith("<?xml")) << "no XML declaration";
    // Each level is indented by one space, and the document type is the outermost tag with the
    // root node inside it.
    EXPECT_TRUE(bytes.startsWith("<MyDoc>\n <ZeNode>\n  <properties ")) << bytes.constData();

    QDomDocument doc;
    ASSERT_TRUE(doc.setContent(bytes));
    const QDomElement top = doc.documentElement();
    EXPECT_EQ(top.tagName(), "MyDoc");
    const QDomElement rootEl = top.firstChildElement();
    EXPECT_EQ(rootEl.tagName(), "ZeNode");
    EXPECT_EQ(rootEl.firstChildElement().tagName(), "properties") << "properties come first";
    const QDomElement p = props(rootEl);
    EXPECT_EQ(p.attribute("className"), "TestNodeA");
    EXPECT_EQ(p.attribute("name"), "root");
    EXPECT_EQ(p.attribute("owner"), "me");
    EXPECT_EQ(p.attribute("index"), "0");
    EXPECT_EQ(p.attribute("nodeID"), QString::number(root->nodeID()));
    EXPECT_EQ(p.attribute("selected"), "0");
    EXPECT_EQ(p.attribute("version"), "0.1.0");
    // The date is written as two digits each for year, month, day, hour, minute and second: 5
    // November 2024, 07:08:09 becomes 241105070809. The century is lost.
    EXPECT_EQ(p.attribute("creationDate"), "241105070809");
    EXPECT_EQ(p.attribute("gain"), "0.75") << "the subclass hook writes on the same element";

    // Children follow in list order.
    QStringList names;
    // The walk starts after the properties element, so it meets child nodes only.
    for (QDomElement c = props(rootEl).nextSiblingElement(); !c.isNull(); c = c.nextSiblingElement())
        names << props(c).attribute("name");
    EXPECT_EQ(names, QStringList({"a", "b"}));
    const QDomElement a = props(rootEl).nextSiblingElement();
    EXPECT_FALSE(props(a).hasAttribute("creationDate"));
    EXPECT_EQ(props(a).attribute("gain"), "1e-07");
    const QDomElement b = a.nextSiblingElement();
    EXPECT_EQ(props(b).attribute("selected"), "1");
    EXPECT_EQ(props(b).attribute("className"), "TestNodeB");
    // Parsing undoes the escaping, so the name must come back exactly as it was set, quote
    // included.
    EXPECT_EQ(props(props(b).nextSiblingElement()).attribute("name"), "bb & <quotes> \"");

    // Characters XML cannot carry are left out, so the file stays readable.
    const QString odd = QString("a") + QChar(0x01) + "b" + QChar(0xFFFF) + "c" + QChar(0xD800) + "\t"
                        + QString::fromUtf8("\xF0\x9F\x8E\xB5");
    // The name holds a control character, a noncharacter and a lone surrogate, which all must go.
    // The tab is allowed in XML, and the last four UTF-8 bytes form a valid surrogate pair in the
    // QString, so a filter that drops surrogates one by one would fail here.
    root->setName(odd);
    ASSERT_TRUE(root->saveToFile(path, "MyDoc"));
    ZeNode *back = ZeNode::loadFromFile(path, "MyDoc", true);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->name(), QString("abc\t") + QString::fromUtf8("\xF0\x9F\x8E\xB5"));
    destroy(back);

    // An empty document type gives "ZeDocument".
    EXPECT_EQ(root->createDocument(QString()).documentElement().tagName(), "ZeDocument");
    destroy(root);
}

// In this mode an element is named after the node's class, and the node tag is only the fallback.
// The className attribute still holds the true name, so nothing is lost when the fallback is used.
TEST_F(NodeDocument, ClassNameTagMode)
{
    ZeNode::setUseClassNameAsTag(true);
    ZeNode::setNodeTagName("Tinnitus");
    ZeNode presets("UlmiSynthPresets");
    ZeNode unnamed{QString()};
    ZeNode badName("S / Tool");
    presets.addChild(&unnamed);
    presets.addChild(&badName);
    // The children live on the stack, so the parent must not delete them. They are also destroyed
    // before the parent, being declared later, which is why they are taken out again at the end.
    presets.setOwnsChildren(false);

    const QDomDocument doc = presets.createDocument("UlmiSynthPresets");
    const QString text = doc.toString(1);
    // The tag appears twice: once as the document type and once as the class name of the root
    // node.
    EXPECT_TRUE(text.startsWith("<UlmiSynthPresets>\n <UlmiSynthPresets>\n  <properties ")) << qPrintable(text);
    const QDomElement rootEl = ZeNode::rootNodeElement(doc);
    EXPECT_EQ(rootEl.tagName(), "UlmiSynthPresets");
    const QDomElement first = props(rootEl).nextSiblingElement();
    EXPECT_EQ(first.tagName(), "Tinnitus") << "an empty class name takes the node tag";
    // A class name that is no XML name would break the whole file.
    const QDomElement second = first.nextSiblingElement();
    EXPECT_EQ(second.tagName(), "Tinnitus");
    EXPECT_EQ(props(second).attribute("className"), "S / Tool");
    QDomDocument reparsed;
    EXPECT_TRUE(reparsed.setContent(text));
    presets.removeChild(&unnamed);
    presets.removeChild(&badName);
}

TEST_F(NodeDocument, NumberTextForms)
{
    // The user's locale must not change the files.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // Returns null when the system lacks this locale. The C library's setting is then unchanged
    // and need not be put back at the end; the Qt part of the test runs either way.
    const char *german = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    struct Case
    {
        // Precision 0 means the general form with six significant digits; a positive precision
        // means that many digits after the point. A null text means that only the length is
        // checked.
        double value;
        int precision;
        const char *text;
    };
    // The general form turns to an exponent once six digits no longer reach the units: 100000
    // stays plain, 1e6 becomes 1e+06. Ties that binary holds exactly go to the even digit, so
    // 1234565 gives 1.23456e+06 and -2.25 with one decimal gives -2.2.
    const Case cases[] = {
        {0.5, 0, "0.5"},        {0.7236, 0, "0.7236"}, {1e-07, 0, "1e-07"},   {1234567.0, 0, "1.23457e+06"},
        {0.5, 3, "0.500"},      {-2.25, 1, "-2.2"}, {1234565.0, 0, "1.23456e+06"}, {2.5, 0, "2.5"}, {1e300, 2, nullptr},    {100000.0, 0, "100000"}, {1e6, 0, "1e+06"},
        {0.1234567, 0, "0.123457"}, {0.0, 0, "0"},     {-0.001, 0, "-0.001"},
    };
    ZeNode node("N");
    QDomDocument doc;
    QDomElement e = doc.createElement("e");
    for (const Case &c : cases) {
        node.writeDoubleAttribute(e, "v", c.value, c.precision);
        if (c.text)
            EXPECT_EQ(e.attribute("v"), QString(c.text)) << c.value << " precision " << c.precision;
        else
            EXPECT_EQ(e.attribute("v").size(), 304) << "large fixed forms are written whole";
    }
    node.writeIntAttribute(e, "i", -42);
    // The ends of both 64-bit ranges would be damaged by any detour through double or a narrower
    // integer.
    node.writeInt64Attribute(e, "l", std::numeric_limits<qint64>::min());
    node.writeUInt64Attribute(e, "u", std::numeric_limits<quint64>::max());
    node.writeStringAttribute(e, "s", "text");
    EXPECT_EQ(e.attribute("i"), "-42");
    EXPECT_EQ(e.attribute("l"), "-9223372036854775808");
    EXPECT_EQ(e.attribute("u"), "18446744073709551615");
    // The default is 1, so a failed read cannot be mistaken for the stored value.
    EXPECT_EQ(node.readInt64Attribute(e, "l", 1), std::numeric_limits<qint64>::min());
    EXPECT_EQ(node.readUInt64Attribute(e, "u", 1), std::numeric_limits<quint64>::max());
    EXPECT_EQ(node.readStringAttribute(e, "s", "d"), "text");
    QLocale::setDefault(saved);
    if (german)
        std::setlocale(LC_NUMERIC, "C");
}

// Tells two cases apart: an attribute that is absent gives the caller's default, while one that is
// present but unusable gives 0.
TEST_F(NodeDocument, ReadersDefaultsAndBadNumbers)
{
    ZeNode node("N");
    QDomDocument doc;
    QDomElement e = doc.createElement("e");
    // Missing attributes give the default; the double default as it would be stored.
    EXPECT_EQ(node.readIntAttribute(e, "x", 7), 7);
    EXPECT_EQ(node.readInt64Attribute(e, "x", -7), -7);
    EXPECT_EQ(node.readUInt64Attribute(e, "x", 9), 9u);
    EXPECT_EQ(node.readStringAttribute(e, "x", "dflt"), "dflt");
    // The default is brought to six significant digits, 0.1234567 to 0.123457, so a value that was
    // never stored equals the same value after a save and a load.
    EXPECT_EQ(node.readDoubleAttribute(e, "x", 0.1234567), 0.123457);

    // Among these are a decimal comma, special values that a plain conversion to double might
    // accept, a number too large for double and a hexadecimal form. The default is 3, so the
    // expected 0 shows that it was not used.
    const char *notNumbers[] = {"", "abc", "1,5", "nan", "NaN", "inf", "-inf", "infinity", "1e999", "0x10"};
    for (const char *t : notNumbers) {
        e.setAttribute("v", t);
        EXPECT_EQ(node.readDoubleAttribute(e, "v", 3.0), 0.0) << t;
        EXPECT_EQ(node.readIntAttribute(e, "v", 3), 0) << t;
    }
    e.setAttribute("v", "99999999999"); // out of int range
    // An int ends at 2147483647. The reader must not wrap or clip the larger value, while the
    // 64-bit reader takes it whole.
    EXPECT_EQ(node.readIntAttribute(e, "v", 3), 0);
    EXPECT_EQ(node.readInt64Attribute(e, "v", 3), 99999999999LL);
    e.setAttribute("v", "-1");
    // A negative number is not turned into a huge unsigned one.
    EXPECT_EQ(node.readUInt64Attribute(e, "v", 3), 0u);
    e.setAttribute("v", "2.5e-3");
    EXPECT_EQ(node.readDoubleAttribute(e, "v", 3.0), 0.0025);
}

// Reading overwrites a node that already has values, so each missing attribute needs a known
// outcome: the id is kept, while version and index are reset.
TEST_F(NodeDocument, ReadFromElementProperties)
{
    QDomDocument doc;
    ASSERT_TRUE(doc.setContent(QByteArray("<ZeNode><properties className=\"TestNodeA\" name=\"n\" owner=\"o\"/></ZeNode>")));
    TestNodeA node;
    // These two are set to values unlike the expected ones, so the checks below prove that reading
    // cleared them.
    node.setVersion("9");
    node.setIndex(4);
    const int ownId = node.nodeID();
    ASSERT_TRUE(node.readFromElement(doc.documentElement(), false));
    EXPECT_EQ(node.nodeID(), ownId) << "no nodeID keeps the constructor's id";
    EXPECT_EQ(node.version(), QString()) << "no version reads as empty";
    // A missing index reads as -1, not as the 0 a new node saves.
    EXPECT_EQ(node.index(), -1);
    EXPECT_EQ(node.name(), "n");
    EXPECT_EQ(node.owner(), "o");
    EXPECT_EQ(node.gain, 0.25);

    struct DateCase
    {
        const char *text;
        QDateTime expected;
    };
    // The two-digit year always counts from 2000, so 99 is 2099. Text that is no date gives an
    // invalid QDateTime, and the earlier date from the previous row must not remain.
    const DateCase dates[] = {
        {"241105070809", QDateTime(QDate(2024, 11, 5), QTime(7, 8, 9))},
        {"990101000000", QDateTime(QDate(2099, 1, 1), QTime(0, 0, 0))},
        {"000229235959", QDateTime(QDate(2000, 2, 29), QTime(23, 59, 59))}, // 1900 had no 29 February
        {"garbage", QDateTime()},
    };
    for (const DateCase &c : dates) {
        ASSERT_TRUE(doc.setContent(QString("<ZeNode><properties className=\"TestNodeA\" nodeID=\"80\" "
                                           "creationDate=\"%1\" gain=\"0.5\" selected=\"7\"/></ZeNode>")
                                       .arg(c.text)));
        ASSERT_TRUE(node.readFromElement(doc.documentElement(), false));
        EXPECT_EQ(node.creationDate(), c.expected) << c.text;
        EXPECT_EQ(node.nodeID(), 80);
        // The attribute was 7: a number other than 0 and 1 can also mean selected.
        EXPECT_TRUE(node.isSelected());
        EXPECT_EQ(node.gain, 0.5);
    }

    // No properties element: false, but the children are gone all the same.
    node.addChild(new TestNodeA);
    ASSERT_TRUE(doc.setContent(QByteArray("<ZeNode/>")));
    EXPECT_FALSE(node.readFromElement(doc.documentElement(), false));
    // The children are dropped before the missing properties are noticed, so a caller cannot count
    // on an unchanged node after false.
    EXPECT_EQ(node.childCount(), 0);
    EXPECT_FALSE(node.readFromElement(QDomElement(), true));
}

// Runs once with fixed tags and once with class names as tags, since the reader has to find the
// nodes either way. The date has no milliseconds because the file keeps whole seconds only.
TEST_F(NodeDocument, SaveAndLoadRoundTripThroughTheFactory)
{
    for (bool classTags : {false, true}) {
        ZeNode::setUseClassNameAsTag(classTags);
        TestNodeA *root = makeTree();
        root->setCreationDateRecursive(QDateTime(QDate(2023, 1, 2), QTime(3, 4, 5)));
        // The flag becomes 0 or 1 in the file name, so the second round cannot read the file of
        // the first.
        const QString path = dir + QString("/sub/folder/round%1.xml").arg(classTags);
        ASSERT_TRUE(root->saveToFile(path, "RoundTrip")) << "missing folders are created";

        ZeNode *loaded = ZeNode::loadFromFile(path, "RoundTrip", true);
        ASSERT_NE(loaded, nullptr);
        // The loader returns the base type; the cast shows that the factory chose the class from
        // the className attribute.
        auto *la = qobject_cast<TestNodeA *>(loaded);
        ASSERT_NE(la, nullptr);
        EXPECT_EQ(la->gain, 0.75);
        EXPECT_EQ(loaded->name(), "root");
        EXPECT_EQ(loaded->owner(), "me");
        EXPECT_EQ(loaded->nodeID(), root->nodeID());
        EXPECT_EQ(loaded->creationDate(), root->creationDate());
        ASSERT_EQ(loaded->childCount(), 2);
        const ZeNode *b = loaded->children().at(1);
        EXPECT_NE(qobject_cast<const TestNodeB *>(b), nullptr);
        EXPECT_EQ(b->parentNode(), loaded);
        EXPECT_TRUE(b->isSelected());
        EXPECT_EQ(b->version(), "2.0");
        EXPECT_EQ(b->index(), 2);
        ASSERT_EQ(b->childCount(), 1);
        EXPECT_EQ(b->children().at(0)->name(), "bb & <quotes> \"");
        EXPECT_EQ(qobject_cast<TestNodeA *>(loaded->children().at(0))->gain, 1e-7);
        EXPECT_TRUE(loaded->isEqualTo(root));
        destroy(loaded);
        destroy(root);
    }
}

TEST_F(NodeDocument, BuildingSkipsWhatIsNoNode)
{
    // Unknown classes skip their subtree, elements without properties or class
    // name build nothing, and other elements are ignored.
    const QByteArray xml = "<Doc><ZeNode><properties className=\"TestNodeA\" name=\"root\"/>"
                           "<ZeNode><properties className=\"Unknown\"/>"
                           "<ZeNode><properties className=\"TestNodeA\" name=\"lost\"/></ZeNode></ZeNode>"
                           "<ZeNode/>"
                           "<ZeNode><properties name=\"noclass\"/></ZeNode>"
                           "<other><properties className=\"TestNodeB\" name=\"tagged\"/></other>"
                           "<!-- a comment -->text"
                           "<ZeNode><properties className=\"TestNodeB\" name=\"kept\"/></ZeNode>"
                           "</ZeNode></Doc>";
    // Counts the living nodes so that a node built for a skipped part and then forgotten shows up
    // as a difference at the end.
    const int before = TestNodeA::alive;
    ZeNode *root = ZeNode::loadFromData(xml, "Doc", true);
    ASSERT_NE(root, nullptr);
    QStringList names;
    for (ZeNode *c : root->children())
        names << c->name();
    // The element named other counts as a node because its properties carry a class name; the tag
    // does not decide. The node named lost is of a known class but falls away with its unknown
    // parent.
    EXPECT_EQ(names, QStringList({"tagged", "kept"}));
    destroy(root);
    EXPECT_EQ(TestNodeA::alive, before);

    // Outside class-name tag mode an element with the node tag is a node
    // element even without properties; it builds nothing.
    QDomDocument doc;
    ASSERT_TRUE(doc.setContent(QByteArray("<ZeNode/>")));
    EXPECT_TRUE(ZeNode::isNodeElement(doc.documentElement()));
    EXPECT_EQ(ZeNode::createNodeFromElement(doc.documentElement(), nullptr, nullptr), nullptr);
    ZeNode::setUseClassNameAsTag(true);
    // The same element is no longer a node in this mode, since its tag says nothing and it has no
    // properties to name a class.
    EXPECT_FALSE(ZeNode::isNodeElement(doc.documentElement()));
    EXPECT_FALSE(ZeNode::isNodeElement(QDomElement()));

    // No root node element: nothing, and no message.
    ulmitest::WarningRecorder recorder;
    // Well-formed XML without a node is not an error: the result is null like that of a broken
    // document, but no box appears although errors are to be shown. A caller cannot tell the two
    // apart by the pointer.
    EXPECT_EQ(ZeNode::loadFromData("<Doc/>", "Doc", true), nullptr);
    EXPECT_EQ(recorder.count(), 0);
}

// The root's class lists which child classes to build and in which order. The file has b1, a1, a2,
// but the result is a1, b1: the list's order wins, each listed class takes its first match and a2
// is left out.
TEST_F(NodeDocument, ChildCreationOrderBuildsTheListedClassesOnly)
{
    const QByteArray xml = "<Doc><ZeNode><properties className=\"TestOrderedNode\"/>"
                           "<ZeNode><properties className=\"TestNodeB\" name=\"b1\"/></ZeNode>"
                           "<ZeNode><properties className=\"TestNodeA\" name=\"a1\"/></ZeNode>"
                           "<ZeNode><properties className=\"TestNodeA\" name=\"a2\"/></ZeNode>"
                           "</ZeNode></Doc>";
    ZeNode *root = ZeNode::loadFromData(xml, "Doc", false);
    ASSERT_NE(root, nullptr);
    QStringList names;
    for (ZeNode *c : root->children())
        names << c->name();
    EXPECT_EQ(names, QStringList({"a1", "b1"}));
    destroy(root);
}

// The loaders share one text but not one title: loadFrom calls say project, createFrom calls say
// document. The recorder takes the boxes, so the test neither blocks nor needs a user.
TEST_F(NodeDocument, ErrorBoxesOfTheLoaders)
{
    ulmitest::WarningRecorder recorder;
    const QByteArray broken = "<Doc><ZeNode>";
    EXPECT_EQ(ZeNode::loadFromData(broken, "Doc", true), nullptr);
    ZeNode factory("Factory");
    EXPECT_EQ(factory.createFromData(nullptr, broken, "Doc", true), nullptr);
    ASSERT_EQ(recorder.count(), 2);
    EXPECT_EQ(recorder.warnings[0].title, "Load project error");
    EXPECT_EQ(recorder.warnings[0].text, "Can't read this file, unknown document type.");
    EXPECT_EQ(recorder.warnings[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_EQ(recorder.warnings[1].title, "Load document error");
    EXPECT_EQ(recorder.warnings[1].text, "Can't read this file, unknown document type.");

    // Without show errors, or for a missing or empty file, there is no box.
    EXPECT_EQ(ZeNode::loadFromData(broken, "Doc", false), nullptr);
    EXPECT_EQ(factory.createFromData(nullptr, broken, "Doc", false), nullptr);
    const QString empty = dir + "/empty.xml";
    ASSERT_TRUE(writeAll(empty, QByteArray()));
    EXPECT_EQ(ZeNode::loadFromFile(empty, "Doc", true), nullptr);
    EXPECT_EQ(ZeNode::loadFromFile(dir + "/missing.xml", "Doc", true), nullptr);
    EXPECT_EQ(factory.createFromFile(nullptr, dir + "/missing.xml", "Doc", true), nullptr);
    EXPECT_EQ(ZeNode::loadFromFile(QString(), "Doc", true), nullptr);
    EXPECT_FALSE(factory.restoreFromFile(dir + "/missing.xml", "Doc"));
    // Still the two boxes from the start: none of the calls in between added one.
    EXPECT_EQ(recorder.count(), 2);

    const QString bad = dir + "/bad.xml";
    ASSERT_TRUE(writeAll(bad, broken));
    EXPECT_EQ(factory.createFromFile(nullptr, bad, "Doc", true), nullptr);
    EXPECT_EQ(ZeNode::loadFromFile(bad, "Doc", true), nullptr);
    EXPECT_FALSE(factory.restoreFromFile(bad, "Doc")) << "restoring shows nothing";
    // Two more, from createFromFile and loadFromFile in that order; restoring has no way to ask
    // for a box and stays silent.
    ASSERT_EQ(recorder.count(), 4);
    EXPECT_EQ(recorder.warnings[2].title, "Load document error");
    EXPECT_EQ(recorder.warnings[3].title, "Load project error");
}

// Each limit is tried at its last allowed value and one step beyond, so a change from "at most" to
// "less than" is noticed.
TEST_F(NodeDocument, HostileFilesAreRefused)
{
    ulmitest::WarningRecorder recorder;
    // Builds depth opening tags and then as many closing ones, so the document is well-formed and
    // only its depth can be the reason for a refusal.
    const auto nested = [](int depth) {
        QByteArray xml;
        for (int i = 0; i < depth; ++i)
            xml += "<e>";
        for (int i = 0; i < depth; ++i)
            xml += "</e>";
        return xml;
    };
    QDomDocument doc;
    // The outermost element counts as level one. It is named e, not Doc, so the depth is all that
    // is judged here.
    EXPECT_TRUE(ZeNode::parseDocument(nested(ZeNode::maxDocumentDepth), "Doc", doc));
    EXPECT_FALSE(ZeNode::parseDocument(nested(ZeNode::maxDocumentDepth + 1), "Doc", doc));
    const QString deep = dir + "/deep.xml";
    // Far beyond the limit: a parser or tree that recurses once per level could run out of stack,
    // so the refusal has to come first.
    ASSERT_TRUE(writeAll(deep, nested(100000)));
    EXPECT_EQ(ZeNode::loadFromFile(deep, "Doc", true), nullptr);
    ASSERT_EQ(recorder.count(), 1);
    EXPECT_EQ(recorder.warnings[0].text, "Can't read this file, unknown document type.");

    // A well-formed document just over the size limit.
    QByteArray big = "<Doc><ZeNode><properties className=\"TestNodeA\"/></ZeNode>";
    QByteArray tail = "</Doc>";
    // Spaces between the elements fill the document to one byte over the limit without changing
    // its meaning. Dropping one of them below gives exactly the limit.
    QByteArray padding(ZeNode::maxDocumentSize + 1 - big.size() - tail.size(), ' ');
    const QByteArray oversized = big + padding + tail;
    ASSERT_EQ(oversized.size(), ZeNode::maxDocumentSize + 1);
    const QString large = dir + "/large.xml";
    ASSERT_TRUE(writeAll(large, oversized));
    EXPECT_EQ(ZeNode::loadFromFile(large, "Doc", true), nullptr);
    ZeNode factory("Factory");
    EXPECT_EQ(factory.createFromFile(nullptr, large, "Doc", true), nullptr);
    EXPECT_FALSE(factory.restoreFromFile(large, "Doc"));
    EXPECT_EQ(ZeNode::loadFromData(oversized, "Doc", false), nullptr);
    // One box from the deep file and two from the large one; restoreFromFile and the call without
    // show errors add none.
    ASSERT_EQ(recorder.count(), 3);
    EXPECT_EQ(recorder.warnings[1].title, "Load project error");
    EXPECT_EQ(recorder.warnings[2].title, "Load document error");
    // One byte less is read.
    const QByteArray fits = big + padding.mid(1) + tail;
    ZeNode *node = ZeNode::loadFromData(fits, "Doc", true);
    EXPECT_NE(node, nullptr);
    destroy(node);

    // Entity expansion has no place in node documents.
    const QByteArray laughs = "<!DOCTYPE Doc [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
                              "<Doc><ZeNode><properties className=\"TestNodeA\" name=\"&b;\"/></ZeNode></Doc>";
    EXPECT_EQ(ZeNode::loadFromData(laughs, "Doc", false), nullptr);
    // Truncated documents fail cleanly at every length.
    TestNodeA *tree = makeTree();
    const QByteArray whole = tree->createDocument("Doc").toByteArray(1);
    destroy(tree);
    // Steps of seven cut the text inside tags, names and values in turn. Whether a cut gives a
    // node is left open; what counts is that the loader returns and that destroy copes with the
    // result.
    for (int n = 0; n < whole.size(); n += 7) {
        ZeNode *partial = ZeNode::loadFromData(whole.left(n), "Doc", false);
        destroy(partial);
    }
}

// A parser given bytes decodes them as the document declares: behind a
// declaration of UTF-7 the markup is no byte the gate reads. Every loader
// refuses such documents.
TEST_F(NodeDocument, MarkupHiddenInUtf7IsRefusedByEveryLoader)
{
    const auto document = [](const QString &inner) {
        return "<Doc><ZeNode><properties className=\"TestNodeA\" name=\"n\"/>" + inner + "</ZeNode></Doc>";
    };
    const struct
    {
        const char *what;
        QString markup;
    } cases[] = {
        {"100,000 nested elements", document(hostiledocs::nested(100000))},
        {"an entity of 1,000 characters used 1,000 times",
         hostiledocs::entityDeclaration("Doc", 1000) + document(hostiledocs::entityReferences(1000))},
        {"a harmless node document", document(QString())},
    };
    ulmitest::WarningRecorder recorder;
    int boxes = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray bytes = hostiledocs::utf7Document(c.markup);
        // Makes sure first that the bytes really decode to the markup. Otherwise a refusal could
        // come from a badly built document and would prove nothing.
        ASSERT_TRUE(hostiledocs::isUtf7DocumentOf(bytes, c.markup));
        QDomDocument doc;
        EXPECT_FALSE(ZeNode::parseDocument(bytes, "Doc", doc));
        // A refused document leaves the caller's QDomDocument empty, so there is nothing
        // half-parsed to use by mistake.
        EXPECT_TRUE(doc.documentElement().isNull());
        ZeNode *node = ZeNode::loadFromData(bytes, "Doc", false);
        EXPECT_EQ(node, nullptr);
        destroy(node);

        const QString path = dir + "/utf7.xml";
        ASSERT_TRUE(writeAll(path, bytes));
        node = ZeNode::loadFromFile(path, "Doc", true);
        EXPECT_EQ(node, nullptr);
        destroy(node);
        ZeNode factory("Factory");
        node = factory.createFromFile(nullptr, path, "Doc", true);
        EXPECT_EQ(node, nullptr);
        destroy(node);
        EXPECT_FALSE(factory.restoreFromFile(path, "Doc"));
        EXPECT_EQ(factory.childCount(), 0);
        factory.deleteChildren(QString());
        // loadFromFile and createFromFile each show one box per round; the other loaders here are
        // silent. The count runs on over the rounds because the recorder is shared.
        boxes += 2;
        EXPECT_EQ(recorder.count(), boxes) << "each loader that shows errors says so";
    }
}

// The check the UTF-7 tests rest on decodes every document it passes: one
// that holds other markup, or a codec Qt lacks, fails it.
TEST(HostileDocuments, TheUtf7CheckDecodesTheDocumentOrFails)
{
    const QString markup = hostiledocs::nested(3, QStringLiteral("b"));
    const QByteArray bytes = hostiledocs::utf7Document(markup);
    EXPECT_TRUE(hostiledocs::isUtf7DocumentOf(bytes, markup));
    // The depth is the same but the tag names differ, so the check has to compare the decoded text
    // and not just its shape.
    EXPECT_FALSE(hostiledocs::isUtf7DocumentOf(bytes, hostiledocs::nested(3)));
    EXPECT_FALSE(hostiledocs::isUtf7DocumentOf(bytes, markup, "no such codec"));
}

// Documents are read as UTF-8, with or without a declaration or a byte
// order mark; one that declares or is in another encoding is refused.
TEST_F(NodeDocument, OnlyUtf8DocumentsAreRead)
{
    // The literal is split before the e because a hexadecimal escape takes every following hex
    // digit; joined, the e would become part of the last escape.
    const QString name = QString::fromUtf8("Gr\xc3\xbc\xc3\x9f" "e <&>");
    const QString plain = "<Doc><ZeNode><properties className=\"TestNodeA\" name=\"Gr\u00fc\u00dfe &lt;&amp;&gt;\"/>"
                          "</ZeNode></Doc>";
    // Writes each 16-bit unit in the byte order asked for, with U+FEFF as the first unit when a
    // mark is wanted, so the mark's own bytes follow the same order.
    const auto utf16 = [](const QString &text, bool bigEndian, bool bom) {
        QByteArray bytes;
        for (const QChar c : (bom ? QString(QChar(0xfeff)) : QString()) + text) {
            const char high = char(c.unicode() >> 8), low = char(c.unicode() & 0xff);
            bytes.append(bigEndian ? high : low).append(bigEndian ? low : high);
        }
        return bytes;
    };
    // The length is given because the mark itself contains zero bytes, at which a plain C string
    // would end. Each unit is padded with two zero bytes, which is enough for the characters used
    // here, all below U+10000.
    const auto utf32le = [](const QString &text) {
        QByteArray bytes("\xff\xfe\0\0", 4);
        for (const QChar c : text)
            bytes.append(char(c.unicode() & 0xff)).append(char(c.unicode() >> 8)).append('\0').append('\0');
        return bytes;
    };
    const QByteArray bom = "\xef\xbb\xbf";
    const QByteArray utf8 = plain.toUtf8();
    const struct
    {
        const char *what;
        QByteArray bytes;
        bool read;
    } cases[] = {
        {"no declaration", utf8, true},
        {"declared UTF-8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + utf8, true},
        {"declared utf-8 in single quotes", "<?xml version='1.0' encoding='utf-8'?>" + utf8, true},
        {"a declaration without an encoding", "<?xml version=\"1.0\"?>" + utf8, true},
        {"a UTF-8 byte order mark", bom + utf8, true},
        {"a UTF-8 byte order mark and a declaration", bom + "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + utf8,
         true},
        {"declared UTF-7, the markup in plain bytes", "<?xml version=\"1.0\" encoding=\"UTF-7\"?>" + utf8, false},
        {"declared utf-7 in single quotes", "<?xml version='1.0' encoding='utf-7'?>" + utf8, false},
        {"a UTF-8 byte order mark and a declaration of UTF-7",
         bom + "<?xml version=\"1.0\" encoding=\"UTF-7\"?>" + utf8, false},
        {"declared ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + utf8, false},
        {"declared UTF-16 over UTF-8 bytes", "<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + utf8, false},
        {"an unquoted encoding", "<?xml version=\"1.0\" encoding=UTF-7?>" + utf8, false},
        {"UTF-16LE with a byte order mark", utf16(plain, false, true), false},
        {"UTF-16BE with a byte order mark", utf16(plain, true, true), false},
        {"UTF-16LE without a byte order mark", utf16(plain, false, false), false},
        {"UTF-16BE without a byte order mark", utf16(plain, true, false), false},
        {"UTF-16LE declared UTF-16", utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + plain, false, true),
         false},
        {"UTF-16 nested 100,000 deep", utf16(hostiledocs::nested(100000), false, true), false},
        {"UTF-32LE with a byte order mark", utf32le(plain), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QDomDocument doc;
        EXPECT_EQ(ZeNode::parseDocument(c.bytes, "Doc", doc), c.read);
        ZeNode *node = ZeNode::loadFromData(c.bytes, "Doc", false);
        EXPECT_EQ(node != nullptr, c.read);
        if (node) {
            // Being accepted is not enough: the two non-ASCII letters show that the bytes were
            // read as UTF-8 and not one character per byte.
            EXPECT_EQ(node->name(), name);
        }
        destroy(node);
    }
}

TEST_F(NodeDocument, ElementsWithManyAttributesAreRefusedBeforeParsing)
{
    // A node element whose properties carry n attributes in all.
    const auto withAttributes = [](int n, const QByteArray &more = QByteArray()) {
        QByteArray xml = "<Doc><ZeNode><properties className=\"TestNodeA\"";
        for (int i = 1; i < n; ++i)
            xml += " a" + QByteArray::number(i) + "=\"1\"";
        return xml + "/>" + more + "</ZeNode></Doc>";
    };
    QDomDocument doc;
    EXPECT_TRUE(ZeNode::parseDocument(withAttributes(ZeNode::maxElementAttributes), "Doc", doc));
    EXPECT_FALSE(ZeNode::parseDocument(withAttributes(ZeNode::maxElementAttributes + 1), "Doc", doc));
    // What hung the start: 600,000 attributes (6.5 MB) on one element.
    const QByteArray huge = withAttributes(600000);
    ASSERT_GT(huge.size(), 6000000);
    // The document is well-formed, so the refusal has to come from the count, before a parser
    // spends time on the attributes.
    EXPECT_FALSE(ZeNode::parseDocument(huge, "Doc", doc));
    const QString path = dir + "/huge.xml";
    ASSERT_TRUE(writeAll(path, huge));
    ulmitest::WarningRecorder recorder;
    EXPECT_EQ(ZeNode::loadFromFile(path, "Doc", true), nullptr);
    EXPECT_EQ(recorder.count(), 1);

    // Puts a zero byte after each ASCII byte, which is UTF-16 with the low byte first, behind the
    // matching byte order mark.
    const auto utf16 = [](const QByteArray &ascii) {
        QByteArray bytes("\xff\xfe");
        for (const char c : ascii)
            bytes.append(c).append('\0');
        return bytes;
    };
    // Only attributes count: '=' in values, comments, sections and
    // instructions does not, and '>' inside a value ends no tag.
    const QByteArray many(3 * ZeNode::maxElementAttributes, '=');
    const struct
    {
        const char *what;
        QByteArray xml;
        bool accepted;
    } cases[] = {
        {"signs in a value", withAttributes(2).replace("a1=\"1\"", "a1=\"" + many + "\""), true},
        {"signs in a single-quoted value with >", withAttributes(2).replace("a1=\"1\"", "a1='>" + many + "'"), true},
        {"signs in a comment", withAttributes(2, "<!--" + many + "-->"), true},
        {"signs in a section", withAttributes(2, "<![CDATA[<" + many + "]]>"), true},
        {"signs in an instruction", withAttributes(2, "<?note " + many + "?>"), true},
        {"built-in and character references", withAttributes(2, "&amp;&lt;&gt;&quot;&apos;&#65;&#x42;"), true},
        {"an entity no DTD declared, in text", withAttributes(2, "&unknown;"), false},
        {"an entity no DTD declared, in a value", withAttributes(2).replace("a1=\"1\"", "a1=\"&unknown;\""),
         false},
        {"UTF-16", utf16(withAttributes(2)), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ZeNode::parseDocument(c.xml, "Doc", doc), c.accepted);
    }
    // A smaller limit of the caller's own.
    const QByteArray small = withAttributes(2);
    // The optional last argument is a size in bytes that still passes; one less and the same
    // document is refused.
    EXPECT_TRUE(ZeNode::parseDocument(small, "Doc", doc, small.size()));
    EXPECT_FALSE(ZeNode::parseDocument(small, "Doc", doc, small.size() - 1));
}

// The loaders have to look at the kind of file before they read. If they do not, this test hangs
// instead of failing.
TEST_F(NodeDocument, OnlyRegularFilesAreRead)
{
    ulmitest::WarningRecorder recorder;
    // A FIFO without a writer would block the read for ever.
    const QString fifo = dir + "/fifo.xml";
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_EQ(ZeNode::loadFromFile(fifo, "Doc", true), nullptr);
    ZeNode factory("Factory");
    EXPECT_EQ(factory.createFromFile(nullptr, fifo, "Doc", true), nullptr);
    EXPECT_FALSE(factory.restoreFromFile(fifo, "Doc"));
    EXPECT_EQ(recorder.count(), 2) << "unreadable, like a document that does not parse";
    // A device that never ends would fill memory if it were read until the end, and it reports no
    // size that could warn beforehand.
    EXPECT_EQ(ZeNode::loadFromFile("/dev/zero", "Doc", false), nullptr);
    EXPECT_EQ(ZeNode::loadFromFile(dir, "Doc", false), nullptr);
}

// A save either replaces the whole file or leaves the old one as it was. The failures here come at
// different stages: no path, a target that is a folder, a parent that cannot be created and a
// write that breaks off.
TEST_F(NodeDocument, FailedSaveKeepsTheOldFile)
{
    TestNodeA *root = makeTree();
    const QString path = dir + "/keep.xml";
    const QByteArray old = "<old>precious</old>\n";
    ASSERT_TRUE(writeAll(path, old));

    EXPECT_FALSE(root->saveToFile(QString(), "Doc"));
    // A folder in the way of the file.
    EXPECT_FALSE(root->saveToFile(dir, "Doc"));
    // A file in the way of the folder.
    EXPECT_FALSE(root->saveToFile(path + "/inside.xml", "Doc"));

    // A short write: the file size limit cuts the new file off.
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the file size limit raises SIGXFSZ, which by default ends the process. Ignored,
    // it lets the write fail with an error, which is the case to be tested.
    void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered, so the process may raise it again without special rights. 64
    // bytes are fewer than the document needs.
    small.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool saved64 = root->saveToFile(path, "Doc");
    // Limit and handler are put back before any check, because they hold for the whole process and
    // would also cut off other files it writes.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(saved64);
    EXPECT_EQ(readAll(path), old);
    // The listing would also show a half-written file that the failed save left beside the old
    // one.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files), QStringList({"keep.xml"})) << "no temporary file left";

    // Without the limit it replaces the old file.
    ASSERT_TRUE(root->saveToFile(path, "Doc"));
    EXPECT_TRUE(readAll(path).startsWith("<Doc>"));
    destroy(root);
}

TEST_F(NodeDocument, SaveFollowsALinkOnlyToARegularFile)
{
    // People keep their documents as links into a folder of their own: the
    // file the link leads to is written, and the link stays. A link to
    // anything else is no document: nothing is written.
    TestNodeA *root = makeTree();
    int row = 0;
    // Each kind gets a numbered path and target of its own, so a row does not meet what an earlier
    // one left behind.
    for (const ulmitest::Planted kind : ulmitest::kEveryPlantedLink) {
        const QString path = dir + QString("/doc%1.xml").arg(++row);
        const ulmitest::PlantedLink link =
            ulmitest::plantLink(kind, path, dir + QString("/outside%1").arg(row), "<old>document</old>\n");
        SCOPED_TRACE(link.name());
        bool saved = false;
        {
            // Watches the link's target during the save only. Where that is a FIFO, opening it
            // could wait for ever, and the check reports such a wait.
            ulmitest::FifoWatch watch(link.target);
            saved = root->saveToFile(path, "Doc");
            EXPECT_FALSE(watch.fired()) << "the save waited on the FIFO";
        }
        // The one kind that may be written: the new content has to arrive in the target while the
        // path stays a link. A save that simply renamed a new file over the path would replace the
        // link.
        if (kind == ulmitest::Planted::LinkToOutsideFile) {
            EXPECT_TRUE(saved) << root->saveError().toStdString();
            EXPECT_TRUE(root->saveError().isEmpty());
            EXPECT_TRUE(ulmitest::isLinkTo(path, link.target)) << "still a link";
            EXPECT_TRUE(readAll(link.target).startsWith("<Doc>"));
        } else {
            EXPECT_FALSE(saved);
            EXPECT_FALSE(root->saveError().isEmpty()) << "a refused save says why";
            EXPECT_TRUE(ulmitest::leftAlone(link));
        }
    }
    destroy(root);
}

// A clone keeps the ids of the original, so ids do not tell the two trees apart; clonedFrom and
// the parent do.
TEST_F(NodeDocument, CloneEqualityAndMerge)
{
    TestNodeA *root = makeTree();
    ZeNode holder("Holder");
    ZeNode *copy = root->clone(&holder);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->clonedFrom(), root);
    EXPECT_EQ(copy->parentNode(), &holder);
    EXPECT_EQ(holder.children(), QList<ZeNode *>({copy}));
    EXPECT_EQ(copy->nodeID(), root->nodeID());
    ASSERT_EQ(copy->childCount(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(copy->children().at(i)->typeName(), root->children().at(i)->typeName());
        EXPECT_EQ(copy->children().at(i)->name(), root->children().at(i)->name());
        EXPECT_EQ(copy->children().at(i)->nodeID(), root->children().at(i)->nodeID());
    }
    EXPECT_TRUE(copy->isEqualTo(root));
    EXPECT_TRUE(root->isEqualTo(copy));
    EXPECT_FALSE(root->isEqualTo(nullptr));
    // This is bb, two levels down in the copy. Its gain is changed while the root and its direct
    // children stay equal.
    qobject_cast<TestNodeA *>(copy->children().at(1)->children().at(0))->gain = 0.5;
    EXPECT_FALSE(copy->isEqualTo(root)) << "a difference deep in the tree counts";
    holder.deleteChild(copy);
    EXPECT_EQ(holder.childCount(), 0);

    ZeNode *lone = root->children().at(0)->clone(nullptr);
    ASSERT_NE(lone, nullptr);
    EXPECT_EQ(lone->parentNode(), nullptr);
    destroy(lone);

    // Merge adds children of indexes this node lacks, properties only.
    TestNodeA target;
    auto *mine = new TestNodeA;
    mine->setName("mine");
    mine->setIndex(2);
    target.addChild(mine);
    EXPECT_TRUE(target.mergeFrom(root));
    ASSERT_EQ(target.childCount(), 2);
    EXPECT_EQ(target.children().at(0)->name(), "mine") << "index 2 was there already";
    const ZeNode *merged = target.children().at(1);
    EXPECT_EQ(merged->name(), "a");
    EXPECT_EQ(qobject_cast<const TestNodeA *>(merged)->gain, 1e-7);
    EXPECT_EQ(merged->parentNode(), &target);
    EXPECT_FALSE(target.mergeFrom(nullptr));

    // A class the factory does not know stops the merge.
    ZeNode other("Other");
    auto *unknown = new ZeNode("Unknown");
    // Index 9 is free in the target, so the child is not passed over as already present and the
    // merge does come to build it.
    unknown->setIndex(9);
    other.addChild(unknown);
    EXPECT_FALSE(target.mergeFrom(&other));
    other.deleteChildren(QString());
    target.deleteChildren(QString());
    destroy(root);
}

// Three ways to take over a document: restoreFromDocument takes the root's properties,
// replaceContent takes its children, and restoreFromFile brings back the whole tree below.
TEST_F(NodeDocument, RestoreAndReplaceContent)
{
    TestNodeA *saved = makeTree();
    const QDomDocument doc = saved->createDocument("Doc");

    // A different class leaves the node untouched.
    ZeNode wrong("Wrong");
    wrong.addChild(new TestNodeA);
    // The document's root is a TestNodeA. The class is compared before anything is changed, so the
    // child added above survives.
    EXPECT_FALSE(wrong.restoreFromDocument(doc));
    EXPECT_EQ(wrong.childCount(), 1);
    EXPECT_FALSE(wrong.restoreFromDocument(QDomDocument()));

    // The same class: own properties only, the children go.
    TestNodeA target;
    target.setName("old");
    target.addChild(new TestNodeA);
    EXPECT_TRUE(target.restoreFromDocument(doc));
    EXPECT_EQ(target.name(), "root");
    EXPECT_EQ(target.gain, 0.75);
    EXPECT_EQ(target.childCount(), 0);

    // Replacing the content takes the document's children, not its properties.
    TestNodeA host;
    host.setName("host");
    host.addChild(new TestNodeA);
    EXPECT_TRUE(host.replaceContent(doc));
    EXPECT_EQ(host.name(), "host");
    ASSERT_EQ(host.childCount(), 2);
    EXPECT_EQ(host.children().at(1)->name(), "b");
    EXPECT_EQ(host.children().at(1)->parentNode(), &host);
    EXPECT_EQ(host.children().at(1)->childCount(), 1);
    EXPECT_FALSE(host.replaceContent(QDomDocument()));
    // An empty document is refused before the old children are removed.
    EXPECT_EQ(host.childCount(), 2);

    // From a file.
    const QString path = dir + "/restore.xml";
    ASSERT_TRUE(saved->saveToFile(path, "Doc"));
    host.deleteChildren(QString());
    EXPECT_TRUE(host.restoreFromFile(path, "Doc"));
    // a, b and bb: all levels count, not only the two direct children.
    EXPECT_EQ(host.descendantCount(), 3);
    host.deleteChildren(QString());

    // A factory node builds every node of the tree.
    struct Factory : ZeNode
    {
        Factory() : ZeNode("Factory") {}
        ZeNode *createChild(const QDomElement &, const QString &cls) override
        {
            asked << cls;
            if (cls == "TestNodeB")
                return nullptr;
            made << new TestNodeA;
            return made.last();
        }
        QStringList asked;
        QList<ZeNode *> made;
    } factory;
    const int calls = testnodes::factoryCalls;
    ZeNode *built = factory.createFromData(nullptr, doc.toByteArray(), "Doc", false);
    // The first argument is null, so the node the call is made on does not serve as factory; the
    // installed class factory does the work, and its counter rises.
    EXPECT_GT(testnodes::factoryCalls, calls) << "no factory node: the class factory";
    destroy(built);
    built = factory.createFromDocument(&factory, doc);
    ASSERT_NE(built, nullptr);
    // Nodes are asked for from the top down: root, a, b. The refusal of b ends that branch, so
    // there is no fourth question for bb.
    EXPECT_EQ(factory.asked, QStringList({"TestNodeA", "TestNodeA", "TestNodeB"}));
    EXPECT_EQ(built->name(), "root");
    EXPECT_EQ(built->childCount(), 0) << "the factory places the nodes it makes";
    // The nodes were never placed under one another, so releasing the root would not reach the
    // other one. Each is released by itself, the built root among them.
    for (ZeNode *n : factory.made)
        n->release();
    wrong.deleteChildren(QString());
    destroy(saved);
}
