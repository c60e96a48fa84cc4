// Buttons: toggles, momentary and locked buttons, the three-state and flip
// buttons, the value drag between slot buttons, and the signal-only buttons.
#include <gtest/gtest.h>

#include <QAction>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>

#include <memory>

#include "controls/QGuiButtons.h"
#include "core/QGuiValue.h"
#include "core/ZeNode.h"
#include "support/KitTestSupport.h"
#include "support/hostile_documents.h"

namespace {

using kittest::frameShown;

// Drives the button widgets with synthetic mouse and drag events, then checks the bound value, the
// signal counts and the frame on screen. The picture strips have frames of known colours, so
// frameShown can tell from the painted widget which frame is up. Where a button is bound to a
// value on the stack, the value is declared first and so outlives the button. The drag tests send
// their events through deliverDrop and swap the static drag runner of QDragButton, which outlasts
// a single button and has to be set back to null before the test ends.
class ButtonTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { kittest::setUpKit(); }
    // The size is that of one frame, not of the whole strip: a button made from this picture
    // measures 72 x 24.
    static QString twoFrames() { return kittest::testStrip(2, QSize(72, 24), true); }
    static QString threeFrames() { return kittest::testStrip(3, QSize(40, 20), true); }
};

// The fourth constructor argument is false for a toggle and true for a momentary button. As a
// toggle, the button changes its value on the press, and the release adds nothing.
TEST_F(ButtonTest, ToggleFollowsLeftClicksAndShowsItsFrame)
{
    QGuiValue v(1);
    QGuiOnOffButton b(nullptr, &v, twoFrames(), false, true);
    EXPECT_EQ(b.size(), QSize(72, 24));
    QSignalSpy pressed(&b, &QGuiOnOffButton::buttonPressed);
    EXPECT_EQ(frameShown(&b), 0);
    kittest::press(&b, QPoint(5, 5));
    kittest::release(&b, QPoint(5, 5));
    EXPECT_DOUBLE_EQ(v.value(), 1.0);
    EXPECT_EQ(frameShown(&b), 1);
    kittest::press(&b, QPoint(5, 5));
    kittest::release(&b, QPoint(5, 5));
    EXPECT_DOUBLE_EQ(v.value(), 0.0);
    // A value between the two states counts as on, so the press from 0.7 gives 0 and not 1.
    v.setValue(0.7);
    kittest::press(&b, QPoint(5, 5));
    EXPECT_DOUBLE_EQ(v.value(), 0.0);
    // A right click reports the press and leaves the value.
    kittest::press(&b, QPoint(5, 5), Qt::NoModifier, Qt::RightButton);
    EXPECT_DOUBLE_EQ(v.value(), 0.0);
    // Three left presses and the right one make four.
    EXPECT_EQ(pressed.count(), 4);
}

// The last constructor argument has to agree with the layout of the strip: both are false here for
// frames side by side, and both are true for the strips of the fixture.
TEST_F(ButtonTest, SideBySideFramesAndDisabledLook)
{
    QGuiValue v(1);
    QGuiOnOffButton b(nullptr, &v, kittest::testStrip(2, QSize(30, 20), false), false, false);
    EXPECT_EQ(b.size(), QSize(30, 20));
    v.setValue(1.0);
    EXPECT_EQ(frameShown(&b), 1);
    // The value switches the button off, and it paints at half opacity.
    v.setEnabled(false);
    EXPECT_FALSE(b.isEnabled());
    // Half opacity over the window background: no longer the frame's own colour.
    const QColor c = kittest::grabImage(&b).pixelColor(10, 10);
    // -1 means that the pixel has the colour of none of the frames.
    EXPECT_EQ(kittest::frameOfColour(c), -1);
    // At half opacity the pixel is the mean of frame 1 and the window background. The tolerance of
    // 2 leaves room for rounding in the blend.
    EXPECT_NEAR(c.blue(), (kittest::frameColour(1).blue() + b.palette().window().color().blue()) / 2.0, 2.0);
}

// A momentary button holds its value at 1 only while it is pressed. The lock is then tested from
// both sides: set on the value, and set on the button itself.
TEST_F(ButtonTest, MomentaryAndLocked)
{
    QGuiValue v(1);
    QGuiOnOffButton b(nullptr, &v, twoFrames(), true, true);
    QSignalSpy released(&b, &QGuiOnOffButton::buttonReleased);
    kittest::press(&b, QPoint(5, 5));
    EXPECT_DOUBLE_EQ(v.value(), 1.0);
    kittest::release(&b, QPoint(5, 5));
    EXPECT_DOUBLE_EQ(v.value(), 0.0);
    EXPECT_EQ(released.count(), 1);

    // This spy starts after the first click, so its count must stay at 0, while the released spy
    // already stands at 1.
    QSignalSpy pressed(&b, &QGuiOnOffButton::buttonPressed);
    v.setLocked(true); // the value's lock reaches the button
    EXPECT_TRUE(b.isLocked());
    // The value is unlocked again so that the clicks below meet only the button's own lock.
    v.setLocked(false);
    b.setLocked(true);
    kittest::press(&b, QPoint(5, 5));
    kittest::release(&b, QPoint(5, 5));
    EXPECT_DOUBLE_EQ(v.value(), 0.0);
    EXPECT_EQ(pressed.count(), 0);
    EXPECT_EQ(released.count(), 1);
}

// Scale factors apply to the original picture and do not add up: 72 x 24 becomes 36 x 48, and
// factors of 1 bring back 72 x 24. If the second call worked on the current size, it would stay at
// 36 x 48.
TEST_F(ButtonTest, UnboundButtonScalesFromItsUnscaledPicture)
{
    QGuiOnOffButton b(nullptr, twoFrames(), false, true);
    b.scaleControl(0.5, 2.0);
    EXPECT_EQ(b.size(), QSize(36, 48));
    b.scaleControl(1.0, 1.0);
    EXPECT_EQ(b.size(), QSize(72, 24));
    // Without a picture the button has no area. The press and the grab have no expectation of
    // their own; they only have to return.
    QGuiOnOffButton none(nullptr, QString(), false, true);
    EXPECT_EQ(none.size(), QSize(0, 0));
    kittest::press(&none, QPoint(0, 0));
    none.grab();
}

// The value picks the frame directly. A press swaps 1 and 2, but 0 is a state that the user can't
// leave by clicking: only the program sets it to 1.
TEST_F(ButtonTest, DisabledOffOnCyclesAndIgnoresClicksAtZero)
{
    QGuiValue v(1);
    QGuiDisabledOffOnButton b(nullptr, threeFrames());
    b.setModel(&v);
    EXPECT_EQ(b.size(), QSize(40, 20));
    EXPECT_EQ(frameShown(&b), 0);
    kittest::press(&b, QPoint(5, 5));
    EXPECT_DOUBLE_EQ(v.value(), 0.0);
    v.setValue(1.0);
    EXPECT_EQ(frameShown(&b), 1);
    kittest::press(&b, QPoint(5, 5));
    EXPECT_DOUBLE_EQ(v.value(), 2.0);
    EXPECT_EQ(frameShown(&b), 2);
    kittest::press(&b, QPoint(5, 5));
    EXPECT_DOUBLE_EQ(v.value(), 1.0);
    // Out-of-range values stay inside the picture; disabled paints the same.
    v.setValue(7.0);
    // 7 is drawn as the last frame, index 2, since the strip has nothing beyond it.
    EXPECT_EQ(frameShown(&b), 2);
    b.setEnabled(false);
    EXPECT_EQ(frameShown(&b), 2);
}

// Value 1 is the resting state and 2 the triggered one. The press only changes the frame; the
// release decides, by where the pointer is, whether the value goes to 2.
TEST_F(ButtonTest, FlipButtonTriggersOnlyWhenReleasedOverIt)
{
    QGuiValue v(1);
    v.setValue(1.0);
    QFlipButton b(nullptr, threeFrames(), false);
    b.setModel(&v);
    EXPECT_EQ(frameShown(&b), 1);
    kittest::press(&b, QPoint(10, 10));
    EXPECT_EQ(frameShown(&b), 2);
    kittest::release(&b, QPoint(10, 10));
    EXPECT_DOUBLE_EQ(v.value(), 2.0);

    v.setValue(1.0);
    kittest::press(&b, QPoint(10, 10));
    // (100, 100) lies outside the 40 x 20 button, so this release cancels the press and the
    // resting frame returns.
    kittest::move(&b, QPoint(100, 100));
    kittest::release(&b, QPoint(100, 100));
    EXPECT_DOUBLE_EQ(v.value(), 1.0);
    EXPECT_EQ(frameShown(&b), 1);

    // Leaving and coming back before the release still triggers.
    kittest::press(&b, QPoint(10, 10));
    kittest::move(&b, QPoint(100, 100));
    kittest::move(&b, QPoint(10, 10));
    kittest::release(&b, QPoint(10, 10));
    EXPECT_DOUBLE_EQ(v.value(), 2.0);

    // Inactive at 0: nothing happens and the first frame shows.
    v.setValue(0.0);
    kittest::press(&b, QPoint(10, 10));
    kittest::release(&b, QPoint(10, 10));
    EXPECT_DOUBLE_EQ(v.value(), 0.0);
    EXPECT_EQ(frameShown(&b), 0);
}

// Delivers a drag straight to the widget under test, as the window system would.
bool deliverDrop(QWidget *target, QMimeData *data, QObject *dragSource = nullptr)
{
    Q_UNUSED(dragSource);
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    // A target that refuses the enter event gets no drop, as in a real drag. A false result can
    // therefore come from either step.
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    // sendEvent delivers at once, so the event can live on the stack and its accepted flag can be
    // read right after the call.
    QCoreApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

TEST_F(ButtonTest, DragFromOneSlotOntoAnotherCarriesTheDocument)
{
    QGuiValue from(1), to(2);
    QDomDocument doc;
    QDomElement root = doc.createElement(QStringLiteral("slot"));
    root.setAttribute(QStringLiteral("name"), QStringLiteral("lead"));
    doc.appendChild(root);
    // dragDocument gives access to the value's own document, so this assignment sets what the
    // source button will send.
    from.dragDocument() = doc;
    QDragButton source(nullptr, threeFrames(), &from);
    QDragButton target(nullptr, threeFrames(), &to);
    EXPECT_EQ(source.size(), QSize(40, 20));
    EXPECT_EQ(frameShown(&source), 1);

    // Each variable starts with a result that the checks below reject, so the test fails if the
    // runner is never called.
    int sourceFrameDuringDrag = -1;
    bool selfAccepted = true, targetAccepted = false;
    // The runner takes the place of the system drag, which would wait for a real pointer. It runs
    // inside the move that leaves the button, so both drops are finished before that move returns.
    QDragButton::setDragRunner([&](QDragButton *s, QMimeData *data) {
        sourceFrameDuringDrag = frameShown(s);
        EXPECT_EQ(data->text(), QStringLiteral("x-slot"));
        selfAccepted = deliverDrop(s, data);
        targetAccepted = deliverDrop(&target, data);
    });
    kittest::press(&source, QPoint(5, 5));
    kittest::move(&source, QPoint(5, 5));
    kittest::move(&source, QPoint(200, 5)); // leaves the button: the drag starts
    // The runner holds references to locals of this test and must not stay installed after they
    // are gone.
    QDragButton::setDragRunner(nullptr);

    EXPECT_EQ(sourceFrameDuringDrag, 0);
    // A button refuses its own data, so letting go over the source changes nothing.
    EXPECT_FALSE(selfAccepted);
    EXPECT_TRUE(targetAccepted);
    // The values tell the two ends apart afterwards: 1 marks the source of a drag and 2 the target
    // of a drop.
    EXPECT_DOUBLE_EQ(from.value(), 1.0);
    EXPECT_DOUBLE_EQ(to.value(), 2.0);
    EXPECT_EQ(to.droppedDocument().documentElement().attribute(QStringLiteral("name")), QStringLiteral("lead"));
    // The source showed frame 0 during the drag. Both buttons are back at the normal frame 1 once
    // it is over.
    EXPECT_EQ(frameShown(&source), 1);
    EXPECT_EQ(frameShown(&target), 1);
}

// The refused drops come first, while the value is still 0. That way the 2 after the broken
// document can only come from that accepted drop.
TEST_F(ButtonTest, DropsOfOtherKindsOversizedOrBrokenData)
{
    QGuiValue to(2);
    QDragButton target(nullptr, threeFrames(), &to);

    QMimeData other;
    other.setText(QStringLiteral("plain"));
    // The text of the mime data names its kind, and any text but x-slot is turned away here at the
    // enter event.
    EXPECT_FALSE(deliverDrop(&target, &other));

    // A drag hovering shows the third frame; leaving restores the normal one.
    QMimeData hover;
    hover.setText(QStringLiteral("x-slot"));
    // The enter event is sent by hand because deliverDrop would go straight on to the drop, and
    // the hover frame could not be seen.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &hover, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&target, &enter);
    EXPECT_EQ(frameShown(&target), 2);
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(&target, &leave);
    EXPECT_EQ(frameShown(&target), 1);

    QMimeData huge;
    huge.setText(QStringLiteral("x-slot"));
    // One byte above the limit is enough for a refusal, and the value stays at 0.
    huge.setData(QStringLiteral("x-slot"), QByteArray(QDragButton::MaxDropBytes + 1, 'a'));
    EXPECT_FALSE(deliverDrop(&target, &huge));
    EXPECT_DOUBLE_EQ(to.value(), 0.0);

    QMimeData broken;
    broken.setText(QStringLiteral("x-slot"));
    broken.setData(QStringLiteral("x-slot"), QByteArray("<slot><unclosed"));
    // Data of the right kind and size is accepted even if it can't be parsed: the value goes to 2,
    // but the document attached is empty.
    EXPECT_TRUE(deliverDrop(&target, &broken));
    EXPECT_DOUBLE_EQ(to.value(), 2.0);
    EXPECT_TRUE(to.droppedDocument().documentElement().isNull());

    // Without a value (or once it is deleted) drops are ignored.
    auto *gone = new QGuiValue(3);
    QDragButton orphan(nullptr, threeFrames(), gone);
    // The button outlives its value here and has to notice the deletion, after which value()
    // returns null.
    delete gone;
    EXPECT_EQ(orphan.value(), nullptr);
    // The bound button accepted this same data a moment ago, so the refusal comes from the missing
    // value alone.
    EXPECT_FALSE(deliverDrop(&orphan, &broken));
    // With an empty runner, no system drag can start and block the test if the move below gets
    // that far.
    QDragButton::setDragRunner([](QDragButton *, QMimeData *) {});
    kittest::press(&orphan, QPoint(5, 5));
    kittest::move(&orphan, QPoint(300, 5));
    QDragButton::setDragRunner(nullptr);
    EXPECT_EQ(orphan.state(), 1);
}

// Builds a chain of elements, each inside the one before: nested(2) gives
// <slot><slot></slot></slot>.
QByteArray nested(int depth, const QByteArray &tag = "slot")
{
    return ("<" + tag + ">").repeated(depth) + ("</" + tag + ">").repeated(depth);
}

// Hostile payloads are read under the node documents' limits: each is
// accepted as a drop but attaches an empty document, without a crash or a
// large allocation.
TEST_F(ButtonTest, HostileDropsAttachAnEmptyDocument)
{
    // Each entity repeats the one before ten times: a has 10 characters, b 100 and c 1000. c is
    // used both in an attribute and in the text, so both places are covered.
    const QByteArray laughs = "<?xml version=\"1.0\"?><!DOCTYPE slot [<!ENTITY a \"aaaaaaaaaa\">"
                              "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]>"
                              "<slot name=\"&c;\">&c;</slot>";
    const struct
    {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"100000 nested elements", nested(100000, "a")},
        {"one level deeper than documents may be", nested(ZeNode::maxDocumentDepth + 1)},
        {"entity expansion", laughs},
        {"internal DTD", "<!DOCTYPE slot [<!ELEMENT slot ANY>]><slot name=\"lead\"/>"},
        {"external entity", "<!DOCTYPE slot [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><slot>&x;</slot>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new value for each case starts at 0, so the 2 below can't be left over from the case
        // before.
        QGuiValue to(2);
        QDragButton target(nullptr, threeFrames(), &to);
        QMimeData data;
        data.setText(QStringLiteral("x-slot"));
        data.setData(QStringLiteral("x-slot"), c.bytes);
        EXPECT_TRUE(deliverDrop(&target, &data));
        EXPECT_DOUBLE_EQ(to.value(), 2.0);
        EXPECT_TRUE(to.droppedDocument().documentElement().isNull());
    }

    // As deep as documents may be still arrives.
    QGuiValue to(2);
    QDragButton target(nullptr, threeFrames(), &to);
    QMimeData deep;
    deep.setText(QStringLiteral("x-slot"));
    // Together with the case one level deeper, this pins the limit from both sides:
    // maxDocumentDepth itself passes and one more does not.
    deep.setData(QStringLiteral("x-slot"), nested(ZeNode::maxDocumentDepth));
    EXPECT_TRUE(deliverDrop(&target, &deep));
    EXPECT_EQ(to.droppedDocument().documentElement().tagName(), QStringLiteral("slot"));
}

// Markup hidden from the gate in UTF-7, under the drop size limit (the
// nesting crashed the program, the entities took seconds and gigabytes):
// each drop attaches an empty document.
TEST_F(ButtonTest, DropsInUtf7AttachAnEmptyDocument)
{
    const struct
    {
        const char *name;
        QString markup;
    } cases[] = {
        {"30,000 nested elements", hostiledocs::nested(30000)},
        {"an entity of 1,000 characters used 1,000 times",
         hostiledocs::entityDeclaration("slot", 1000) + "<slot>" + hostiledocs::entityReferences(1000) + "</slot>"},
        {"a harmless slot document", "<slot name=\"lead\"><part/></slot>"},
    };
    // The harmless document in the list shows that the encoding alone leaves the document empty,
    // whatever the markup holds.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes = hostiledocs::utf7Document(c.markup);
        // These two checks guard the test data. Bytes that did not carry the markup would prove
        // nothing, and bytes over the limit would be refused for their size before the encoding
        // mattered.
        ASSERT_TRUE(hostiledocs::isUtf7DocumentOf(bytes, c.markup));
        ASSERT_LE(bytes.size(), QDragButton::MaxDropBytes);
        QGuiValue to(2);
        QDragButton target(nullptr, threeFrames(), &to);
        QMimeData data;
        data.setText(QStringLiteral("x-slot"));
        data.setData(QStringLiteral("x-slot"), bytes);
        EXPECT_TRUE(deliverDrop(&target, &data));
        EXPECT_DOUBLE_EQ(to.value(), 2.0);
        EXPECT_TRUE(to.droppedDocument().documentElement().isNull());
    }
    // The same document in UTF-8 arrives, read with namespaces.
    QGuiValue to(2);
    QDragButton target(nullptr, threeFrames(), &to);
    QMimeData data;
    data.setText(QStringLiteral("x-slot"));
    data.setData(QStringLiteral("x-slot"),
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:slot xmlns:s=\"urn:ulmi\" name=\"lead\"/>");
    EXPECT_TRUE(deliverDrop(&target, &data));
    const QDomElement root = to.droppedDocument().documentElement();
    // localName and namespaceURI are filled only when the parser handles namespaces. Without that,
    // the tag name would be s:slot and localName would be empty.
    EXPECT_EQ(root.localName(), QStringLiteral("slot"));
    EXPECT_EQ(root.namespaceURI(), QStringLiteral("urn:ulmi"));
    EXPECT_EQ(root.attribute("name"), QStringLiteral("lead"));
}

// Here the toggle is driven by direct calls instead of mouse events. The toggle and the momentary
// button share one value, which the toggle leaves at 0 for the other to start from.
TEST_F(ButtonTest, SignalOnlyButtons)
{
    QGuiValue v(1);
    QGuiButton toggle(nullptr, twoFrames(), false);
    toggle.setModel(&v);
    QSignalSpy pressed(&toggle, &QGuiButton::buttonPressed);
    toggle.toggleIt();
    EXPECT_DOUBLE_EQ(v.value(), 1.0);
    // For a toggle the release must not undo the press, so the value stays at 1.
    toggle.buttonReleased();
    EXPECT_DOUBLE_EQ(v.value(), 1.0);
    toggle.toggleIt();
    EXPECT_DOUBLE_EQ(v.value(), 0.0);
    EXPECT_EQ(pressed.count(), 2);

    QGuiButton momentary(nullptr, twoFrames(), true);
    momentary.setModel(&v);
    kittest::press(&momentary, QPoint(5, 5));
    EXPECT_DOUBLE_EQ(v.value(), 1.0);
    kittest::release(&momentary, QPoint(5, 5));
    EXPECT_DOUBLE_EQ(v.value(), 0.0);

    QGuiValue choice(2);
    choice.setMenuItems({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
    QButtonOptionMenu menu(nullptr, twoFrames());
    menu.setModel(&choice);
    menu.clicked();
    // -1 stands for no choice: opening the menu clears the value until an entry is picked.
    EXPECT_DOUBLE_EQ(choice.value(), -1.0);
    EXPECT_TRUE(menu.isOpen());
    menu.updateMenu();
    // The three actions come from the items of the value. This is an ASSERT because at(2) below
    // needs the third one to exist.
    ASSERT_EQ(menu.menu()->actions().size(), 3);
    // The value becomes the index of the action, so C gives 2, and the menu counts as closed.
    menu.menuTriggered(menu.menu()->actions().at(2));
    EXPECT_DOUBLE_EQ(choice.value(), 2.0);
    EXPECT_FALSE(menu.isOpen());
    // A null action means that nothing was picked, which puts the value back to -1.
    menu.menuTriggered(nullptr);
    EXPECT_DOUBLE_EQ(choice.value(), -1.0);
}

} // namespace
