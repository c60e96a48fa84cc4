// Panels: the shipped layouts, the reader's block and template rules, the
// one-file cache, rescaling, and layouts written to hurt.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDomDocument>
#include <QMap>
#include <QDir>
#include <QResizeEvent>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

#include <sys/stat.h>

#include "controls/QBackgroundLabel.h"
#include "controls/QGuiButtons.h"
#include "controls/QGuiFader.h"
#include "controls/QGuiKnob.h"
#include "controls/QGuiLabel.h"
#include "controls/QGuiMeters.h"
#include "controls/QGuiMovie.h"
#include "controls/QGuiValueLabel.h"
#include "controls/QLabelOptionMenu.h"
#include "controls/ZeControlKit.h"
#include "controls/ZeGuiPanel.h"
#include "controls/ZeGuiPanelItem.h"
#include "controls/ZeGuiPanelLabelItems.h"
#include "controls/ZeGuiPanelMeterItems.h"
#include "core/ZeNode.h"
#include "support/KitTestSupport.h"
#include "support/PanelTestSupport.h"
#include "support/hostile_documents.h"
#include "support/planted_links.h"

namespace {

using paneltest::layout;
using paneltest::TestHandler;

// Finds the value a widget is bound to, whichever family it belongs to: labels answer through
// boundValue() and other controls through model(). Null means either "not bound" or "neither
// family", so a caller that cares must check the class as well.
QGuiValue *boundOf(QWidget *w)
{
    if (auto *label = qobject_cast<QGuiLabel *>(w))
        return label->boundValue();
    // qobject_cast works only for targets that Qt's meta-object system knows. dynamic_cast needs
    // just a polymorphic type, so it also reaches a base class that is mixed in.
    if (auto *control = dynamic_cast<QGuiControl *>(w))
        return control->model();
    return nullptr;
}

// Looks up a named template under the exact name of its type. Only the first registry entry with
// that type name is asked, and an unknown type or template gives null.
ZeGuiPanelItem *registered(const QString &type, const QString &name)
{
    for (ZeGuiPanelItem *p : panelItemRegistry()) {
        if (p->typeName() == type)
            return p->findItem(name);
    }
    return nullptr;
}

// Loads panels against the process-wide item registry and the static one-file cache, so tests
// could influence one another through both. The cache is cleared around every test. Templates stay
// registered unless a load replaces them, so tests should define the ones they rely on.
class PanelTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        kittest::setUpKit();
        // Layouts name control types as text, so the kit has to be installed before the first
        // load.
        installControlKit();
    }
    // Only the first file read is cached, so a file left behind by one test would change what the
    // caching test sees. Clearing on both sides keeps the order of tests irrelevant.
    void SetUp() override { ZeGuiPanel::clearCache(); }
    void TearDown() override { ZeGuiPanel::clearCache(); }
};

// One control a block must build. The texts are borrowed pointers, so they must be literals or
// outlive the table, as toolItems() arranges for its names.
struct Expected
{
    const char *className;
    int x, y;
    const char *value; // bound value, or null
    const char *text;  // caption, or null
};

// One block of a shipped layout with its controls in document order, which is the order controls()
// is compared in.
struct ShippedBlock
{
    const char *file;
    const char *block;
    std::vector<Expected> items;
};

// Builds the expectation that both tool blocks share, as they differ only in the side at the end
// of each value name. The four sliders sit 42 pixels apart, each with its caption 22 below it and
// its read-out 20 below it.
std::vector<Expected> toolItems(const QString &side)
{
    // Keeps the bytes behind the returned pointers alive after the function ends. Growing the list
    // moves only the QByteArray handles, not the text they point to, so earlier pointers stay
    // valid.
    static QList<QByteArray> keep;
    auto name = [&](const char *stem) {
        // Joins stem and side, so "TinnitusWidth" with "Left" becomes the value name
        // "TinnitusWidthLeft".
        keep.append((QLatin1String(stem) + side).toLatin1());
        return keep.last().constData();
    };
    // An entry has either a value or a caption: a plain label shows fixed text and has no value to
    // bind.
    return {{"QGuiLabel", 0, 4, nullptr, "Frequency"},         {"QGuiLabel", 80, 0, name("TinnitusFrequency"), nullptr},
            {"QGuiMovie", 0, 24, name("TinnitusAmount"), nullptr}, {"QGuiLabel", 0, 46, nullptr, "Amount"},
            {"QGuiValueLabel", 100, 44, name("TinnitusAmount"), nullptr},
            {"QGuiMovie", 0, 66, name("TinnitusWidth"), nullptr},  {"QGuiLabel", 0, 88, nullptr, "Width"},
            {"QGuiValueLabel", 100, 86, name("TinnitusWidth"), nullptr},
            {"QGuiMovie", 0, 108, name("TinnitusSlope"), nullptr}, {"QGuiLabel", 0, 130, nullptr, "Slope"},
            {"QGuiValueLabel", 100, 128, name("TinnitusSlope"), nullptr},
            {"QGuiMovie", 0, 150, name("TinnitusBoost"), nullptr}, {"QGuiLabel", 0, 172, nullptr, "Boost"},
            {"QGuiValueLabel", 100, 170, name("TinnitusBoost"), nullptr}};
}

// The table of what the shipped documents must build. Moving, renaming or rebinding a control in
// one of those layouts has to be matched here.
std::vector<ShippedBlock> shippedBlocks()
{
    std::vector<ShippedBlock> blocks;
    blocks.push_back({":/tinnitus.xml", "ZeGainVu",
                      {{"QGuiKnob", 10, 10, "volume", nullptr},
                       {"QGuiLabel", 10, 90, nullptr, "Volume"},
                       {"QGuiMovie", 120, 10, "vu", nullptr}}});
    std::vector<Expected> synth = {{"QLabelOptionMenu", 15, 0, "Sample", nullptr},
                                   {"QGuiOnOffButton", 60, 40, "Start", nullptr}};
    const char *synthValues[] = {"Volume", "Boost", "Transpose", "Speed"};
    // The captions are a separate list because one differs from its value's name: "Speed" is shown
    // as "Tempo".
    const char *synthCaptions[] = {"Volume", "Boost", "Transpose", "Tempo"};
    for (int i = 0; i < 4; ++i) {
        // The rows are 70 pixels apart, so the sliders start at y 80, 150, 220 and 290, with
        // caption and read-out 30 below each.
        const int y0 = 80 + 70 * i;
        synth.push_back({"QGuiMovie", 0, y0, synthValues[i], nullptr});
        synth.push_back({"QGuiLabel", 8, y0 + 30, nullptr, synthCaptions[i]});
        synth.push_back({"QGuiValueLabel", 120, y0 + 30, synthValues[i], nullptr});
    }
    blocks.push_back({":/tinnitus.xml", "UlmiSynth", synth});
    blocks.push_back({":/tinnitus.xml", "UlmiGenerator",
                      {{"QLabelOptionMenu", 15, 0, "Type", nullptr},
                       {"QGuiOnOffButton", 60, 40, "Start", nullptr},
                       {"QGuiMovie", 0, 80, "Volume", nullptr},
                       {"QGuiLabel", 8, 110, nullptr, "Volume"},
                       {"QGuiValueLabel", 110, 110, "Volume", nullptr},
                       {"QGuiMovie", 0, 150, "Frequency", nullptr},
                       {"QGuiLabel", 8, 180, nullptr, "Frequency"},
                       {"QGuiValueLabel", 88, 180, "Frequency", nullptr},
                       {"QGuiOnOffButton", 2, 210, "1k", nullptr},
                       {"QGuiOnOffButton", 52, 210, "2k", nullptr},
                       {"QGuiOnOffButton", 102, 210, "4k", nullptr},
                       {"QGuiOnOffButton", 152, 210, "8k", nullptr},
                       {"QGuiMovie", 0, 270, "Width", nullptr},
                       {"QGuiLabel", 8, 300, nullptr, "Width"},
                       {"QGuiValueLabel", 110, 300, "Width", nullptr}}});
    blocks.push_back({":/tinnitus.xml", "UlmiToolLeft", toolItems(QStringLiteral("Left"))});
    blocks.push_back({":/tinnitus.xml", "UlmiToolRight", toolItems(QStringLiteral("Right"))});
    blocks.push_back({":/skin1.xml", "ZeAudioFilePlayer",
                      {{"QGuiMovie", 0, 0, "Locate", nullptr},
                       {"QGuiOnOffButton", 8, 36, "Play", nullptr},
                       {"QGuiOnOffButton", 90, 36, "AutoPlay", nullptr},
                       {"QGuiOnOffButton", 146, 36, "Loop", nullptr}}});
    return blocks;
}

// Gives the handler exactly the values a block names, loads the block and compares every control
// with the table by class, position, binding and caption.
TEST_F(PanelTest, ShippedBlocksBuildTheirControlsBoundByName)
{
    for (const ShippedBlock &b : shippedBlocks()) {
        SCOPED_TRACE(b.block);
        TestHandler handler;
        for (const Expected &e : b.items) {
            if (e.value)
                handler.add(QLatin1String(e.value));
        }
        // Declared after the handler, so the panel and its controls are destroyed before the
        // values they are bound to.
        ZeGuiPanel panel(&handler);
        ASSERT_TRUE(panel.loadPanel(QLatin1String(b.file), QLatin1String(b.block), false));
        // The last argument of loadPanel() decides whether the panel is shown. With false it has
        // to stay hidden even after a successful load.
        EXPECT_TRUE(panel.isHidden());
        const QList<QWidget *> controls = panel.controls();
        // Has to stop the test on a mismatch, because the loop below indexes the table by the
        // control's position.
        ASSERT_EQ(controls.size(), int(b.items.size()));
        for (int i = 0; i < controls.size(); ++i) {
            const Expected &e = b.items[size_t(i)];
            QWidget *w = controls[i];
            SCOPED_TRACE(i);
            // Compares the exact class name, since a cast would also accept a derived class in its
            // place.
            EXPECT_STREQ(w->metaObject()->className(), e.className);
            EXPECT_EQ(w->pos(), QPoint(e.x, e.y));
            // A handler lookup ties the control to the very object and not just to an equal value.
            // Captions must have no binding.
            EXPECT_EQ(boundOf(w), e.value ? handler.value(QLatin1String(e.value)) : nullptr);
            if (e.text) {
                EXPECT_EQ(qobject_cast<QGuiLabel *>(w)->text(), QLatin1String(e.text));
            }
            // isHidden() asks about the widget's own state, so it can be false inside a hidden
            // panel. A control that was never shown would report true and drop out of
            // childrenRect().
            EXPECT_FALSE(w->isHidden());
        }
        // The panel takes its children's extent.
        EXPECT_EQ(panel.size(), panel.childrenRect().size());
        // The base size is what later rescaling is measured against, so after a load it must equal
        // the panel's size.
        EXPECT_EQ(QSize(panel.baseWidth(), panel.baseHeight()), panel.size());
    }
}

// Formats a value as its name and number, as the programs' providers do.
class NamedTextProvider : public IValueTextProvider
{
public:
    QString valueToText(QGuiValue *value) override
    {
        // The name makes each text unique and the number follows the value: 0.5 gives -7.00 dB. A
        // read-out bound to the wrong value therefore cannot match by accident.
        return QStringLiteral("%1 %2 dB").arg(value->name()).arg(value->value() * 10.0 - 12.0, 0, 'f', 2);
    }
};

// Every block of a shipped layout document, with every value name its items use.
QMap<QString, QStringList> blocksAndValues(const QString &file)
{
    // Reads the document with a plain XML parser and not with the panel's own reader, so the test
    // has its own account of what the blocks contain.
    QMap<QString, QStringList> blocks;
    QFile f(file);
    QDomDocument doc;
    // An unreadable or malformed file gives an empty map, which the caller turns into a failure.
    if (!f.open(QIODevice::ReadOnly) || !doc.setContent(&f))
        return blocks;
    const QDomNodeList objects = doc.elementsByTagName(QStringLiteral("object"));
    for (int i = 0; i < objects.size(); ++i) {
        const QDomElement block = objects.at(i).toElement();
        // operator[] creates the entry, so a block whose items have no values is still listed and
        // still loaded. Two blocks of the same name would share one list.
        QStringList &names = blocks[block.attribute(QStringLiteral("name"))];
        const QDomNodeList items = block.elementsByTagName(QStringLiteral("item"));
        for (int j = 0; j < items.size(); ++j) {
            const QString value = items.at(j).toElement().attribute(QStringLiteral("value"));
            // A slider and its read-out usually name the same value, so repeats are dropped and
            // the caller adds each value once.
            if (!value.isEmpty() && !names.contains(value))
                names.append(value);
        }
    }
    return blocks;
}

// Loads every block of the three documents with the values and their text provider already in
// place. Nothing changes a value after the load, so a read-out must fetch its text when it is
// bound and not wait for the first change.
TEST_F(PanelTest, ShippedReadOutsShowTheirProvidersTextFromTheStart)
{
    NamedTextProvider provider;
    int readOuts = 0;
    for (const QString file : {":/tinnitus.xml", ":/Ulmisynth.xml", ":/skin1.xml"}) {
        const QMap<QString, QStringList> blocks = blocksAndValues(file);
        ASSERT_FALSE(blocks.isEmpty()) << file.toStdString();
        for (auto b = blocks.cbegin(); b != blocks.cend(); ++b) {
            SCOPED_TRACE((file + QLatin1Char(' ') + b.key()).toStdString());
            TestHandler handler;
            // Each value of a block gets its own number, in steps of 0.1, so mixed up bindings
            // show in the text.
            double v = 0.1;
            for (const QString &name : b.value()) {
                QGuiValue *value = handler.add(name);
                value->setValue(v);
                // The provider must be set before the load, because the point is the text shown at
                // the start.
                value->setTextProvider(&provider);
                v += 0.1;
            }
            ZeGuiPanel panel(&handler);
            ASSERT_TRUE(panel.loadPanel(file, b.key(), false));
            for (QWidget *w : panel.controls()) {
                auto *label = qobject_cast<QGuiValueLabel *>(w);
                if (!label)
                    continue;
                ++readOuts;
                QGuiValue *value = label->boundValue();
                // The next line reads through this pointer, so a read-out without a value has to
                // end the test here.
                ASSERT_NE(value, nullptr);
                EXPECT_EQ(label->text().toStdString(), provider.valueToText(value).toStdString());
            }
        }
    }
    // Guards the loop itself: if the blocks stopped yielding read-outs, the comparisons above
    // would be skipped and the test would pass with nothing checked.
    EXPECT_GE(readOuts, 20);
}

TEST_F(PanelTest, ExtentIsTheChildrensSizeNotTheirFarCorner)
{
    TestHandler handler;
    ZeGuiPanel gain(&handler);
    ASSERT_TRUE(gain.loadPanel(QStringLiteral(":/tinnitus.xml"), QStringLiteral("ZeGainVu"), false));
    // Knob 64 x 64 at (10, 10), caption 100 x 24 at (10, 90), meter frames
    // 96 x 64 at (120, 10): x 10..216, y 10..114.
    EXPECT_EQ(gain.size(), QSize(206, 104));

    ZeGuiPanel player(&handler);
    ASSERT_TRUE(player.loadPanel(QStringLiteral(":/skin1.xml"), QStringLiteral("ZeAudioFilePlayer"), true));
    // Slider frames 200 x 23 at (0, 0), buttons 32 high at y 36.
    EXPECT_EQ(player.size(), QSize(200, 68));
    EXPECT_TRUE(player.isVisible());
}

// An unknown block differs from a document that does not parse: the load returns false, yet the
// panel is sized and shown, while a parse failure leaves it untouched.
TEST_F(PanelTest, UnknownBlockGivesFalseAndAnEmptyPanelStillShows)
{
    ZeGuiPanel panel(nullptr);
    // Block names are compared with case: the document has "ZeGainVu", so this spelling finds
    // nothing. The null handler is a valid input too.
    EXPECT_FALSE(panel.loadPanel(QStringLiteral(":/tinnitus.xml"), QStringLiteral("zegainvu"), true));
    EXPECT_EQ(panel.size(), QSize(0, 0));
    EXPECT_TRUE(panel.isVisible());
    EXPECT_TRUE(panel.controls().isEmpty());
    // The templates of the document were defined all the same.
    EXPECT_NE(registered(QStringLiteral("QGuiMovie"), QStringLiteral("hslider")), nullptr);
}

// Loads a good block first, so that there is a size, a list of controls and a hidden state that a
// failed load could disturb.
TEST_F(PanelTest, DocumentsThatDoNotParseLeaveThePanelUnchanged)
{
    TestHandler handler({QStringLiteral("volume"), QStringLiteral("vu")});
    ZeGuiPanel panel(&handler);
    ASSERT_TRUE(panel.loadPanel(QStringLiteral(":/tinnitus.xml"), QStringLiteral("ZeGainVu"), false));
    const QSize size = panel.size();
    const QList<QWidget *> controls = panel.controls();
    // In order: no bytes, a document cut off before its end tags, plain text, a root without the
    // panel element, and a panel element one level too deep.
    const QByteArray bad[] = {
        QByteArray(),
        "<xml><ZeGuiPanel><object name=\"B\">",
        "not xml at all",
        "<xml><Other/></xml>",
        // "ZeGuiPanel" must be a child of the root element.
        "<xml><wrap><ZeGuiPanel><object name=\"B\"><item type=\"QGuiLabel\"/></object></ZeGuiPanel></wrap></xml>",
    };
    for (const QByteArray &doc : bad) {
        SCOPED_TRACE(doc.constData());
        // Asks for the panel to be shown, so its staying hidden proves that a failed parse returns
        // before anything is done to the widget.
        EXPECT_FALSE(panel.loadPanelFromData(doc, QStringLiteral("B"), true));
        EXPECT_EQ(panel.size(), size);
        EXPECT_EQ(panel.controls(), controls);
        EXPECT_TRUE(panel.isHidden());
    }
    // The same rule holds for a file that cannot be opened.
    EXPECT_FALSE(panel.loadPanel(QDir::temp().filePath(QStringLiteral("no-such-layout.xml")), QStringLiteral("B"),
                                 false));
    EXPECT_EQ(panel.controls(), controls);
}

TEST_F(PanelTest, ALayoutThatIsNoFileIsRefusedAtOnce)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fifo = dir.filePath("layout.xml");
    // Opening a FIFO for reading normally waits until someone opens it for writing. A layout path
    // that leads to one could therefore hang the program, so the loader must refuse it without a
    // blocking open.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // The watch has to exist before the load, since afterwards the test could already be stuck.
    ulmitest::FifoWatch watch(fifo);
    ZeGuiPanel panel(nullptr);
    EXPECT_FALSE(panel.loadPanel(fifo, QStringLiteral("B"), false));
    // A directory exists and may even be opened on some systems, so its being there must not count
    // as a readable layout.
    EXPECT_FALSE(panel.loadPanel(dir.path(), QStringLiteral("B"), false));
    EXPECT_FALSE(watch.fired()) << "the layout's open waited on the FIFO";
}

TEST_F(PanelTest, ASecondLoadAddsItsControlsAndTheSizeCoversBoth)
{
    ZeGuiPanel panel(nullptr);
    ASSERT_TRUE(panel.loadPanelFromData(layout({}, "<item type=\"QGuiLabel\" x=\"0\" y=\"0\"/>"), "B", false));
    // A label without width and height is 60 x 20, which later tests rely on as well.
    EXPECT_EQ(panel.size(), QSize(60, 20));
    ASSERT_TRUE(panel.loadPanelFromData(layout({}, "<item type=\"QGuiLabel\" x=\"100\" y=\"50\"/>"), "B", false));
    // controls() lists the latest load only, while the label of the first load lives on as a
    // child. Code that needs every control has to ask for the children.
    EXPECT_EQ(panel.controls().size(), 1);
    EXPECT_EQ(panel.findChildren<QGuiLabel *>().size(), 2);
    // The first label covers (0, 0) to (60, 20) and the second (100, 50) to (160, 70), so together
    // they span 160 x 70.
    EXPECT_EQ(panel.size(), QSize(160, 70));
}

// Every odd piece of this document has its part: a template inside a group, a block "b" before
// "B", an item inside a row, a comment, an unknown type and a capitalised tag. Only the item of
// type "wide" may build a control.
TEST_F(PanelTest, BlocksItemsAndTemplatesAreFoundAtAnyDepthByExactName)
{
    ZeGuiPanel panel(nullptr);
    const QByteArray doc = "<root><ZeGuiPanel><group><guiObject name=\"wide\" type=\"QGuiLabel\" width=\"90\"/>"
                           "</group><object name=\"b\"><item type=\"QGuiLabel\"/></object>"
                           "<deep><object name=\"B\"><row><item type=\"wide\"/><!-- note --></row>"
                           "<item type=\"NoSuchType\"/><Item type=\"QGuiLabel\"/></object></deep>"
                           "</ZeGuiPanel></root>";
    ASSERT_TRUE(panel.loadPanelFromData(doc, QStringLiteral("B"), false));
    // Exactly one control shows that the unknown type was skipped without failing the load and
    // that "Item" did not count as "item". The width of 90 comes from the nested template.
    ASSERT_EQ(panel.controls().size(), 1);
    EXPECT_EQ(panel.controls().first()->width(), 90);
}

TEST_F(PanelTest, TemplateRegistryEdgeCases)
{
    ZeGuiPanel panel(nullptr);
    // The first definition of a name wins; two templates of one name for
    // different types both exist, and the earlier type in the registry
    // answers; a template named like a type hides that type.
    const QString templates = QStringLiteral(
        "<guiObject name=\"knob\" type=\"QGuiKnob\" numMaps=\"4\"/>"
        "<guiObject name=\"knob\" type=\"QGuiKnob\" numMaps=\"9\"/>"
        "<guiObject name=\"twin\" type=\"QGuiLabel\" width=\"70\"/>"
        "<guiObject name=\"twin\" type=\"QGuiMovie\" numMaps=\"3\"/>"
        "<guiObject name=\"QGuiLabel\" type=\"QGuiKnob\" numMaps=\"2\"/>"
        "<guiObject name=\"orphan\" type=\"qguiknob\"/>");
    const QString items = QStringLiteral("<item type=\"knob\"/><item type=\"twin\"/><item type=\"QGuiLabel\"/>"
                                         "<item type=\"orphan\"/>");
    ASSERT_TRUE(panel.loadPanelFromData(layout(templates, items), QStringLiteral("B"), false));
    const QList<QWidget *> c = panel.controls();
    // Four items give three controls: the template "orphan" names its type in the wrong case, so
    // it is never defined and its item builds nothing.
    ASSERT_EQ(c.size(), 3);
    auto *knob = qobject_cast<QGuiKnob *>(c[0]);
    ASSERT_NE(knob, nullptr);
    // 4 and not 9 shows that the second definition was ignored and did not overwrite the first.
    EXPECT_EQ(knob->frameCount(), 4);
    // Both "twin" templates exist, and the movie type comes before the label type in the registry,
    // so it answers. Reordering the registry would change what such layouts build.
    EXPECT_STREQ(c[1]->metaObject()->className(), "QGuiMovie");
    auto *hidden = qobject_cast<QGuiKnob *>(c[2]);
    ASSERT_NE(hidden, nullptr);
    EXPECT_EQ(hidden->frameCount(), 2);
    // The label's "twin" is there as well: it was outranked, not refused.
    EXPECT_NE(registered(QStringLiteral("QGuiLabel"), QStringLiteral("twin")), nullptr);
}

// The same four items are loaded with a handler that meets no condition, with one that meets
// "wide", and without a handler. The texts show which items were built.
TEST_F(PanelTest, ConditionsAreExactAndAskedOnlyOfAHandler)
{
    const QString items = QStringLiteral("<item type=\"QGuiLabel\" text=\"a\"/>"
                                         "<item type=\"QGuiLabel\" condition=\"any\" text=\"b\"/>"
                                         "<item type=\"QGuiLabel\" condition=\"Any\" text=\"c\"/>"
                                         "<item type=\"QGuiLabel\" condition=\"wide\" text=\"d\"/>");
    // Reads the captions in order, so one list comparison covers both which items were built and
    // their sequence.
    auto texts = [](ZeGuiPanel &p) {
        QStringList list;
        for (QWidget *w : p.controls())
            list << qobject_cast<QGuiLabel *>(w)->text();
        return list;
    };
    TestHandler refusing;
    ZeGuiPanel a(&refusing);
    ASSERT_TRUE(a.loadPanelFromData(layout({}, items), "B", false));
    // No condition and "any" both build without the handler's consent. "Any" is an ordinary
    // condition name, which this handler does not confirm.
    EXPECT_EQ(texts(a), QStringList({"a", "b"}));
    TestHandler confirming;
    confirming.conditionsMet << QStringLiteral("wide");
    ZeGuiPanel b(&confirming);
    ASSERT_TRUE(b.loadPanelFromData(layout({}, items), "B", false));
    EXPECT_EQ(texts(b), QStringList({"a", "b", "d"}));
    ZeGuiPanel c(nullptr);
    ASSERT_TRUE(c.loadPanelFromData(layout({}, items), "B", false));
    // Without a handler nobody can confirm a condition, so such items are left out and not built
    // by default.
    EXPECT_EQ(texts(c), QStringList({"a", "b"}));
}

// An item that names a type starts from that type's defaults. An item that names a template writes
// its attributes into the template, where later items find them, so the order of items in a layout
// matters.
TEST_F(PanelTest, PrototypesResetBeforeEachItemWhileTemplatesKeepWhatItemsWrote)
{
    TestHandler handler({QStringLiteral("Frequency"), QStringLiteral("TinnitusAmountLeft")});
    ZeGuiPanel panel(&handler);
    const QString items = QStringLiteral("<item type=\"QGuiOnOffButton\" pushStyle=\"true\"/>"
                                         "<item type=\"QGuiOnOffButton\"/>"
                                         "<item type=\"hslider\" mouseOpposite=\"1\"/><item type=\"hslider\"/>");
    const QString hslider = QStringLiteral(
        "<guiObject name=\"hslider\" type=\"QGuiMovie\" numMaps=\"33\" horizontal=\"0\" mouseHorizontal=\"1\" "
        "mouseOpposite=\"0\" fileName=\"horslider.png\"/>");
    ASSERT_TRUE(panel.loadPanelFromData(layout(hslider, items), "B", false));
    const QList<QWidget *> c = panel.controls();
    EXPECT_TRUE(qobject_cast<QGuiOnOffButton *>(c[0])->isMomentary());
    // The first button's pushStyle must not leak into the second, which names the same type
    // without the attribute.
    EXPECT_FALSE(qobject_cast<QGuiOnOffButton *>(c[1])->isMomentary());
    // The cast relies on the lookup: entries found under the type name "QGuiMovie" are movie
    // items.
    auto *t = static_cast<ZeGpiQGuiMovie *>(registered(QStringLiteral("QGuiMovie"), QStringLiteral("hslider")));
    ASSERT_NE(t, nullptr);
    // The second hslider item did not mention mouseOpposite, yet the template still holds the
    // first item's 1 in place of its own 0.
    EXPECT_TRUE(t->fields().mouseOpposite);

    // An item's width stays in its template and widens every later item.
    ZeGuiPanel readouts(&handler);
    ASSERT_TRUE(readouts.loadPanelFromData(
        layout(QStringLiteral("<guiObject name=\"readout\" type=\"QGuiValueLabel\"/>"),
               QStringLiteral("<item type=\"readout\"/><item type=\"readout\" width=\"100\"/>"
                              "<item type=\"readout\"/>")),
        "B", false));
    const QList<QWidget *> r = readouts.controls();
    ASSERT_EQ(r.size(), 3);
    // The first read-out is built before any item sets a width and gets the default of 60. The
    // second writes 100 into the template, and the third inherits it.
    EXPECT_EQ(r[0]->width(), 60);
    EXPECT_EQ(r[1]->width(), 100);
    EXPECT_EQ(r[2]->width(), 100);
}

// Pins how attribute texts are read: which spellings count as a number or as true, and what a
// control does with the result. Shipped layouts depend on these readings, including the unexpected
// ones.
TEST_F(PanelTest, AttributeTextsFollowTheirRules)
{
    TestHandler handler({QStringLiteral("v")});
    ZeGuiPanel panel(&handler);
    const QString strip = kittest::testStrip(4, QSize(20, 10));
    const QString items =
        QStringLiteral(
            "<item type=\"QGuiKnob\" numMaps=\"3.5\" useAlpha=\"true\"/>"
            "<item type=\"QGuiOnOffButton\" mouseDisabled=\"True\"/>"
            "<item type=\"QGuiMovie\" horizontal=\"1\" mouseHorizontal=\"99\"/>"
            "<item type=\"QGuiMovie\" horizontal=\"1\" mouseHorizontal=\"0\" fixedMouseValue=\"0.25\"/>"
            "<item type=\"QGuiMovie\" fixedMouseValue=\"-1\" mouseEnabled=\"False\"/>"
            "<item type=\"QGuiDisabledOffOnButton\"/>"
            "<item type=\"QGuiDisabledOffOnButton\" mouseDisabled=\"1\"/>"
            "<item type=\"QFlipButton\" value=\"v\"/>"
            "<item type=\"QGuiKnob\" numMaps=\"-3\" x=\"-20\" y=\"99999\"/>");
    ASSERT_TRUE(panel.loadPanelFromData(layout({}, items), "B", false));
    const QList<QWidget *> c = panel.controls();
    ASSERT_EQ(c.size(), 9);
    EXPECT_EQ(qobject_cast<QGuiKnob *>(c[0])->frameCount(), 1); // 0 frames, refused as 1
    // The text "True" with a capital does not count as true, so the button stays unlocked.
    EXPECT_FALSE(qobject_cast<QGuiOnOffButton *>(c[1])->isLocked());
    // With horizontal at 1, the 99 leaves the mouse horizontal as well. The next item's explicit 0
    // separates the mouse's axis from the strip's.
    EXPECT_TRUE(qobject_cast<QGuiMovie *>(c[2])->isMouseHorizontal());
    auto *fixed = qobject_cast<QGuiMovie *>(c[3]);
    EXPECT_FALSE(fixed->isMouseHorizontal());
    EXPECT_DOUBLE_EQ(fixed->fixedMouseValue(), 0.25);
    auto *plain = qobject_cast<QGuiMovie *>(c[4]);
    // A negative fixed value means "none", so the mouse position is used.
    EXPECT_LT(plain->fixedMouseValue(), 0.0);
    EXPECT_FALSE(plain->isReadOnly());
    // This type starts disabled, and mouseDisabled="1" is what makes the second one enabled: the
    // attribute works the other way round from what its name suggests.
    EXPECT_FALSE(c[5]->isEnabled());
    EXPECT_TRUE(c[6]->isEnabled());
    // A control takes the name of its value as its object name, which makes it findable by that
    // name.
    EXPECT_EQ(c[7]->objectName(), QStringLiteral("v"));
    EXPECT_EQ(boundOf(c[7]), handler.value(QStringLiteral("v")));
    // Positions are clamped to 0 up to 4096, so -20 becomes 0 and 99999 becomes 4096.
    EXPECT_EQ(c[8]->pos(), QPoint(0, 4096));
    (void)strip;
}

// Covers what the label items read from templates and attributes: sizes, alignment words, colours,
// editing, and whether the caption or the value's text wins.
TEST_F(PanelTest, LabelItems)
{
    TestHandler handler({QStringLiteral("freq"), QStringLiteral("dev")});
    // The text is set before the load, so a bound label has something to show as soon as it is
    // built.
    handler.value(QStringLiteral("freq"))->setText(QStringLiteral("1000 Hz"));
    ZeGuiPanel panel(&handler);
    const QString templates = QStringLiteral(
        "<guiObject name=\"label\" type=\"QGuiLabel\" width=\"100\" height=\"24\" align=\"left\" "
        "textColor=\"#000000\" shadowColor=\"#f0f0f0\" frame=\"true\" textEditEnabled=\"false\"/>"
        "<guiObject name=\"freqText\" type=\"QGuiLabel\" width=\"140\" height=\"24\" textEditEnabled=\"true\" "
        "valueChangeOnTextChanged=\"false\" fontSize=\"9\"/>");
    const QString items = QStringLiteral(
        "<item type=\"label\" text=\"Volume\"/>"
        "<item type=\"freqText\" value=\"freq\"/>"
        "<item type=\"QGuiLabel\" align=\"center\"/>"
        "<item type=\"QGuiLabel\" align=\"left vcentre\"/>"
        "<item type=\"QGuiLabel\" align=\"centre\"/>"
        "<item type=\"QGuiLabel\" value=\"freq\" text=\"Caption\"/>"
        "<item type=\"QGuiValueLabel\" value=\"freq\" text=\"Caption\"/>"
        "<item type=\"QGuiLabel\" width=\"100000\" height=\"-5\"/>");
    ASSERT_TRUE(panel.loadPanelFromData(layout(templates, items), "B", false));
    const QList<QWidget *> c = panel.controls();
    ASSERT_EQ(c.size(), 8);
    auto *caption = qobject_cast<QGuiLabel *>(c[0]);
    EXPECT_EQ(caption->size(), QSize(100, 24));
    // Only the named flag is set: "left" adds no vertical alignment.
    EXPECT_EQ(caption->alignment(), int(Qt::AlignLeft));
    EXPECT_EQ(caption->textColor(), QColor(0, 0, 0));
    EXPECT_EQ(caption->shadowColor(), QColor(0xf0, 0xf0, 0xf0));
    EXPECT_FALSE(caption->isTextEditEnabled());
    auto *freq = qobject_cast<QGuiLabel *>(c[1]);
    EXPECT_EQ(freq->size(), QSize(140, 24));
    EXPECT_TRUE(freq->isTextEditEnabled());
    EXPECT_FALSE(freq->valueChangeOnTextChanged());
    EXPECT_EQ(freq->textFont().pointSize(), 9);
    // This item has a value but no caption, so the value's own text is shown.
    EXPECT_EQ(freq->text(), QStringLiteral("1000 Hz"));
    // "center" sets both axes at once, whereas "vcentre" sets only the vertical one and combines
    // with "left".
    EXPECT_EQ(qobject_cast<QGuiLabel *>(c[2])->alignment(), int(Qt::AlignHCenter | Qt::AlignVCenter));
    EXPECT_EQ(qobject_cast<QGuiLabel *>(c[3])->alignment(), int(Qt::AlignLeft | Qt::AlignVCenter));
    // The British spelling is known only as part of "vcentre". Alone it gives no flags.
    EXPECT_EQ(ZeGpiQGuiLabel::alignmentFlags(QStringLiteral("centre")), 0);
    // A plain label prefers its caption to the text of its value, while the value label on the
    // next line does the opposite.
    EXPECT_EQ(qobject_cast<QGuiLabel *>(c[5])->text(), QStringLiteral("Caption"));
    EXPECT_EQ(qobject_cast<QGuiLabel *>(c[6])->text(), QStringLiteral("1000 Hz"));
    // Sizes are clamped like positions: 100000 becomes 4096 and -5 becomes 0.
    EXPECT_EQ(c[7]->size(), QSize(4096, 0));
}

TEST_F(PanelTest, TheMixerChannelsPanKnobShowsWholeFrames)
{
    // The shipped pan knob reads its strip side by side: every value shows a
    // whole 64 x 64 frame, the same the stacked silver knob shows for it.
    TestHandler handler({QStringLiteral("Volume"), QStringLiteral("Pan"), QStringLiteral("Mute"),
                         QStringLiteral("Solo"), QStringLiteral("MeterLeft"), QStringLiteral("MeterRight")});
    ZeGuiPanel panel(&handler);
    ASSERT_TRUE(panel.loadPanel(QStringLiteral(":/Ulmisynth.xml"), QStringLiteral("ZeAudioChannel"), false));
    ZeGuiPanKnob *pan = nullptr;
    for (QWidget *w : panel.controls())
        if (auto *k = qobject_cast<ZeGuiPanKnob *>(w))
            pan = k;
    ASSERT_NE(pan, nullptr);
    EXPECT_EQ(pan->size(), QSize(64, 64));
    QGuiValue reference(99);
    // The reference knob reads the same 31 frames from a stacked strip. If the pan knob divided
    // its strip along the wrong axis, it would show slices of several frames and no longer match.
    QGuiKnob silver(nullptr, &reference, QStringLiteral(":/silverknob.png"), 31, false, true);
    // The indicator would be painted on top of the frame and spoil the comparison of pictures.
    silver.setDrawIndicator(false);
    // Images of different sizes never compare equal, so a wrong size is reported here and not as a
    // wrong picture.
    ASSERT_EQ(silver.size(), QSize(64, 64));
    QImage first;
    for (double v : {0.0, 0.37, 0.5, 1.0}) {
        SCOPED_TRACE(v);
        handler.value(QStringLiteral("Pan"))->setValue(v);
        reference.setValue(v);
        const QImage shown = kittest::grabImage(pan);
        EXPECT_TRUE(shown == kittest::grabImage(&silver));
        // Later values must differ from the picture at 0. Otherwise two knobs that both stood
        // still on one frame would pass.
        if (first.isNull())
            first = shown;
        else
            EXPECT_FALSE(shown == first);
    }
}

TEST_F(PanelTest, PicturesBackgroundsAndThePanKnobsOwnPath)
{
    TestHandler handler({QStringLiteral("name")});
    ZeGuiPanel panel(&handler);
    const QString templates =
        QStringLiteral("<guiObject name=\"back\" type=\"QBackgroundLabel\" fileName=\"menuBack.png\"/>");
    const QString items = QStringLiteral(
        "<item type=\"QGuiLabel\" backgroundColor=\"#102030\"/>"
        "<item type=\"QGuiLabel\" backgroundColor=\"#102030\" frame=\"1\"/>"
        "<item type=\"QGuiLabel\" fileName=\"menuBack.png\" height=\"0\"/>"
        "<item type=\"QGuiLabel\" fileName=\"menuBack.png\"/>"
        "<item type=\"back\" value=\"name\"/>"
        "<item type=\"ZeGuiPanKnob\" fileName=\"silverknob.png\" numMaps=\"31\"/>"
        "<item type=\"ZeGuiPanKnob\" fileName=\":/silverknob.png\" numMaps=\"31\"/>");
    ASSERT_TRUE(panel.loadPanelFromData(layout(templates, items), "B", false));
    const QList<QWidget *> c = panel.controls();
    ASSERT_EQ(c.size(), 7);
    auto label = [&](int i) { return qobject_cast<QGuiLabel *>(c[i]); };
    EXPECT_TRUE(label(0)->paintsBackground());
    EXPECT_EQ(label(0)->backgroundColor(), QColor(0x10, 0x20, 0x30));
    // Framing comes after the background and switches it off again.
    EXPECT_TRUE(label(1)->paintsFrame());
    // A framed label therefore never shows its background colour, whatever order the layout writes
    // the attributes in.
    EXPECT_FALSE(label(1)->paintsBackground());
    // Height 0 takes the whole picture; the default height 20 one band of it.
    EXPECT_EQ(label(2)->picture().size(), QSize(170, 20));
    EXPECT_FALSE(label(3)->picture().isNull());
    auto *background = qobject_cast<QBackgroundLabel *>(c[4]);
    ASSERT_NE(background, nullptr);
    EXPECT_EQ(background->objectName(), QStringLiteral("name"));
    EXPECT_EQ(background->boundValue(), handler.value(QStringLiteral("name")));
    EXPECT_TRUE(background->paintsBackground());
    auto *t = static_cast<ZeGpiQGuiLabel *>(registered(QStringLiteral("QBackgroundLabel"), QStringLiteral("back")));
    ASSERT_NE(t, nullptr);
    // Reads the template and not the control, since it is the item type that switches the
    // background on.
    EXPECT_TRUE(t->fields().paintBackground);
    // The pan knob takes its picture name as written.
    EXPECT_TRUE(qobject_cast<QGuiKnob *>(c[5])->picture().isNull());
    EXPECT_FALSE(qobject_cast<QGuiKnob *>(c[6])->picture().isNull());
    EXPECT_EQ(qobject_cast<QGuiKnob *>(c[6])->labelPrefix(), QStringLiteral("Pan"));
    EXPECT_EQ(qobject_cast<QGuiKnob *>(c[6])->dragSteps(), 200);
}

TEST_F(PanelTest, OnlyTheFirstFileReadIsCachedUntilClearCache)
{
    QTemporaryDir dir;
    const QString first = dir.filePath(QStringLiteral("first.xml"));
    const QString second = dir.filePath(QStringLiteral("second.xml"));
    // ASSERT_TRUE needs a function that returns nothing, which this lambda is. It leaves only the
    // lambda, not the test. The file is flushed and closed when f goes out of scope, before a load
    // reads it.
    auto write = [](const QString &path, const QByteArray &data) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    };
    const QByteArray doc = layout({}, QStringLiteral("<item type=\"QGuiLabel\"/>"));
    write(first, doc);
    write(second, doc);
    ZeGuiPanel panel(nullptr);
    ASSERT_TRUE(panel.loadPanel(first, "B", false));
    ASSERT_TRUE(panel.loadPanel(second, "B", false));
    // The second load worked but did not replace the first file in the cache.
    EXPECT_EQ(ZeGuiPanel::cachedFileName(), first);
    // With both files deleted, a load that still succeeds can only have come from memory.
    ASSERT_TRUE(QFile::remove(first));
    ASSERT_TRUE(QFile::remove(second));
    // The first file comes from memory; the second is read again and is gone.
    EXPECT_TRUE(panel.loadPanel(first, "B", false));
    EXPECT_FALSE(panel.loadPanel(second, "B", false));
    ZeGuiPanel::clearCache();
    // Shows that clearCache() really lets go of the contents, as the same path now has to be read
    // and is gone.
    EXPECT_FALSE(panel.loadPanel(first, "B", false));

    // A cached file that does not parse fails every later load, even once fixed.
    write(first, "<xml><ZeGuiPanel>");
    // The path is held in the cache although its text did not parse. Whoever rewrites a layout
    // while the program runs must call clearCache() before loading it again.
    EXPECT_FALSE(panel.loadPanel(first, "B", false));
    write(first, doc);
    EXPECT_FALSE(panel.loadPanel(first, "B", false));
    ZeGuiPanel::clearCache();
    EXPECT_TRUE(panel.loadPanel(first, "B", false));
}

// Rescaling needs three things in order: scaling switched on, a load that records the base size,
// and a resize that reaches the panel as an event. The first panel leaves scaling off and the
// second one uses it.
TEST_F(PanelTest, RescaleMovesEveryControlAndScalesThoseThatCan)
{
    const QString back = kittest::plainPicture(QSize(20, 40), QColor(40, 40, 40));
    const QString handle = kittest::plainPicture(QSize(20, 6), QColor(200, 30, 30));
    ZeGuiPanel panel(nullptr);
    // Base 100 x 50: a fader 20 x 40 at (10, 5) and a label 90 x 45 at (10, 5).
    const QString items = QStringLiteral("<item type=\"QGuiFader\" x=\"10\" y=\"5\" width=\"20\" height=\"40\"/>"
                                         "<item type=\"QGuiLabel\" x=\"10\" y=\"5\" width=\"90\" height=\"45\"/>");
    ASSERT_TRUE(panel.loadPanelFromData(layout({}, items), "B", false));
    // The controls begin at (10, 5), so the base is 90 x 45. The second panel adds a label at the
    // origin, which brings its base to 100 x 50.
    ASSERT_EQ(QSize(panel.baseWidth(), panel.baseHeight()), QSize(90, 45));
    // Off by default: a resize only fixes the size.
    panel.resize(300, 100);
    QResizeEvent off(QSize(300, 100), QSize(90, 45));
    // Qt holds back resize events for a widget that is not shown, so the event is passed in by
    // hand.
    panel.resizeEvent(&off);
    EXPECT_EQ(panel.controls()[0]->pos(), QPoint(10, 5));

    ZeGuiPanel scaled(nullptr);
    scaled.setScalingEnabled(true);
    const QString items2 = QStringLiteral("<item type=\"QGuiFader\" x=\"10\" y=\"5\" width=\"20\" height=\"40\"/>"
                                          "<item type=\"QGuiLabel\" x=\"10\" y=\"5\" width=\"90\" height=\"45\"/>"
                                          "<item type=\"QGuiLabel\" x=\"0\" y=\"0\" width=\"10\" height=\"5\"/>");
    ASSERT_TRUE(scaled.loadPanelFromData(layout({}, items2), "B", false));
    ASSERT_EQ(QSize(scaled.baseWidth(), scaled.baseHeight()), QSize(100, 50));
    // A load fixes the panel's size, so both limits have to be opened before resize() can have an
    // effect.
    scaled.setMinimumSize(0, 0);
    scaled.setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    scaled.resize(300, 100);
    // Showing the panel delivers the held back resize event, and that is when the scaling happens.
    scaled.show();
    // The smaller ratio is used, so that everything fits: 300 / 100 is 3 and 100 / 50 is 2, giving
    // 2.
    EXPECT_DOUBLE_EQ(scaled.scale(), 2.0);
    const QList<QWidget *> c = scaled.controls();
    // Position and size are both doubled: 20 x 40 at (10, 5) becomes 40 x 80 at (20, 10).
    EXPECT_EQ(c[0]->geometry(), QRect(20, 10, 40, 80));
    // The label moves with the others but keeps its 90 x 45, because labels are not among the
    // controls that can scale.
    EXPECT_EQ(c[1]->geometry(), QRect(20, 10, 90, 45));
    EXPECT_EQ(scaled.size(), QSize(300, 100));
    // Once per load: a second resize only fixes the new size.
    scaled.setMinimumSize(0, 0);
    scaled.setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    scaled.resize(500, 500);
    // Lets any queued resize work run before the geometry is compared, so that a late second
    // scaling would be caught.
    QCoreApplication::processEvents();
    EXPECT_EQ(c[0]->geometry(), QRect(20, 10, 40, 80));
    EXPECT_EQ(scaled.size(), QSize(500, 500));
    (void)back;
    (void)handle;
}

// Follows the meter items from the layout to the handler and back: how many values they ask for,
// who owns a value the handler does not have, and which of them count towards the panel's size.
TEST_F(PanelTest, MeterItems)
{
    TestHandler handler({QStringLiteral("level"), QStringLiteral("fade")});
    ZeGuiPanel panel(&handler);
    const QString items = QStringLiteral(
        "<item type=\"QGuiFaderMeter\" value=\"fade\"/>"
        "<item type=\"QGuiFaderMeter\" value=\"fade\" numMeterValues=\"100000\" numMeterSegments=\"0\"/>"
        "<item type=\"QGuiFaderMeter\" value=\"missing\"/>"
        "<item type=\"QColorMeter\" value=\"level\" mouseEnabled=\"1\" width=\"30\" height=\"8\"/>"
        "<item type=\"QGuiVuMeter\" value=\"level\"/>");
    ASSERT_TRUE(panel.loadPanelFromData(layout({}, items), "B", false));
    // Each fader meter asks the handler for a list of values. The count is 1 unless the item says
    // otherwise, and 100000 is cut to 64.
    EXPECT_EQ(handler.listCounts, QList<int>({1, 64, 1}));
    const QList<QWidget *> c = panel.controls();
    ASSERT_EQ(c.size(), 5);
    // The value made for want of the handler's belongs to its control.
    const auto own = c[2]->findChildren<QGuiValue *>(QString(), Qt::FindDirectChildrenOnly);
    EXPECT_EQ(own.size(), 1);
    auto *colour = qobject_cast<QColorMeter *>(c[3]);
    EXPECT_FALSE(colour->isMouseEnabled());
    EXPECT_EQ(colour->size(), QSize(30, 8));
    EXPECT_EQ(boundOf(c[4]), handler.value(QStringLiteral("level")));

    EXPECT_EQ(ZeGpiZeFaderMeter::scaleTypeOf(QStringLiteral("square")), 0);
    // The texts are matched literally: "suqre" gives 3 and "square" gives 0. Reader and layouts
    // have to keep the same spelling.
    EXPECT_EQ(ZeGpiZeFaderMeter::scaleTypeOf(QStringLiteral("suqre")), 3);
    EXPECT_EQ(ZeGpiZeFaderMeter::scaleTypeOf(QStringLiteral("inverseLog")), 2);
    // The fader over a meter and the colour meter are not shown by their
    // items, so they do not size the panel; they appear with it.
    ZeGuiPanel unshown(&handler);
    ASSERT_TRUE(unshown.loadPanelFromData(
        layout({}, QStringLiteral("<item type=\"ZeFaderMeter\" faderValue=\"fade\" meterValue=\"level\" x=\"10\" "
                                  "faderHandle=\"faderhandle.png\" activeMeter=\"vuOn.png\" width2=\"16\" "
                                  "height2=\"120\"/>"
                                  "<item type=\"QColorMeter\" width=\"30\" height=\"8\"/>")),
        "B", true));
    // childrenRect() leaves out hidden children, and these two were not shown by their items when
    // the size was taken, so the panel is 0 x 0.
    EXPECT_EQ(unshown.size(), QSize(0, 0));
    ASSERT_EQ(unshown.controls().size(), 2);
    EXPECT_FALSE(unshown.controls()[0]->size().isEmpty());
    // Showing a parent also shows every child that was not hidden on purpose, which is how these
    // two become visible.
    EXPECT_TRUE(unshown.controls()[0]->isVisible());
    EXPECT_TRUE(unshown.controls()[1]->isVisible());
}

TEST_F(PanelTest, HostileLayoutsAreRefusedOrClamped)
{
    ZeGuiPanel panel(nullptr);
    // Nesting deeper than the reader walks.
    QByteArray deep = "<xml><ZeGuiPanel><object name=\"B\">";
    // A reader that calls itself for each level would run out of stack on 100000 levels, so the
    // depth has to be limited before or during the walk.
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    deep += "<item type=\"QGuiLabel\"/>";
    for (int i = 0; i < 100000; ++i)
        deep += "</a>";
    deep += "</object></ZeGuiPanel></xml>";
    EXPECT_FALSE(panel.loadPanelFromData(deep, "B", false));

    // A document type with entities is not a layout.
    const QByteArray entities = "<?xml version=\"1.0\"?><!DOCTYPE xml [<!ENTITY a \"aaaaaaaaaa\">"
                                "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
                                "<xml><ZeGuiPanel><object name=\"B\"><item type=\"QGuiLabel\" text=\"&b;\"/>"
                                "</object></ZeGuiPanel></xml>";
    // The entity expands to only 10 * 10 = 100 characters, so no size limit is involved: the
    // declaration alone is the reason to refuse.
    EXPECT_FALSE(panel.loadPanelFromData(entities, "B", false));

    // More than 4 MB.
    QByteArray huge = layout({}, QStringLiteral("<item type=\"QGuiLabel\"/>"));
    // Spaces between elements change nothing in the layout, so only the length of the document can
    // cause the refusal.
    huge.insert(huge.indexOf("<object"), QByteArray(ZeGuiPanel::MaxDocumentBytes, ' '));
    EXPECT_FALSE(panel.loadPanelFromData(huge, "B", false));
    // One panel went through all three refusals, so none of them left a control behind.
    EXPECT_TRUE(panel.controls().isEmpty());

    // 100000 items: the first 4096 are built; sizes and positions clamped.
    QString many = QStringLiteral("<item type=\"QGuiLabel\" x=\"2000000000\" y=\"-7\" width=\"99999999\" "
                                  "height=\"3\" fontSize=\"2000000\"/>");
    for (int i = 1; i < 100000; ++i)
        many += QStringLiteral("<item type=\"QGuiLabel\"/>");
    // The plain items are 24 characters each, about 2.4 MB together, so the document passes the
    // size limit and it is the limit on items that is tested.
    ASSERT_TRUE(panel.loadPanelFromData(layout({}, many), "B", false));
    ASSERT_EQ(panel.controls().size(), ZeGuiPanel::MaxItemsPerBlock);
    // All four numbers are clamped separately: x and width to 4096, y to 0, while the height of 3
    // is in range and kept.
    EXPECT_EQ(panel.controls().first()->geometry(), QRect(4096, 0, 4096, 3));
    // The clamped label reaches x 8192; the others are 60 x 20 at the origin.
    EXPECT_EQ(panel.size(), QSize(8192, 20));
}

// Layouts pass the gate of every document: nothing it refuses builds a
// panel, from data or from a file, and markup hidden in UTF-7 is refused.
TEST_F(PanelTest, LayoutsTheDocumentGateRefusesBuildNothing)
{
    const QString label = QStringLiteral("<item type=\"QGuiLabel\"/>");
    const QString plain = QString::fromUtf8(layout({}, label));
    QString attributes = QStringLiteral("<item type=\"QGuiLabel\"");
    // These attributes come on top of "type", so the element has exactly one more than the limit.
    for (int i = 0; i < ZeNode::maxElementAttributes; ++i)
        attributes += QStringLiteral(" a%1=\"1\"").arg(i);
    attributes += QStringLiteral("/>");
    // Each case changes one thing about a layout that is otherwise accepted, and is then tried
    // both as data and as a file.
    const struct
    {
        const char *what;
        QString markup;
        bool inUtf7;
    } cases[] = {
        {"a layout in UTF-7", plain, true},
        {"100,000 nested elements in UTF-7", QString::fromUtf8(layout({}, label + hostiledocs::nested(100000))),
         true},
        {"an entity of 1,000 characters used 1,000 times in UTF-7",
         hostiledocs::entityDeclaration("xml", 1000)
             + QString::fromUtf8(layout({}, label + hostiledocs::entityReferences(1000))),
         true},
        {"declared ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + plain, false},
        {"an item of more attributes than a document's element may have", QString::fromUtf8(layout({}, attributes)),
         false},
    };
    ZeGuiPanel accepted(nullptr);
    // The unchanged layout loads, and so does the same one with a UTF-8 declaration. The refusals
    // below must therefore come from what each case changes.
    ASSERT_TRUE(accepted.loadPanelFromData(plain.toUtf8(), "B", false));
    ASSERT_TRUE(accepted.loadPanelFromData("<?xml version=\"1.0\" encoding=\"utf-8\"?>" + plain.toUtf8(), "B", false));
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    int files = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The markup is kept as a string and encoded here, so that the same text can be written in
        // either encoding.
        const QByteArray bytes = c.inUtf7 ? hostiledocs::utf7Document(c.markup) : c.markup.toUtf8();
        if (c.inUtf7) {
            // Checks the test's own input: if the encoding had gone wrong, the refusal would prove
            // nothing about UTF-7.
            ASSERT_TRUE(hostiledocs::isUtf7DocumentOf(bytes, c.markup));
        }
        ZeGuiPanel panel(nullptr);
        EXPECT_FALSE(panel.loadPanelFromData(bytes, "B", false));
        // The first file read stays cached: each case is the first.
        ZeGuiPanel::clearCache();
        // Every case gets a file of its own, so no load can see what an earlier case wrote.
        const QString path = folder.filePath(QStringLiteral("layout%1.xml").arg(files++));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
        // The bytes may still sit in the file's buffer, so it is closed before the panel reads it.
        file.close();
        EXPECT_FALSE(panel.loadPanel(path, "B", false));
        EXPECT_TRUE(panel.controls().isEmpty());
    }
}

// Two passes over a real layout: first cut short at many places, where nothing may build, and then
// with random bytes changed, where any result is fine as long as the panel stays within its
// limits.
TEST_F(PanelTest, TruncatedAndMutatedShippedLayoutsFailOrBuildButNeverCrash)
{
    QFile file(QStringLiteral(":/tinnitus.xml"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray original = file.readAll();
    TestHandler handler({QStringLiteral("Volume"), QStringLiteral("Frequency"), QStringLiteral("TinnitusAmountLeft")});
    const QString blocks[] = {QStringLiteral("UlmiGenerator"), QStringLiteral("UlmiToolLeft")};
    // Every cut of the document: a truncated file must not build from half a tag.
    int built = 0;
    // Cuts at every 61st byte, starting with an empty document. As 61 is odd, the cuts are even
    // and odd in turn, so cut % 2 alternates between the two blocks.
    for (int cut = 0; cut < original.size(); cut += 61) {
        ZeGuiPanel panel(&handler);
        if (panel.loadPanelFromData(original.left(cut), blocks[cut % 2], false))
            ++built;
    }
    // Every cut lacks at least the end of the root element, so the parse must fail even where the
    // block asked for is complete.
    EXPECT_EQ(built, 0);
    // Byte changes from a fixed 15-bit generator: attribute texts, tags and
    // numbers turn into anything; loads may fail or build, nothing more.
    uint32_t seed = 12345;
    auto next = [&seed] {
        // Unsigned arithmetic wraps by definition, where a signed seed would overflow. The result
        // is taken from bits 16 to 30 and so lies in 0 to 32767, never negative, which the index
        // calculations below need.
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 16) & 0x7fff);
    };
    // A braced list adds no terminator, so sizeof counts exactly the ten entries, including the
    // zero byte.
    const char junk[] = {'<', '>', '"', '/', '9', '-', '&', ' ', 'x', '\0'};
    for (int round = 0; round < 300; ++round) {
        QByteArray doc = original;
        // 1 to 8 changes keep most of the document intact, so many rounds get past the parser and
        // reach the code that reads attributes.
        const int changes = 1 + next() % 8;
        for (int i = 0; i < changes; ++i)
            doc[next() % doc.size()] = junk[next() % int(sizeof(junk))];
        ZeGuiPanel panel(&handler);
        // Shows the panel, so that layout and display are exercised with the odd values too.
        const bool ok = panel.loadPanelFromData(doc, blocks[round % 2], true);
        // Position and width are each clamped to MaxExtent, so no right edge can lie beyond twice
        // that, whatever numbers the changes produced.
        EXPECT_LE(panel.width(), 2 * panelattr::MaxExtent) << ok;
    }
}

} // namespace
