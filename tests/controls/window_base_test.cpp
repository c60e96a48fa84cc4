// The main-window base: what its construction sets up and its destruction
// takes down, and the application-wide key hook of the key views.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>

#include <memory>

#include "controls/ZeGenericPlugView.h"
#include "controls/ZeGuiKit.h"
#include "controls/ZeGuiPanel.h"
#include "controls/ZeKeyView.h"
#include "core/ZeNode.h"
#include "audio/support/FakeAudioSystem.h"
#include "core/ZeObject.h"
#include "support/KitTestSupport.h"

namespace {

// Counts the keys that reach it by any path.
class KeyCountingEdit : public QLineEdit
{
public:
    using QLineEdit::QLineEdit;
    // Both lists are filled before the base class handles the event, so keys that a line edit
    // ignores, such as Escape, are recorded too.
    QList<int> pressed;
    QList<int> released;

protected:
    void keyPressEvent(QKeyEvent *e) override
    {
        pressed << e->key();
        QLineEdit::keyPressEvent(e);
    }
    void keyReleaseEvent(QKeyEvent *e) override
    {
        released << e->key();
        QLineEdit::keyReleaseEvent(e);
    }
};

// The window base with its key decisions opened to the test: the flags set how it answers the
// hook, and seen logs what the hook offered it.
class TestWindow : public ZeGenericPlugView
{
public:
    using ZeGenericPlugView::ZeGenericPlugView;
    bool wantKeys = false;
    bool swallowEscape = false;
    int inits = 0;
    struct Seen
    {
        QEvent::Type type;
        int key;
        QString text;
        Qt::KeyboardModifiers mods;
    };
    QList<Seen> seen;

    bool wantsKeys() override { return wantKeys; }
    bool deliverKey(QKeyEvent *e) override
    {
        // Logged before the decision, so a swallowed key still appears in seen.
        seen.append({e->type(), e->key(), e->text(), e->modifiers()});
        // Returning true without calling the base keeps the key from the focus widget; for other
        // keys the base does the redelivery.
        if (swallowEscape && e->key() == Qt::Key_Escape)
            return true;
        return ZeGenericPlugView::deliverKey(e);
    }
    void onInit(int) override { ++inits; }
};

// Gives each test a shown, active window with a line edit in focus, so a key can be followed from
// the window through the hook to the edit.
class WindowBaseTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { kittest::setUpKit(); }

    void SetUp() override
    {
        // The window takes a reference to the owner, so the owner is created first and released
        // last.
        owner = std::make_unique<ZeObject>(QStringLiteral("Owner"), nullptr);
        window = std::make_unique<TestWindow>(owner.get());
        edit = new KeyCountingEdit(window.get());
        window->setCentralWidget(edit);
        window->show();
        window->activateWindow();
        // Qt reports a focus widget only in an active window, so the focus check below depends on
        // this wait.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        edit->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), edit);
    }
    void TearDown() override
    {
        window.reset();
        owner.reset();
    }
    void key(int k, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        // The key goes to the native window and not to the edit, so Qt finds the focus widget
        // itself, as with real typing. One click sends a press and a release.
        QTest::keyClick(window->windowHandle(), Qt::Key(k), mods);
    }

    std::unique_ptr<ZeObject> owner;
    std::unique_ptr<TestWindow> window;
    // Owned by the window as its central widget; the pointer dangles once a test resets the
    // window.
    KeyCountingEdit *edit = nullptr;
};

TEST_F(WindowBaseTest, ConstructionPutsTheKitIntoItsKnownState)
{
    EXPECT_EQ(defaultLabelShadowColor(), QColor(QStringLiteral("#f0f0f0")));
    EXPECT_EQ(defaultLabelTextColor(), QColor(QStringLiteral("#204080")));
    EXPECT_EQ(menuArrowPicture(), QStringLiteral(":/menuarrow.png"));
    EXPECT_TRUE(ZeKeyView::isKeyHookInstalled());
    EXPECT_EQ(ZeKeyView::registeredKeyViews(), QList<ZeKeyView *>({window.get()}));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("App"));
    EXPECT_EQ(ZeNode::nodeTagName(), QStringLiteral("ZeGenericPlugNode"));
    EXPECT_TRUE(ZeNode::useClassNameAsTag());
    EXPECT_EQ(window->size(), QSize(1600, 800));
    EXPECT_EQ(ZeGenericPlugView::mainWindow(), window.get());
    EXPECT_EQ(window->typeName(), QStringLiteral("ZeGenericPlugView"));
    // One reference from the owner's creation and one held by the window.
    EXPECT_EQ(owner->referenceCount(), 2);

    EXPECT_EQ(window->systemFolderPath(QStringLiteral("Skin")), QStringLiteral(":/skin1.xml"));
    EXPECT_EQ(window->systemFolderPath(QStringLiteral("Image")), QStringLiteral(":/images"));
    EXPECT_EQ(window->systemFolderPath(QStringLiteral("Style")), QStringLiteral(":/stylesheet.txt"));
    // Folder names are case sensitive: "Style" has a path, while "style" gives an empty string.
    EXPECT_EQ(window->systemFolderPath(QStringLiteral("style")), QString());

    // The plug-in interface's resize fixes the size.
    window->resize(1000, 500);
    EXPECT_EQ(window->minimumSize(), QSize(1000, 500));
    EXPECT_EQ(window->maximumSize(), QSize(1000, 500));

    window->initOnce();
    window->initOnce();
    EXPECT_EQ(window->inits, 1);
    EXPECT_TRUE(window->isInitialised());
}

TEST_F(WindowBaseTest, DestructionTakesTheHookTheCacheAndThePointerDown)
{
    // Loading a panel fills the shared file cache, so the window's destruction has something to
    // clear. The panel has no parent and outlives the window.
    ZeGuiPanel panel(nullptr);
    ASSERT_TRUE(panel.loadPanel(QStringLiteral(":/skin1.xml"), QStringLiteral("ZeAudioFilePlayer"), false));
    EXPECT_EQ(ZeGuiPanel::cachedFileName(), QStringLiteral(":/skin1.xml"));
    // Destroyed early so the test can look at what is left; the reset in TearDown then does
    // nothing.
    window.reset();
    EXPECT_FALSE(ZeKeyView::isKeyHookInstalled());
    EXPECT_TRUE(ZeKeyView::registeredKeyViews().isEmpty());
    EXPECT_EQ(ZeGenericPlugView::mainWindow(), nullptr);
    EXPECT_TRUE(ZeGuiPanel::cachedFileName().isEmpty());
    EXPECT_EQ(owner->referenceCount(), 1);
}

TEST_F(WindowBaseTest, AViewThatDoesNotWantKeysLetsThemThroughOnce)
{
    key(Qt::Key_A);
    key(Qt::Key_Escape);
    // When wantsKeys says no, deliverKey is not called at all, and the edit gets both keys on the
    // normal path.
    EXPECT_TRUE(window->seen.isEmpty());
    EXPECT_EQ(edit->pressed, QList<int>({Qt::Key_A, Qt::Key_Escape}));
    EXPECT_EQ(edit->text(), QStringLiteral("a"));
}

TEST_F(WindowBaseTest, AViewThatWantsKeysSwallowsEscapeAndRedeliversTheRestOnce)
{
    window->wantKeys = true;
    window->swallowEscape = true;
    key(Qt::Key_Escape);
    // Escape reached the hook first and was swallowed there, so the edit saw nothing.
    EXPECT_TRUE(edit->pressed.isEmpty());
    key(Qt::Key_A);
    // The view re-delivered the key to the focus widget, which took it: it
    // does not arrive a second time on the normal path.
    EXPECT_EQ(edit->pressed, QList<int>({Qt::Key_A}));
    EXPECT_EQ(edit->text(), QStringLiteral("a"));
    // Press and release of each key, each offered once.
    ASSERT_EQ(window->seen.size(), 4);
    // The order is Escape press, Escape release, A press, A release, so index 2 is the press of A.
    EXPECT_EQ(window->seen[0].type, QEvent::KeyPress);
    EXPECT_EQ(window->seen[1].type, QEvent::KeyRelease);
    EXPECT_EQ(window->seen[2].key, int(Qt::Key_A));
}

TEST_F(WindowBaseTest, KeypadKeysAreMappedAsTheViewsExpect)
{
    window->wantKeys = true;
    struct Case
    {
        int key;
        Qt::KeyboardModifiers mods;
        int seenKey;
        const char *text;
        Qt::KeyboardModifiers seenMods;
    };
    // The keypad's decimal point arrives as a comma, while the period on the main keys stays a
    // period. The keypad flag is dropped in each keypad case, but Shift and Control are kept.
    const Case cases[] = {
        {Qt::Key_Period, Qt::KeypadModifier, Qt::Key_Comma, ",", Qt::NoModifier},
        {Qt::Key_Enter, Qt::KeypadModifier, Qt::Key_Enter, "", Qt::NoModifier},
        {Qt::Key_Return, Qt::NoModifier, Qt::Key_Return, "", Qt::NoModifier},
        {Qt::Key_5, Qt::KeypadModifier, Qt::Key_5, "5", Qt::NoModifier},
        {Qt::Key_Period, Qt::NoModifier, Qt::Key_Period, ".", Qt::NoModifier},
        {Qt::Key_F5, Qt::ShiftModifier | Qt::ControlModifier, Qt::Key_F5, "",
         Qt::ShiftModifier | Qt::ControlModifier},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        // Drops the previous case's entries, releases included, so the search below starts with
        // this case's own events.
        window->seen.clear();
        key(c.key, c.mods);
        // Modifier keys come as keys of their own first.
        int at = 0;
        // For Shift+Control+F5 this skips two presses and stops at index 2; the other cases stop
        // at 0.
        while (at < window->seen.size()
               && (window->seen[at].key == Qt::Key_Shift || window->seen[at].key == Qt::Key_Control))
            ++at;
        ASSERT_LT(at, window->seen.size());
        EXPECT_EQ(window->seen[at].type, QEvent::KeyPress);
        EXPECT_EQ(window->seen[at].key, c.seenKey);
        EXPECT_EQ(window->seen[at].mods, c.seenMods);
        // An empty text means the case makes no claim about it, so Enter, Return and F5 go
        // unchecked here.
        if (c.text[0]) {
            EXPECT_EQ(window->seen[at].text, QLatin1String(c.text));
        }
    }
}

TEST(KeyViewTest, TheHookGoesWithTheLastViewAndADestroyedViewLeavesTheList)
{
    {
        auto first = std::make_unique<ZeKeyView>();
        auto second = std::make_unique<ZeKeyView>();
        first->installKeyHook();
        second->installKeyHook();
        EXPECT_TRUE(ZeKeyView::isKeyHookInstalled());
        // Unregisters the first view while its object lives on; the second view alone now keeps
        // the hook in place.
        first->removeKeyHook();
        EXPECT_FALSE(first->isRegistered());
        EXPECT_EQ(ZeKeyView::registeredKeyViews(), QList<ZeKeyView *>({second.get()}));
        // The hook stays until a view is destroyed with no view left.
        second.reset();
        EXPECT_TRUE(ZeKeyView::registeredKeyViews().isEmpty());
        EXPECT_FALSE(ZeKeyView::isKeyHookInstalled());
    }
    // The first view is destroyed at the end of the block, after it has left the list, and that
    // must not bring the hook back.
    EXPECT_FALSE(ZeKeyView::isKeyHookInstalled());
}

// Records, for an event posted before the window goes, how deep the audio
// system's suspend bracket was when the event ran.
class BracketProbe : public QObject
{
public:
    explicit BracketProbe(ZeAudioSys *sys) : m_sys(sys) {}
    // Stays -1 if the event never runs, which tells a lost event from one that ran at depth 0.
    int depthSeen = -1;
    bool windowStillPublished = false;

protected:
    void customEvent(QEvent *) override
    {
        // Both readings are taken when the event is handled, since they are back to their resting
        // state once the window is gone.
        depthSeen = m_sys->changeDepth();
        windowStillPublished = ZeGenericPlugView::mainWindow() != nullptr;
    }

private:
    ZeAudioSys *m_sys;
};

TEST(WindowBaseShutDown, PendingEventsRunInsideTheSuspendBracket)
{
    kittest::setUpKit();
    // Declared before the window and the probe, so the audio system is destroyed after both of
    // them.
    FakeAudioSystem audio(configureWorkingFake);
    ASSERT_NE(audio.sys, nullptr);
    const int depthBefore = audio.sys->changeDepth();
    auto owner = std::make_unique<ZeObject>(QStringLiteral("Owner"), nullptr);
    auto window = std::make_unique<TestWindow>(owner.get());
    BracketProbe probe(audio.sys);
    // Posting only queues the event, and the queue takes ownership of it. Nothing in this test
    // runs an event loop, so it waits for the window's destruction to process it.
    QCoreApplication::postEvent(&probe, new QEvent(QEvent::User));
    window.reset();
    // Exactly one suspend level is open while the event runs, and the window is still published as
    // the main window. Clearing that pointer before the pending events are handled would break the
    // next check.
    EXPECT_EQ(probe.depthSeen, depthBefore + 1);
    EXPECT_TRUE(probe.windowStillPublished);
    EXPECT_EQ(ZeGenericPlugView::mainWindow(), nullptr);
    // The bracket is balanced: the depth returns to its starting value, which need not be 0.
    EXPECT_EQ(audio.sys->changeDepth(), depthBefore);
}

} // namespace
