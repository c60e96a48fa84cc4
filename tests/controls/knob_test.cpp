// Knobs: the frame shown for a value, the mouse in circular and linear
// drags, the Ctrl-click reset, the edit brackets, locking and the texts.
#include <gtest/gtest.h>

#include <QImage>
#include <QPointer>

#include <cmath>
#include <memory>

#include "controls/QGuiKnob.h"
#include "controls/ZeGuiKit.h"
#include "controls/ZeGuiPictures.h"
#include "core/QGuiValue.h"
#include "support/KitTestSupport.h"
#include "support/window_language.h"

namespace {

using kittest::frameShown;

// The drag mode is set through a free function and belongs to no single knob, so it would outlast
// the test that changed it. Tear-down puts it back to circular after each test, which the circular
// drag test relies on; tests for linear drags set their own mode.
class KnobTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { kittest::setUpKit(); }
    void TearDown() override { setKnobDragMode(KnobDragCircular); }

    // The knob has no parent and belongs to the returned pointer. Callers declare the value before
    // the knob, so the knob is destroyed first. A null value is allowed and gives a knob that
    // holds its own number.
    std::unique_ptr<QGuiKnob> knob(QGuiValue *v, int frames = 31, QSize frame = QSize(40, 40), bool vertical = true)
    {
        auto k = std::make_unique<QGuiKnob>(nullptr, v, kittest::testStrip(frames, frame, vertical), frames, true,
                                            vertical);
        // The indicator is a line painted over the frame, so left on it could cover pixels from
        // which the tests tell the frames apart.
        k->setDrawIndicator(false);
        return k;
    }
};

TEST_F(KnobTest, FrameFollowsTheValue)
{
    struct Case { double value; int frame; };
    // With 31 frames the index is the value times 30, cut off and not rounded: 0.999 gives 29.97
    // and shows frame 29, so the last frame appears only at full value. Values beyond either end
    // show the end frame.
    const Case cases[] = {{0.0, 0}, {0.5, 15}, {1.0, 30}, {1.2, 30}, {-0.4, 0}, {0.999, 29}};
    // Frames may be stacked or lie side by side. In both layouts the knob must take the size of
    // one frame, not of the strip.
    for (bool vertical : {true, false}) {
        QGuiValue v(1);
        auto k = knob(&v, 31, QSize(40, 40), vertical);
        EXPECT_EQ(k->size(), QSize(40, 40));
        for (const Case &c : cases) {
            v.setValue(c.value);
            EXPECT_EQ(frameShown(k.get()), c.frame) << c.value << " vertical " << vertical;
        }
    }
}

TEST_F(KnobTest, WhiteIsKeyedOutWithoutAlpha)
{
    QImage strip(10, 20, QImage::Format_ARGB32);
    strip.fill(Qt::white);
    // Called for the file name it returns: the strip saved under that name next replaces the 1x1
    // picture. This has to happen before the knob loads the file.
    const QString name = kittest::plainPicture(QSize(1, 1), Qt::white);
    strip.save(name, "PNG");
    QGuiValue v(1);
    QGuiKnob k(nullptr, &v, name, 2, false, true);
    k.setDrawIndicator(false);
    const QImage image = kittest::grabImage(&k);
    EXPECT_EQ(k.size(), QSize(10, 10));
    // A keyed pixel lets the background through, so the check needs a window colour other than
    // pure white.
    EXPECT_NE(image.pixelColor(5, 5), QColor(Qt::white));
}

TEST_F(KnobTest, BadFrameCountsAndMissingPicturesAreHarmless)
{
    QGuiValue v(1);
    // A count below one is taken as one, which keeps the strip's height from being divided by
    // zero. With a single frame even the value 1.0 can only select index 0.
    for (int n : {0, -3}) {
        auto k = knob(&v, n, QSize(12, 12));
        EXPECT_EQ(k->frameCount(), 1);
        v.setValue(1.0);
        EXPECT_EQ(frameShown(k.get()), 0);
    }
    QGuiKnob none(nullptr, &v, QString(), 31, true, true);
    EXPECT_EQ(none.size(), QSize(0, 0));
    EXPECT_TRUE(none.grab().isNull() || none.grab().size().isEmpty());
    const double before = v.value();
    // The press is refused because the knob has no area. The move and release that follow must
    // then neither change the value nor open an edit bracket.
    kittest::EditCounter edits(&v);
    EXPECT_FALSE(kittest::press(&none, QPoint(0, 0)));
    kittest::move(&none, QPoint(0, -30));
    kittest::release(&none, QPoint(0, -30));
    EXPECT_EQ(v.value(), before);
    EXPECT_EQ(edits.starts, 0);
}

TEST_F(KnobTest, CircularDragFollowsThePointerAngle)
{
    QGuiValue v(1);
    auto k = knob(&v, 31, QSize(40, 40));
    struct Case { QPoint at; double value; };
    // The dial's own sweep is 300 degrees: straight up is the middle, a
    // quarter turn to either side 90 / 300 of the range away.
    const Case cases[] = {{QPoint(20, 0), 0.5}, {QPoint(40, 20), 0.8}, {QPoint(0, 20), 0.2}};
    for (const Case &c : cases) {
        // The press lands straight below the centre (20, 20), in the 60 degrees the sweep leaves
        // out. Each move then sets the value from the pointer's angle alone, so the rows do not
        // depend on one another.
        ASSERT_TRUE(kittest::press(k.get(), QPoint(20, 30)));
        kittest::move(k.get(), c.at);
        EXPECT_NEAR(v.value(), c.value, 0.01) << c.at.x() << "," << c.at.y();
        kittest::release(k.get(), c.at);
        EXPECT_NEAR(v.value(), c.value, 0.01);
    }
    // The dial itself sets tenths of thousandths.
    k->dialSetValue(5000);
    EXPECT_DOUBLE_EQ(v.value(), 0.5);
}

TEST_F(KnobTest, LinearDragsBothWaysWithSteps)
{
    // The steps are the pixels of travel that cover the whole range. From a press at (20, 20) and
    // a value of 0.5, moving up 10 pixels adds 10 / 40 = 0.25 with 40 steps and 10 / 200 = 0.05
    // with 200. With 0 steps the divisor is 1, so the same move runs into the upper limit.
    struct Case { int mode; QPoint to; int steps; double expected; };
    const Case cases[] = {
        {KnobDragVertical, QPoint(20, 10), 40, 0.75},    // up raises
        {KnobDragVertical, QPoint(20, 30), 40, 0.25},    // down lowers
        {KnobDragVertical, QPoint(20, 10), 200, 0.55},   // finer steps
        {KnobDragVertical, QPoint(20, -200), 40, 1.0},   // clamped
        {KnobDragVertical, QPoint(20, 500), 40, 0.0},
        {KnobDragHorizontal, QPoint(10, 20), 40, 0.75},  // left raises
        {KnobDragHorizontal, QPoint(30, 20), 40, 0.25},
        {KnobDragVertical, QPoint(20, 10), 0, 1.0},      // no steps count as one
    };
    for (const Case &c : cases) {
        setKnobDragMode(c.mode);
        // A new value and knob for every row, since a linear drag counts from the value at the
        // press and each expected result assumes 0.5.
        QGuiValue v(1);
        v.setValue(0.5);
        auto k = knob(&v);
        EXPECT_TRUE(k->isLinearDrag());
        k->setDragSteps(c.steps);
        ASSERT_TRUE(kittest::press(k.get(), QPoint(20, 20)));
        kittest::move(k.get(), c.to);
        EXPECT_NEAR(v.value(), c.expected, 1e-12) << c.mode << " " << c.to.x() << "," << c.to.y();
        kittest::release(k.get(), c.to);
        EXPECT_NEAR(v.value(), c.expected, 1e-12);
        // In a linear drag the dial's own angle sets nothing.
        k->dialSetValue(1234);
        // In circular mode the same call would have set 0.1234.
        EXPECT_NEAR(v.value(), c.expected, 1e-12);
    }
}

TEST_F(KnobTest, CtrlClickResetsToTheDefault)
{
    QGuiValue v(1);
    // The default differs from the current value, from 0 and from the middle, so the result shows
    // which of them the reset used.
    v.setDefaultValue(0.3);
    v.setValue(0.9);
    auto k = knob(&v);
    kittest::EditCounter edits(&v);
    EXPECT_TRUE(kittest::press(k.get(), QPoint(20, 20), Qt::ControlModifier));
    EXPECT_DOUBLE_EQ(v.value(), 0.3);
    // A move after the reset press is no drag.
    kittest::move(k.get(), QPoint(20, 0));
    // The mode is circular here, so a drag straight up would have set 0.5; staying at 0.3 shows
    // that the reset press started none.
    kittest::release(k.get(), QPoint(20, 0));
    EXPECT_DOUBLE_EQ(v.value(), 0.3);
    EXPECT_EQ(edits.starts, 0);
    EXPECT_EQ(edits.ends, 0);

    // Without a value the control's own value resets to 0.
    auto bare = knob(nullptr);
    bare->dialSetValue(7000);
    EXPECT_DOUBLE_EQ(bare->value(), 0.7);
    kittest::press(bare.get(), QPoint(20, 20), Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(bare->value(), 0.0);

    // Once the bound value is gone the default is the middle, and nothing breaks.
    auto gone = std::make_unique<QGuiValue>(2);
    gone->setValue(0.8);
    auto orphan = knob(gone.get());
    // The value dies while the knob is still bound to it, so the knob must notice the deletion and
    // fall back to its own number instead of reading freed memory.
    gone.reset();
    EXPECT_DOUBLE_EQ(orphan->defaultValue(), 0.5);
    EXPECT_EQ(orphan->value(), 0.0);
    // The reset goes to 0, as for the knob that never had a value, and not to the 0.5 that
    // defaultValue() reports; hence frame 0.
    kittest::press(orphan.get(), QPoint(20, 20), Qt::ControlModifier);
    EXPECT_EQ(frameShown(orphan.get()), 0);
}

TEST_F(KnobTest, OneEditBracketPerGesture)
{
    QGuiValue v(1);
    auto k = knob(&v);
    kittest::EditCounter edits(&v);
    int pressed = 0, released = 0;
    // The lambdas hold the counters by reference, so the knob must not emit once they are gone.
    // The k.reset() at the end destroys it while they still exist.
    QObject::connect(k.get(), &QAbstractSlider::sliderPressed, [&] { ++pressed; });
    QObject::connect(k.get(), &QAbstractSlider::sliderReleased, [&] { ++released; });

    // The two counts are running totals since the counter was attached, not changes per step, so
    // the order of the rows matters.
    struct Step { char kind; Qt::KeyboardModifiers mods; int starts; int ends; };
    // p press, r release; each row is checked after it runs.
    const Step steps[] = {
        {'p', Qt::NoModifier, 1, 0},       {'r', Qt::NoModifier, 1, 1},      // plain gesture
        {'p', Qt::ControlModifier, 1, 1},  {'r', Qt::NoModifier, 1, 1},      // reset: no bracket at all
        {'p', Qt::NoModifier, 2, 1},       {'r', Qt::ControlModifier, 2, 2}, // Ctrl at release still closes
        {'r', Qt::NoModifier, 2, 2},                                          // stray release
        {'p', Qt::NoModifier, 3, 2},       {'p', Qt::NoModifier, 3, 2},      // second press while open
        {'r', Qt::NoModifier, 3, 3},
    };
    for (const Step &s : steps) {
        if (s.kind == 'p')
            kittest::press(k.get(), QPoint(20, 30), s.mods);
        else
            kittest::release(k.get(), QPoint(20, 30), s.mods);
        EXPECT_EQ(edits.starts, s.starts);
        EXPECT_EQ(edits.ends, s.ends);
        EXPECT_FALSE(v.isEditing() && edits.starts == edits.ends);
    }
    // Only the three presses that open a bracket count. The Ctrl press, the second press while
    // open and the stray release send no slider signal, so the signals pair up just as the
    // brackets do.
    EXPECT_EQ(pressed, 3);
    EXPECT_EQ(released, 3);

    // A knob deleted in the middle of a drag closes its bracket.
    kittest::press(k.get(), QPoint(20, 30));
    EXPECT_TRUE(v.isEditing());
    // The destructor has to end the edit, because no release will ever arrive; otherwise the value
    // would stay in editing for good.
    k.reset();
    EXPECT_FALSE(v.isEditing());
    EXPECT_EQ(edits.starts, edits.ends);
}

TEST_F(KnobTest, LockedKnobIgnoresTheMouseButClosesAnOpenDrag)
{
    // In a vertical drag the moves below would raise the value, so an unchanged 0.5 proves that
    // they were ignored.
    setKnobDragMode(KnobDragVertical);
    QGuiValue v(1);
    v.setValue(0.5);
    auto k = knob(&v);
    kittest::EditCounter edits(&v);
    v.setLocked(true);
    EXPECT_TRUE(k->isLocked());
    kittest::press(k.get(), QPoint(20, 20));
    kittest::move(k.get(), QPoint(20, 0));
    kittest::release(k.get(), QPoint(20, 0));
    kittest::press(k.get(), QPoint(20, 20), Qt::ControlModifier);
    EXPECT_EQ(v.value(), 0.5);
    EXPECT_EQ(edits.starts, 0);

    v.setLocked(false);
    kittest::press(k.get(), QPoint(20, 20));
    // The lock arrives between press and release, with the bracket already open. The move must be
    // ignored, but the release must still get through to close the bracket.
    v.setLocked(true);
    kittest::move(k.get(), QPoint(20, 0));
    kittest::release(k.get(), QPoint(20, 0));
    EXPECT_EQ(v.value(), 0.5);
    EXPECT_EQ(edits.starts, 1);
    EXPECT_EQ(edits.ends, 1);
}

TEST_F(KnobTest, DisabledKnobPaintsAtHalfOpacity)
{
    QGuiValue v(1);
    auto k = knob(&v, 31, QSize(20, 20));
    const QColor enabled = kittest::grabImage(k.get()).pixelColor(10, 10);
    // The frame has to be opaque for the averages below to hold: any transparency of its own would
    // mix in more background.
    EXPECT_EQ(enabled.alpha(), 255);
    v.setEnabled(false);
    EXPECT_FALSE(k->isEnabled());
    const QColor disabled = kittest::grabImage(k.get()).pixelColor(10, 10);
    // Half the frame's colour over the window background the grab starts from.
    const QColor back = k->palette().color(QPalette::Window);
    EXPECT_NEAR(disabled.red(), (enabled.red() + back.red()) / 2.0, 2);
    EXPECT_NEAR(disabled.green(), (enabled.green() + back.green()) / 2.0, 2);
    EXPECT_NEAR(disabled.blue(), (enabled.blue() + back.blue()) / 2.0, 2);
    v.setEnabled(true);
    EXPECT_TRUE(k->isEnabled());
}

TEST_F(KnobTest, IndicatorPointsAlongTheSweep)
{
    QGuiValue v(1);
    // A single frame keeps the picture the same for every value, so only the indicator can change
    // pixels.
    auto k = knob(&v, 1, QSize(48, 48));
    struct Case { double value; QPoint end; };
    // 0.5 is straight up; 0 and 1 lie at 225 and -45 degrees: R = 21.
    const int d = int(std::cos(M_PI / 4) * 21 + 0.5);
    // The centre is (24, 24), so straight up ends at 24 - 21 = 3. For the diagonals d is 14.85 +
    // 0.5 cut to 15, which gives (10, 39) and (39, 39). The indicator thus sweeps 270 degrees,
    // unlike the 300 of the circular drag.
    const Case cases[] = {{0.5, QPoint(24, 3)}, {0.0, QPoint(24 - d + 1, 24 + d)}, {1.0, QPoint(24 + d, 24 + d)}};
    for (const Case &c : cases) {
        v.setValue(c.value);
        QPoint p;
        k->value2point(p);
        EXPECT_NEAR(p.x(), c.end.x(), 1) << c.value;
        EXPECT_NEAR(p.y(), c.end.y(), 1) << c.value;
    }
    v.setValue(0.5);
    k->setDrawIndicator(true);
    const QImage image = kittest::grabImage(k.get());
    // Black core, white rim, strip colour away from the line.
    EXPECT_EQ(image.pixelColor(24, 12), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(23, 12), QColor(Qt::white));
    EXPECT_EQ(kittest::frameOfColour(image.pixelColor(10, 12)), 0);
}

TEST_F(KnobTest, ValueTexts)
{
    QGuiValue v(1);
    auto k = knob(&v);
    EXPECT_EQ(k->valueToText(0.5), QString("0.50"));
    EXPECT_EQ(k->valueToText(0.333), QString("0.33"));
    k->setLabelPrefix("Volume");
    EXPECT_EQ(k->valueToText(0.333), QString("Volume: 0.33"));
    k->setShowValueToolTip(true);
    // The earlier texts were made from the number passed in; the tool tip uses the bound value,
    // which is still 0.
    EXPECT_EQ(k->toolTip(), QString("Volume: 0.00"));
    {
        // The extra braces end the German language before the pan texts are checked.
        const WindowLanguage german(QLocale::German);
        EXPECT_EQ(k->valueToText(0.333), QString("Volume: 0,33"));
    }

    ZeGuiPanKnob pan(nullptr, &v, QString(), 31, true, true);
    pan.setDragSteps(200);
    struct Case { double value; const char *text; };
    // The number is the distance from the middle times 200: 0.3 gives 0.2 * 200 = 40 to the left,
    // 0.75 gives 50 to the right. The middle and both ends show a letter alone.
    const Case cases[] = {{0.5, "C"}, {0.0, "L"}, {0.3, "L40"}, {1.0, "R"}, {0.75, "R50"}, {0.37, "L26"}};
    for (const Case &c : cases)
        EXPECT_EQ(pan.valueToText(c.value), QString(c.text)) << c.value;
    pan.setLabelPrefix("Pan");
    EXPECT_EQ(pan.valueToText(0.5), QString("Pan: C"));
    EXPECT_EQ(pan.valueToText(0.37), QString("Pan: L26"));
}

TEST_F(KnobTest, GeneratedKnobPicturesShowTheirFrames)
{
    QPixmap strip;
    ASSERT_TRUE(loadCachedPixmap(":/silverknob.png", strip));
    QGuiValue v(1);
    // White-keyed, frames stacked: the panel's way of building it.
    QGuiKnob k(nullptr, &v, ":/silverknob.png", 31, false, true);
    k.setDrawIndicator(false);
    EXPECT_EQ(k.size(), QSize(strip.width(), strip.height() / 31));
    const QImage low = kittest::grabImage(&k);
    v.setValue(1.0);
    const QImage high = kittest::grabImage(&k);
    EXPECT_NE(low, high);
    v.setValue(0.0);
    // Going back to 0 must give the very same picture, so that what is painted depends on the
    // value and not on the frames shown before.
    EXPECT_EQ(kittest::grabImage(&k), low);
}

} // namespace
