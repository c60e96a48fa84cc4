// Faders: where the handle is drawn, how the pointer sets the value in both
// orientations and with the square-law curve, the reset, the edit brackets,
// scaling, and controls too small to be used.
#include <gtest/gtest.h>

#include <QImage>
#include <QPixmapCache>

#include <limits>
#include <memory>

#include "controls/QGuiFader.h"
#include "controls/ZeGuiPictures.h"
#include "core/QGuiValue.h"
#include "support/KitTestSupport.h"

namespace {

// Presses, drags and releases on faders built from two plain pictures, and checks the value, the
// handle's place and the edit brackets. The numbers come from one rule: the travel is the track
// length minus the handle length, and the pointer holds the handle by its middle. The two colours
// differ clearly, so one pixel of a grab tells handle from track. The faders only point to their
// value, so each test declares the value before the fader bound to it.
const QColor Back(30, 30, 30);
const QColor Handle(250, 200, 0);

class FaderTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { kittest::setUpKit(); }

    // A vertical fader: track 30 x 148, handle 30 x 12 (travel 136).
    std::unique_ptr<QGuiFader> vertical(QGuiValue *v, bool transparent = false)
    {
        // With an empty rectangle the track picture sets the size, and the last two numbers are
        // the handle's offset. With a null value the fader works on a value of its own.
        auto f = std::make_unique<QGuiFader>(nullptr, kittest::plainPicture(QSize(30, 148), Back),
                                             kittest::plainPicture(QSize(30, 12), Handle), transparent, QRect(), 0, 0);
        if (v)
            f->setModel(v);
        return f;
    }
    // A horizontal fader: track 148 x 20, handle 12 x 20.
    std::unique_ptr<QGuiFader> horizontal(QGuiValue *v)
    {
        // No argument names the direction: the fader is horizontal because its track is wider than
        // it is high.
        auto f = std::make_unique<QGuiFader>(nullptr, kittest::plainPicture(QSize(148, 20), Back),
                                             kittest::plainPicture(QSize(12, 20), Handle), false, QRect(), 0, 0);
        f->setModel(v);
        return f;
    }
};

TEST_F(FaderTest, HandleIsDrawnWhereTheValueSays)
{
    QGuiValue v(1);
    auto f = vertical(&v);
    EXPECT_EQ(f->size(), QSize(30, 148));
    EXPECT_FALSE(f->isHorizontal());
    struct Case { double value; int y; };
    // y counts from the top, so a vertical handle sits at 136 - value * 136: 0.5 gives 68. Values
    // outside 0 to 1 are held at the ends.
    const Case cases[] = {{0.0, 136}, {0.5, 68}, {1.0, 0}, {1.5, 0}, {-1.0, 136}};
    for (const Case &c : cases) {
        v.setValue(c.value);
        EXPECT_EQ(f->handlePosition(v.value()), QPoint(0, c.y)) << c.value;
        const QImage image = kittest::grabImage(f.get());
        // 6 is half the handle's height, so this pixel is its middle.
        EXPECT_EQ(image.pixelColor(15, c.y + 6), Handle) << c.value;
        // The second pixel lies just above the handle. At the top there is no room above, so y =
        // 20 below it is used instead.
        EXPECT_EQ(image.pixelColor(15, c.y == 0 ? 20 : c.y - 2), Back) << c.value;
    }
    // NaN is placed like 0, at the bottom.
    EXPECT_EQ(f->handlePosition(std::numeric_limits<double>::quiet_NaN()), QPoint(0, 136));

    auto h = horizontal(&v);
    EXPECT_TRUE(h->isHorizontal());
    v.setValue(0.5);
    EXPECT_EQ(h->handlePosition(0.5), QPoint(68, 0));
    EXPECT_EQ(kittest::grabImage(h.get()).pixelColor(74, 10), Handle);
    EXPECT_EQ(h->handlePosition(1.0), QPoint(136, 0));
}

TEST_F(FaderTest, OffsetAndExplicitTrack)
{
    QGuiValue v(1);
    QGuiFader f(nullptr, kittest::plainPicture(QSize(30, 148), Back), kittest::plainPicture(QSize(20, 12), Handle),
                false, QRect(0, 0, 30, 100), 5, -2);
    f.setModel(&v);
    EXPECT_EQ(f.size(), QSize(30, 100));
    // The given track is 100 high, so the travel is 100 - 12 = 88. The offset moves the handle 5
    // right and 2 up, from 88 to 86.
    EXPECT_EQ(f.handlePosition(0.0), QPoint(5, 86));
}

TEST_F(FaderTest, PointerSetsTheValueInBothDirections)
{
    QGuiValue v(1);
    auto f = vertical(&v);
    // p = 148 - 6 - y, value = p / 136, clamped to the track.
    struct Case { int y; double value; };
    // At y = 108, p = 148 - 6 - 108 = 34, which is a quarter of the travel. At y = -50, p would be
    // 192 and is held at 136.
    const Case cases[] = {{142, 0.0}, {74, 0.5}, {6, 1.0}, {-50, 1.0}, {400, 0.0}, {108, 34.0 / 136}};
    ASSERT_TRUE(kittest::press(f.get(), QPoint(15, 74)));
    // The press alone already sets the value; no move is needed.
    EXPECT_DOUBLE_EQ(v.value(), 0.5);
    for (const Case &c : cases) {
        kittest::move(f.get(), QPoint(15, c.y));
        EXPECT_DOUBLE_EQ(v.value(), c.value) << c.y;
    }
    kittest::release(f.get(), QPoint(15, 108));

    auto h = horizontal(&v);
    // p = x - 6; moving right raises, left lowers.
    ASSERT_TRUE(kittest::press(h.get(), QPoint(6 + 102, 10)));
    // x = 108 gives p = 102, and 102 / 136 = 0.75.
    EXPECT_DOUBLE_EQ(v.value(), 0.75);
    kittest::move(h.get(), QPoint(6 + 34, 10));
    EXPECT_DOUBLE_EQ(v.value(), 0.25);
    kittest::move(h.get(), QPoint(-100, 10));
    EXPECT_DOUBLE_EQ(v.value(), 0.0);
    kittest::release(h.get(), QPoint(0, 10));
    // No drag: moves change nothing.
    kittest::move(h.get(), QPoint(140, 10));
    // With the drag still on, x = 140 would have given 134 / 136, about 0.99.
    EXPECT_DOUBLE_EQ(v.value(), 0.0);
}

TEST_F(FaderTest, SquareLawCurve)
{
    QGuiValue v(1);
    auto f = vertical(&v);
    // The handle is drawn at 1 - (1 - value)², and the pointer uses the inverse, 1 - sqrt(1 -
    // position). A value of 0.75 gives 1 - 0.0625 = 0.9375, while a position of 0.75 gives 1 - 0.5
    // = 0.5.
    f->setSquareLaw(true);
    // 0.75 is drawn at 0.9375: 136 - trunc(127.5).
    EXPECT_EQ(f->handlePosition(0.75), QPoint(0, 9));
    // Position 0.75 is p = 102, the pointer at y = 148 - 6 - 102.
    kittest::press(f.get(), QPoint(15, 40));
    EXPECT_DOUBLE_EQ(v.value(), 0.5);
    kittest::release(f.get(), QPoint(15, 40));
}

// The reset is a single step outside any edit bracket. It also leaves no drag behind, or the move
// to y = 74 would set the value to 0.5.
TEST_F(FaderTest, CtrlClickResetsAndStartsNoDrag)
{
    QGuiValue v(1);
    v.setDefaultValue(0.25);
    v.setValue(0.9);
    auto f = vertical(&v);
    kittest::EditCounter edits(&v);
    EXPECT_FALSE(kittest::press(f.get(), QPoint(15, 10), Qt::ControlModifier));
    EXPECT_DOUBLE_EQ(v.value(), 0.25);
    EXPECT_FALSE(f->isDragging());
    kittest::move(f.get(), QPoint(15, 74));
    kittest::release(f.get(), QPoint(15, 74));
    EXPECT_DOUBLE_EQ(v.value(), 0.25);
    EXPECT_EQ(edits.starts, 0);
    EXPECT_EQ(edits.ends, 0);

    // The right button does nothing at all.
    EXPECT_FALSE(kittest::press(f.get(), QPoint(15, 10), Qt::ControlModifier, Qt::RightButton));
    EXPECT_DOUBLE_EQ(v.value(), 0.25);

    // Without a bound value the fader still follows the mouse, and a Ctrl click takes it back to
    // 0.
    auto bare = vertical(nullptr);
    kittest::press(bare.get(), QPoint(15, 6));
    kittest::release(bare.get(), QPoint(15, 6));
    EXPECT_DOUBLE_EQ(bare->value(), 1.0);
    kittest::press(bare.get(), QPoint(15, 6), Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(bare->value(), 0.0);
}

TEST_F(FaderTest, OneEditBracketPerGesture)
{
    QGuiValue v(1);
    auto f = vertical(&v);
    kittest::EditCounter edits(&v);
    kittest::press(f.get(), QPoint(15, 74));
    // A second press during a drag belongs to the same gesture and opens no new bracket.
    kittest::press(f.get(), QPoint(15, 70));
    kittest::move(f.get(), QPoint(15, 60));
    EXPECT_EQ(edits.starts, 1);
    // The modifier plays no part in the release: this one ends the gesture, and the next finds
    // nothing left to end.
    kittest::release(f.get(), QPoint(15, 60), Qt::ControlModifier);
    kittest::release(f.get(), QPoint(15, 60));
    EXPECT_EQ(edits.starts, 1);
    EXPECT_EQ(edits.ends, 1);
    EXPECT_FALSE(v.isEditing());

    kittest::press(f.get(), QPoint(15, 74));
    // Destroying the fader in the middle of a drag has to close its bracket, or the value would
    // stay in the editing state with nobody left to end it.
    f.reset();
    EXPECT_EQ(edits.ends, 2);
    EXPECT_FALSE(v.isEditing());
}

TEST_F(FaderTest, ControlsWithoutTravelIgnoreTheMouse)
{
    QGuiValue v(1);
    v.setValue(0.4);
    kittest::EditCounter edits(&v);
    // Handle as tall as the track, a handle taller than it, and no pictures at all.
    std::unique_ptr<QGuiFader> cases[] = {
        std::make_unique<QGuiFader>(nullptr, kittest::plainPicture(QSize(30, 12), Back),
                                    kittest::plainPicture(QSize(30, 12), Handle), false, QRect(), 0, 0),
        std::make_unique<QGuiFader>(nullptr, kittest::plainPicture(QSize(30, 10), Back),
                                    kittest::plainPicture(QSize(40, 10), Handle), false, QRect(), 0, 0),
        std::make_unique<QGuiFader>(nullptr, QString(), QString(), true, QRect(), 0, 0),
        std::make_unique<QGuiFader>(nullptr, QString(), QString(), false, QRect(0, 0, 0, 0), 0, 0),
    };
    // A handle as long as the track leaves a travel of 30 - 30 = 0, and the longer one 30 - 40 =
    // -10. A pointer position can't be divided by such a travel, so these faders refuse the press,
    // and even the Ctrl reset leaves the value at 0.4.
    for (auto &f : cases) {
        f->setModel(&v);
        EXPECT_FALSE(kittest::press(f.get(), QPoint(0, 0)));
        kittest::move(f.get(), QPoint(3, 3));
        kittest::release(f.get(), QPoint(3, 3));
        kittest::press(f.get(), QPoint(0, 0), Qt::ControlModifier);
        // Painting and scaling with empty pictures have no check of their own here; they only have
        // to return.
        f->grab();
        f->scaleControl(2, 2);
        f->grab();
    }
    // All four faders share this value. It is compared exactly because it must not have been
    // written at all.
    EXPECT_EQ(v.value(), 0.4);
    EXPECT_EQ(edits.starts, 0);
    EXPECT_EQ(cases[2]->size(), QSize(0, 0));
}

// Without a handle picture there is nothing to drag. The handle position is then (0, 0) for any
// value, and only the track is painted.
TEST_F(FaderTest, WithoutHandleMovesChangeNothing)
{
    QGuiValue v(1);
    v.setValue(0.4);
    QGuiFader f(nullptr, kittest::plainPicture(QSize(30, 148), Back), QString(), false, QRect(), 0, 0);
    f.setModel(&v);
    kittest::press(&f, QPoint(15, 10));
    kittest::move(&f, QPoint(15, 100));
    kittest::release(&f, QPoint(15, 100));
    EXPECT_EQ(v.value(), 0.4);
    EXPECT_EQ(f.handlePosition(0.7), QPoint(0, 0));
    EXPECT_EQ(kittest::grabImage(&f).pixelColor(15, 74), Back);
}

TEST_F(FaderTest, ScalingStartsFromTheUnscaledPictures)
{
    QGuiValue v(1);
    auto f = vertical(&v);
    f->scaleControl(0.5, 2);
    EXPECT_EQ(f->size(), QSize(15, 296));
    EXPECT_EQ(f->handlePicture().size(), QSize(15, 24));
    // Repeating the same factors changes nothing, because they count from the original pictures.
    // Applied on top of each other they would give a height of 592.
    f->scaleControl(0.5, 2);
    EXPECT_EQ(f->size(), QSize(15, 296));
    v.setValue(0.5);
    // The scaled travel is 296 - 24 = 272, and half of it is 136.
    EXPECT_EQ(f->handlePosition(0.5), QPoint(0, 136));
    f->scaleControl(1, 1);
    EXPECT_EQ(f->size(), QSize(30, 148));
    EXPECT_EQ(f->handlePicture().size(), QSize(30, 12));
    f->scaleControl(std::numeric_limits<double>::quiet_NaN(), -1);
    // Factors that are not usable sizes, NaN and a negative number, leave the fader at its plain
    // size.
    EXPECT_EQ(f->size(), QSize(30, 148));
    // A fader turned horizontal by scaling maps its pointer along x.
    f->scaleControl(10, 0.1);
    // The direction is worked out again after scaling: 300 wide and about 15 high is now wider
    // than high.
    EXPECT_TRUE(f->isHorizontal());
}

TEST_F(FaderTest, TransparentHandleIsHalfVisible)
{
    QGuiValue v(1);
    const QString handle = kittest::plainPicture(QSize(30, 12), Handle);
    auto f = std::make_unique<QGuiFader>(nullptr, kittest::plainPicture(QSize(30, 148), Back), handle, true,
                                         QRect(), 0, 0);
    f->setModel(&v);
    QPixmap cached;
    EXPECT_TRUE(QPixmapCache::find("transparent_" + handle, &cached));
    // Scaled copies of the half-transparent handle are keyed apart from the plain one's.
    f->scaleControl(2, 1);
    EXPECT_TRUE(QPixmapCache::find(scaledPixmapKey("transparent_" + handle, 2, 1), &cached));
    // 128 of 255 is half opacity, and the scaled copy has to keep it.
    EXPECT_EQ(qAlpha(cached.toImage().pixel(3, 3)), 128);
    // The scale goes back to 1 before the grab because y = 142 is the middle of the unscaled
    // handle, whose top is at 136 for the value 0.
    f->scaleControl(1, 1);
    const QColor c = kittest::grabImage(f.get()).pixelColor(15, 142);
    // The handle lets the track show through, so red is near (250 + 30) / 2 = 140. The tolerance
    // covers rounding, since 128 is slightly more than half of 255.
    EXPECT_NEAR(c.red(), (Handle.red() + Back.red()) / 2.0, 2);
    EXPECT_NEAR(c.green(), (Handle.green() + Back.green()) / 2.0, 2);
    EXPECT_EQ(qAlpha(f->handlePicture().toImage().pixel(3, 3)), 128);
}

} // namespace
