// The editors the lower libraries open through the kit's hooks: every
// value container's panel window, the spectrum tool's editor and the
// spectrum player's panel with its Load and Save buttons.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>

#include <functional>

#include "audio/ZeAudioChannel.h"
#include "audio/ZeNoiseGenerator.h"
#include "controls/QGuiButtons.h"
#include "controls/QGuiLabel.h"
#include "controls/QGuiMovie.h"
#include "controls/ZeControlKit.h"
#include "controls/ZeGuiPanel.h"
#include "controls/ZeGuiValueList.h"
#include "core/QGuiControl.h"
#include "spectral/ZeSpectrumFilter.h"
#include "spectral/ZeSpectrumMod.h"
#include "spectral/ZeSpectrumPitcher.h"
#include "spectral/ZeSpectrumPlayer.h"
#include "spectral/ZeSpectrumRealProcessor.h"
#include "spectral/ZeSpectrumSample.h"
#include "spectral/ZeSpectrumTool.h"
#include "spectral/ZeTransport.h"
#include "support/KitTestSupport.h"

namespace {

// Opens the panel windows of value containers and checks that their controls work on values of the
// container that opened them. The fixture installs the control kit first, since the containers
// reach their panels through its hooks. Each container is then created, opened, examined, closed
// and finally released. boundOf finds the value behind a widget: labels are asked through
// boundValue, other controls through QGuiControl, and null means that the widget has no value, as
// with a caption.
QGuiValue *boundOf(QWidget *w)
{
    if (auto *label = qobject_cast<QGuiLabel *>(w))
        return label->boundValue();
    // dynamic_cast can cross from QWidget to QGuiControl even where neither class derives from the
    // other.
    if (auto *control = dynamic_cast<QGuiControl *>(w))
        return control->model();
    return nullptr;
}

class EditorsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        kittest::setUpKit();
        installControlKit();
    }
};

// The table stores factories, not objects, so each container exists only during its own pass of
// the loop.
struct Container
{
    const char *name;
    // The container and the counted object that owns it.
    std::function<std::pair<ZeValueContainer *, ZeObject *>()> make;
};

// Wraps a creation function so that one new object comes back under both of its base types: the
// container for the editor calls, the counted object for release(). T has to derive from both. It
// is named at each call because it can't be deduced from a lambda.
template <class T>
std::function<std::pair<ZeValueContainer *, ZeObject *>()> maker(std::function<T *()> create)
{
    return [create] {
        T *node = create();
        return std::pair<ZeValueContainer *, ZeObject *>(node, node);
    };
}

TEST_F(EditorsTest, EveryValueContainerOpensAWorkingPanel)
{
    const Container containers[] = {
        {"ZeGainVu", maker<ZeGainVu>([] { return new ZeGainVu; })},
        {"ZeNoiseGenerator", maker<ZeNoiseGenerator>([] { return new ZeNoiseGenerator; })},
        {"ZeSpectrumFilter", maker<ZeSpectrumFilter>([] { return new ZeSpectrumFilter; })},
        {"ZeSpectrumMod", maker<ZeSpectrumMod>([] { return new ZeSpectrumMod; })},
        {"ZeSpectrumPitcher", maker<ZeSpectrumPitcher>([] { return new ZeSpectrumPitcher; })},
        {"ZeSpectrumRealProcessor", maker<ZeSpectrumRealProcessor>([] { return new ZeSpectrumRealProcessor; })},
        {"ZeSpectrumPlayer", maker<ZeSpectrumPlayer>([] { return new ZeSpectrumPlayer; })},
        {"ZeAudioChannel", maker<ZeAudioChannel>([] { return new ZeAudioChannel(0, nullptr); })},
        {"ZeTransport", maker<ZeTransport>([] { return new ZeTransport; })},
    };
    for (const Container &c : containers) {
        SCOPED_TRACE(c.name);
        auto [node, counted] = c.make();
        node->openEditor();
        // A QPointer turns null when its widget is destroyed, which is how the deletion is checked
        // at the end.
        QPointer<QWidget> editor = node->editor();
        ASSERT_FALSE(editor.isNull());
        EXPECT_TRUE(editor->isVisible());
        auto *panel = qobject_cast<ZeGuiPanel *>(editor.data());
        ASSERT_NE(panel, nullptr);
        ASSERT_FALSE(panel->controls().isEmpty());
        // Every bound control is bound to a value of this node (its own or
        // one of its meters).
        QList<QGuiValue *> own = node->values();
        own += node->guiValueList(QString(), 16);
        int bound = 0;
        for (QWidget *w : panel->controls()) {
            if (QGuiValue *v = boundOf(w)) {
                EXPECT_TRUE(own.contains(v)) << v->name().toStdString();
                ++bound;
            } else {
                // Only captions go without a value: a misspelt name shows here.
                EXPECT_STREQ(w->metaObject()->className(), "QGuiLabel");
            }
        }
        // A panel made only of captions would pass the loop above, so at least one control must
        // have a value.
        EXPECT_GT(bound, 0);
        node->closeEditor();
        // The window is deleted through a deferred event. No event loop runs here, so the event is
        // delivered by hand, and the controls are gone before release() drops the container with
        // its values.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(editor.isNull());
        counted->release();
    }
}

// The two extra buttons are recognised by their positions alone. Moving them in the panel means
// changing the points here too.
TEST_F(EditorsTest, SpectrumPlayerPanelGetsLoadAndSaveButtonsAndFitsThem)
{
    auto *player = new ZeSpectrumPlayer;
    player->openEditor();
    QWidget *window = player->editor();
    ASSERT_NE(window, nullptr);
    QList<QGuiOnOffButton *> round;
    for (QGuiOnOffButton *b : window->findChildren<QGuiOnOffButton *>()) {
        if (b->pos() == QPoint(10, 10) || b->pos() == QPoint(10, 200))
            round << b;
    }
    ASSERT_EQ(round.size(), 2);
    // The index follows the order in which findChildren returns the buttons, so the load button
    // has to come before the save button among the children.
    EXPECT_EQ(static_cast<QGuiControl *>(round[0])->model(), player->loadValue());
    EXPECT_EQ(static_cast<QGuiControl *>(round[1])->model(), player->saveValue());
    // The window holds all its children with 21 pixels to spare.
    const QRect bounds = window->childrenRect();
    // QRect::right() is the last pixel inside the rectangle, hence the + 1. With children ending
    // at pixel 199, the window is 199 + 1 + 21 = 221 wide.
    EXPECT_EQ(window->size(), QSize(bounds.right() + 1 + 21, bounds.bottom() + 1 + 21));
    player->closeEditor();
    player->release();
}

} // namespace
