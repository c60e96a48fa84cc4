// Every picture the kit and the shipped layouts name is embedded, and each
// film strip divides into its frames.
#include <gtest/gtest.h>

#include <QImage>
#include <QString>

#include "support/KitTestSupport.h"

namespace {

struct Named
{
    const char *name;
    int frames;
    bool vertical; // frames stacked vertically, else side by side
    int width = 0; // exact size when the program's layout depends on it
    int height = 0;
};

// Names, frame counts and stacking as the controls that show them expect.
const Named kPictures[] = {
    {"horslider.png", 33, true, 200, 759},
    {"hormeter.png", 33, true, 200, 792},
    {"metalLink.png", 2, true, 48, 48},
    {"metalPink.png", 2, true, 48, 48},
    {"horsliderLarge.png", 33, true},
    {"silverknob.png", 31, true},
    {"metalKnobBrown.png", 32, true},
    {"silverknobPan.png", 31, false, 1984, 64}, // the pan knob reads side by side
    {"legacymeter.png", 31, false},   // the movie template keeps side-by-side frames
    {"silvervsllider.png", 31, true},
    {"metalStart.png", 2, true},
    {"metalAuto.png", 2, true},
    {"metalLoop.png", 2, true},
    {"metal1k.png", 2, true},
    {"metal2k.png", 2, true},
    {"metal4k.png", 2, true},
    {"metal8k.png", 2, true},
    {"roundbutton.png", 2, true},
    {"menuBack.png", 1, true},
    {"menuarrow.png", 1, true},
    {"checkmark.png", 1, true},
    {"left.png", 1, true},
    {"right.png", 1, true},
    {"uparrow.png", 1, true},
    {"downarrow.png", 1, true},
    {"faderhandle.png", 1, true},
    {"faderhandleHorizontal.png", 1, true},
    // The kit's own three-frame buttons and meter parts.
    {"metalOffOn.png", 3, true},
    {"metalFlip.png", 3, true},
    {"metalDrag.png", 3, true},
};

class EmbeddedPictures : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { kittest::setUpKit(); }
};

TEST_F(EmbeddedPictures, EveryNamedPictureIsEmbeddedAndSplitsIntoItsFrames)
{
    for (const Named &n : kPictures) {
        SCOPED_TRACE(n.name);
        const QImage image(QStringLiteral(":/") + QLatin1String(n.name));
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.devicePixelRatio(), 1.0);
        const int along = n.vertical ? image.height() : image.width();
        EXPECT_EQ(along % n.frames, 0);
        EXPECT_GE(along / n.frames, 4);
        if (n.width > 0) {
            EXPECT_EQ(image.width(), n.width);
            EXPECT_EQ(image.height(), n.height);
        }
    }
}

TEST_F(EmbeddedPictures, LayoutButtonsFitTheirRows)
{
    // Start, Auto and Loop stand at x = 8, 90 and 146 in one 200 pixel row.
    EXPECT_LE(8 + QImage(":/metalStart.png").width(), 90);
    EXPECT_LE(90 + QImage(":/metalAuto.png").width(), 146);
    EXPECT_LE(146 + QImage(":/metalLoop.png").width(), 200);
    // The preset buttons stand 50 pixels apart.
    for (const char *name : {"metal1k.png", "metal2k.png", "metal4k.png", "metal8k.png"})
        EXPECT_LE(QImage(QStringLiteral(":/") + QLatin1String(name)).width(), 50) << name;
}

TEST_F(EmbeddedPictures, KnobStripsAreWhiteKeyed)
{
    // The knobs cut pure white out: the corners are white, the middle of every
    // frame is drawn and never pure white.
    for (const Named &n : {Named{"silverknob.png", 31, true}, Named{"metalKnobBrown.png", 32, true},
                           Named{"silverknobPan.png", 31, false}}) {
        SCOPED_TRACE(n.name);
        const QImage image = QImage(QStringLiteral(":/") + QLatin1String(n.name)).convertToFormat(QImage::Format_ARGB32);
        const int w = n.vertical ? image.width() : image.width() / n.frames;
        const int h = n.vertical ? image.height() / n.frames : image.height();
        for (int f = 0; f < n.frames; ++f) {
            const QPoint corner = n.vertical ? QPoint(0, f * h) : QPoint(f * w, 0);
            EXPECT_EQ(image.pixel(corner), qRgba(255, 255, 255, 255));
            const QRgb mid = image.pixel(corner + QPoint(w / 2, h / 2));
            EXPECT_EQ(qAlpha(mid), 255);
            EXPECT_NE(mid & 0xffffff, 0xffffffu);
        }
    }
}

TEST_F(EmbeddedPictures, SliderFramesDiffer)
{
    // The frames show the value: first, middle and last frame are not alike.
    const QImage strip(":/horslider.png");
    const int h = strip.height() / 33;
    const QImage f0 = strip.copy(0, 0, 200, h), f16 = strip.copy(0, 16 * h, 200, h), f32 = strip.copy(0, 32 * h, 200, h);
    EXPECT_NE(f0, f16);
    EXPECT_NE(f16, f32);
}

} // namespace
