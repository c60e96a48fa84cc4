// Movie control: the frame shown for a value, the mouse mapping in both axes
// and directions, fixed values, steps, reset, read-only and the square law.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <limits>
#include <memory>

#include "controls/QGuiMovie.h"
#include "core/QGuiValue.h"
#include "support/KitTestSupport.h"

namespace {

using kittest::frameShown;

// Shares the slider most tests use. Its strip is stacked downwards while the mouse works sideways,
// which shows that the two directions are set independently.
class MovieTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { kittest::setUpKit(); }

    // 33 stacked frames of 200 x 23, like the program's sliders.
    std::unique_ptr<QGuiMovie> slider(QGuiValue *v, bool mouseOpposite = false)
    {
        auto m = std::make_unique<QGuiMovie>(nullptr, kittest::testStrip(33, QSize(200, 23), true), 33, false,
                                             mouseOpposite);
        // Without this call the mouse would map along the height, as the vertical movie further
        // down does.
        m->setMouseHorizontal(true);
        m->setModel(v);
        return m;
    }
};

TEST_F(MovieTest, SizeIsOneFrameAndValuesPickFrames)
{
    QGuiValue v(1);
    auto m = slider(&v);
    EXPECT_EQ(m->size(), QSize(200, 23));
    // The last frame stands for 1.0, so the frame is the value times 32: 0.5 gives 16. Values
    // outside 0 to 1 are clamped first, so 1.7 shows frame 32.
    const struct { double value; int frame; } cases[] = {
        {0.0, 0}, {0.5, 16}, {1.0, 32}, {1.7, 32}, {-3.0, 0}};
    for (const auto &c : cases) {
        v.setValue(c.value);
        EXPECT_EQ(frameShown(m.get()), c.frame) << c.value;
    }
    // Values that are not numbers never pick a frame outside the strip.
    EXPECT_EQ(m->frameForValue(std::numeric_limits<double>::quiet_NaN()), 0);
    // An infinity clamps to the end on its side, whereas NaN has no side and takes frame 0.
    EXPECT_EQ(m->frameForValue(std::numeric_limits<double>::infinity()), 32);
    EXPECT_EQ(m->frameForValue(-std::numeric_limits<double>::infinity()), 0);
}

TEST_F(MovieTest, SideBySideStripShowsItsLastFrameForOne)
{
    QGuiValue v(1);
    // This strip runs sideways, so the frame size comes from dividing the width. With 31 frames,
    // 0.5 gives 0.5 * 30 = 15.
    QGuiMovie m(nullptr, kittest::testStrip(31, QSize(20, 40), false), 31, true, false);
    m.setModel(&v);
    EXPECT_EQ(m.size(), QSize(20, 40));
    v.setValue(1.0);
    EXPECT_EQ(frameShown(&m), 30);
    v.setValue(0.5);
    EXPECT_EQ(frameShown(&m), 15);
}

TEST_F(MovieTest, MouseMapsThePositionAlongItsAxis)
{
    QGuiValue v(1);
    auto m = slider(&v);
    QSignalSpy pressed(m.get(), &QGuiMovie::buttonPressed);
    // Unlike the meters, a movie takes the value on the press itself: 50 / 200 = 0.25.
    kittest::press(m.get(), QPoint(50, 10));
    EXPECT_DOUBLE_EQ(v.value(), 0.25);
    kittest::move(m.get(), QPoint(150, 10));
    EXPECT_DOUBLE_EQ(v.value(), 0.75);
    kittest::move(m.get(), QPoint(-30, 10));
    EXPECT_DOUBLE_EQ(v.value(), 0.0);
    kittest::move(m.get(), QPoint(260, 10));
    EXPECT_DOUBLE_EQ(v.value(), 1.0);
    // One press and three moves each emit the signal, including the moves that were clamped.
    EXPECT_EQ(pressed.count(), 4);
    // A move without a button held changes nothing.
    kittest::move(m.get(), QPoint(100, 10), Qt::NoButton);
    EXPECT_DOUBLE_EQ(v.value(), 1.0);

    auto opposite = slider(&v, true);
    // The opposite direction gives 1 - 50 / 200 = 0.75.
    kittest::press(opposite.get(), QPoint(50, 10));
    EXPECT_DOUBLE_EQ(v.value(), 0.75);

    // Vertical mapping: the top is 1, the bottom 0.
    QGuiMovie vertical(nullptr, kittest::testStrip(10, QSize(20, 100), true), 10, false, false);
    vertical.setModel(&v);
    kittest::press(&vertical, QPoint(5, 0));
    EXPECT_DOUBLE_EQ(v.value(), 1.0);
    // The rows end at 99, so y 100 is just below the widget. It is the position that gives exactly
    // 0.
    kittest::press(&vertical, QPoint(5, 100));
    EXPECT_DOUBLE_EQ(v.value(), 0.0);
}

TEST_F(MovieTest, FixedValueResetAndReadOnly)
{
    QGuiValue v(1);
    v.setDefaultValue(0.6);
    auto m = slider(&v);
    // A fixed value from 0 up replaces the position: x 190 would give 0.95, yet the result is 0.3.
    m->setFixedMouseValue(0.3);
    kittest::press(m.get(), QPoint(190, 10));
    EXPECT_DOUBLE_EQ(v.value(), 0.3);
    // A negative number switches the fixed value off again.
    m->setFixedMouseValue(-1.0);
    kittest::press(m.get(), QPoint(190, 10), Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(v.value(), 0.6);
    // Any button resets with Ctrl.
    v.setValue(0.1);
    kittest::press(m.get(), QPoint(190, 10), Qt::ControlModifier, Qt::RightButton);
    EXPECT_DOUBLE_EQ(v.value(), 0.6);

    // Read-only must stop the signal as well as the value, since listeners would take the signal
    // for a user's action.
    m->setReadOnly(true);
    QSignalSpy pressed(m.get(), &QGuiMovie::buttonPressed);
    kittest::press(m.get(), QPoint(20, 10));
    kittest::move(m.get(), QPoint(30, 10));
    EXPECT_DOUBLE_EQ(v.value(), 0.6);
    EXPECT_EQ(pressed.count(), 0);
}

TEST_F(MovieTest, CtrlClickWithoutValueSetsThePrivateDefaultAndAfterDeletionHalf)
{
    QGuiMovie m(nullptr, kittest::testStrip(33, QSize(200, 23), true), 33, false, false);
    m.setMouseHorizontal(true);
    // A position of 180 / 200 would give 0.9, so the 0.0 after the Ctrl press can only come from
    // the reset.
    kittest::press(&m, QPoint(180, 10));
    kittest::press(&m, QPoint(180, 10), Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(m.value(), 0.0);

    auto *v = new QGuiValue(1);
    v->setDefaultValue(0.9);
    m.setModel(v);
    // The control must notice that its model is gone, or the next press would use a dangling
    // pointer.
    delete v;
    // No model any more: the reset asks for 0.5 and nothing crashes.
    kittest::press(&m, QPoint(180, 10), Qt::ControlModifier);
    // Frame 0 and not frame 16 shows that the 0.5 asked for found no value to land in.
    EXPECT_EQ(frameShown(&m), 0);
}

TEST_F(MovieTest, StepModeAdvancesOneFrameAndWraps)
{
    QGuiValue v(1);
    QGuiMovie m(nullptr, kittest::testStrip(5, QSize(20, 20), true), 5, false, false);
    m.setModel(&v);
    m.setStepMode(true);
    // Five frames make steps of 1 / 4. The press after 1.0 starts again at 0 and does not stick at
    // the end.
    for (double expected : {0.25, 0.5, 0.75, 1.0, 0.0, 0.25}) {
        kittest::press(&m, QPoint(5, 5));
        EXPECT_DOUBLE_EQ(v.value(), expected);
    }
    // 33 frames reach the exact end before wrapping, despite rounding.
    QGuiValue w(2);
    QGuiMovie many(nullptr, kittest::testStrip(33, QSize(20, 20), true), 33, false, false);
    many.setModel(&w);
    many.setStepMode(true);
    // 32 presses of 1 / 32 reach the last frame, and only the press after them wraps.
    for (int i = 0; i < 32; ++i)
        kittest::press(&many, QPoint(5, 5));
    EXPECT_DOUBLE_EQ(w.value(), 1.0);
    kittest::press(&many, QPoint(5, 5));
    EXPECT_DOUBLE_EQ(w.value(), 0.0);

    // One frame: every step lands on 0.
    QGuiMovie single(nullptr, kittest::testStrip(1, QSize(20, 20), true), 1, false, false);
    QGuiValue s(3);
    s.setValue(0.4);
    single.setModel(&s);
    single.setStepMode(true);
    // With one frame the step would be 1 / 0, so this case needs an answer of its own.
    kittest::press(&single, QPoint(5, 5));
    EXPECT_DOUBLE_EQ(s.value(), 0.0);
}

TEST_F(MovieTest, SquareLawValueIsShownAndSetOnTheCurve)
{
    QGuiValue v(1);
    v.setSquareLaw(true);
    auto m = slider(&v);
    kittest::press(m.get(), QPoint(150, 10)); // position 0.75
    EXPECT_DOUBLE_EQ(v.value(), 0.5);
    // The frame follows the position on the curve: 0.75 * 32 = 24. Taken from the plain value of
    // 0.5 it would be 16, and the handle would jump away from the mouse.
    EXPECT_EQ(frameShown(m.get()), 24);
}

TEST_F(MovieTest, BadFrameCountsAndMissingPicturesAreHarmless)
{
    QGuiValue v(1);
    // A count below 1 would divide by zero or give a negative frame size, so it is taken as 1 and
    // the frame becomes the whole 10 x 30 strip.
    for (int frames : {0, -4}) {
        QGuiMovie m(nullptr, kittest::testStrip(3, QSize(10, 10), true), frames, false, false);
        m.setModel(&v);
        EXPECT_EQ(m.frameCount(), 1);
        EXPECT_EQ(m.size(), QSize(10, 30));
        v.setValue(1.0);
        EXPECT_EQ(frameShown(&m, QPoint(5, 5)), 0); // the whole picture is the one frame
    }
    QGuiMovie none(nullptr, QString(), 33, false, false);
    none.setModel(&v);
    EXPECT_EQ(none.size(), QSize(0, 0));
    v.setValue(0.2);
    kittest::press(&none, QPoint(0, 0));
    EXPECT_DOUBLE_EQ(v.value(), 0.2); // no extent, no position, no NaN
    // Painting a control that has no size must be harmless too.
    none.grab();
}

} // namespace
