// Picture loading, the cache keys of scaled copies, the keyed copies and
// film-strip arithmetic shared by every control.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontInfo>
#include <QImage>
#include <QPainter>
#include <QPixmapCache>

#include <cmath>
#include <limits>

#include <sys/stat.h>

#include "controls/ZeGuiKit.h"
#include "controls/ZeGuiPictures.h"
#include "support/KitTestSupport.h"
#include "support/planted_links.h"
#include "support/test_env.h"

namespace {

QRgb pixelOf(const QPixmap &p, int x, int y)
{
    // The pixels are read as ARGB32, whose colour channels are not multiplied by alpha, so qRed,
    // qGreen and qAlpha can be compared directly whatever format the pixmap holds.
    return p.toImage().convertToFormat(QImage::Format_ARGB32).pixel(x, y);
}

TEST(Pictures, EmptyNameLeavesPictureAndCacheAlone)
{
    // Starting from an empty cache means an entry left by an earlier test cannot satisfy the find
    // below.
    QPixmapCache::clear();
    QPixmap p;
    EXPECT_FALSE(loadCachedPixmap(QString(), p));
    EXPECT_TRUE(p.isNull());
    QPixmap found;
    EXPECT_FALSE(QPixmapCache::find(QString(), &found));
}

TEST(Pictures, MissingAndDamagedFilesGiveNullAndNoEntry)
{
    const QString missing = ulmitest::tempRoot() + "/no-such-picture.png";
    const QString damaged = ulmitest::tempRoot() + "/damaged.png";
    {
        // The inner block closes the file, so its bytes are on disk before the load reads them.
        QFile f(damaged);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The data opens with the PNG signature but no valid chunk follows, so this load has to
        // fail on content, whereas the other name fails because there is no file.
        f.write("\x89PNG\r\n\x1a\n garbage");
    }
    for (const QString &name : {missing, damaged}) {
        // The target starts as a real 4 x 4 picture, so finding it null afterwards proves that a
        // failed load resets it.
        QPixmap p(4, 4);
        EXPECT_FALSE(loadCachedPixmap(name, p)) << qPrintable(name);
        EXPECT_TRUE(p.isNull());
        QPixmap found;
        EXPECT_FALSE(QPixmapCache::find(name, &found));
    }
}

TEST(Pictures, OnlyARegularFileIsRead)
{
    // A FIFO or a folder in a picture's place is refused without being
    // waited on; the open of a FIFO would block the window for ever.
    const QString fifo = ulmitest::tempRoot() + "/pipe.png";
    // Both mkfifo and mkdir fail when the path already exists, so the temporary root must not hold
    // these names beforehand.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString dir = ulmitest::tempRoot() + "/folder.png";
    ASSERT_TRUE(QDir().mkdir(dir));
    for (const QString &name : {fifo, dir}) {
        ulmitest::FifoWatch watch(fifo);
        QPixmap p(4, 4);
        EXPECT_FALSE(loadCachedPixmap(name, p)) << qPrintable(name);
        EXPECT_TRUE(p.isNull());
        EXPECT_FALSE(watch.fired()) << "the picture's open waited on the FIFO";
    }
}

TEST(Pictures, OversizedPictureIsRefusedBeforeDecoding)
{
    // A tiny file announcing a huge image: a plain PPM header is enough.
    const QString name = ulmitest::tempRoot() + "/huge.ppm";
    {
        QFile f(name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The header promises 60000 * 60000 pixels of three bytes, about 10.8 GB, while only 64
        // bytes of pixel data follow.
        f.write("P6\n60000 60000\n255\n");
        f.write(QByteArray(64, '\x10'));
    }
    QPixmap p;
    EXPECT_FALSE(loadCachedPixmap(name, p));
    EXPECT_TRUE(p.isNull());
}

TEST(Pictures, SecondLoadComesFromTheCache)
{
    const QString name = kittest::testStrip(3, QSize(8, 5));
    QPixmap first;
    ASSERT_TRUE(loadCachedPixmap(name, first));
    // Three frames of 8 x 5 stacked vertically make 8 x 15.
    EXPECT_EQ(first.size(), QSize(8, 15));
    EXPECT_EQ(first.devicePixelRatio(), 1.0);
    // With the file gone, only the cache can still deliver it.
    ASSERT_TRUE(QFile::remove(name));
    QPixmap second;
    ASSERT_TRUE(loadCachedPixmap(name, second));
    // Equal cache keys show that both pixmaps share the same data; a fresh decode of identical
    // pixels would get another key.
    EXPECT_EQ(second.cacheKey(), first.cacheKey());
}

TEST(Pictures, HighResolutionNamesStillLoadAtRatioOne)
{
    // Qt's image reader gives files with an @2x suffix a device pixel ratio of 2. The loader has
    // to end up at 1, so that one picture pixel stays one unit when frames are measured and drawn.
    const QString name = ulmitest::tempRoot() + "/knob@2x.png";
    kittest::makeTestStripImage(2, QSize(10, 10), true).save(name, "PNG");
    QPixmap p;
    ASSERT_TRUE(loadCachedPixmap(name, p));
    EXPECT_EQ(p.devicePixelRatio(), 1.0);
    EXPECT_EQ(p.size(), QSize(10, 20));
}

TEST(Pictures, ScaledCopiesAreKeyedCachedAndDropped)
{
    // The key joins the name and the horizontal and vertical factors with underscores. Factors
    // appear in short form, so 1 gives "1" and not "1.0"; code that looks up a copy must build
    // exactly this text.
    EXPECT_EQ(scaledPixmapKey("knob.png", 0.5, 2), QString("knob.png_0.5_2"));
    EXPECT_EQ(scaledPixmapKey("a", 1, 1.25), QString("a_1_1.25"));

    const QString name = kittest::plainPicture(QSize(10, 7), Qt::red);
    QPixmap unscaled;
    ASSERT_TRUE(loadCachedPixmap(name, unscaled));
    const QString key = scaledPixmapKey(name, 0.5, 2);

    QPixmap target;
    scaledPixmap(unscaled, target, name, 0.5, 2);
    // Each axis has its own factor: 10 * 0.5 = 5 wide and 7 * 2 = 14 high.
    EXPECT_EQ(target.size(), QSize(5, 14));
    QPixmap cached;
    ASSERT_TRUE(QPixmapCache::find(key, &cached));
    EXPECT_EQ(cached.cacheKey(), target.cacheKey());

    QPixmap again;
    scaledPixmap(unscaled, again, name, 0.5, 2);
    // A second request with the same name and factors hands back the cached copy instead of
    // scaling again.
    EXPECT_EQ(again.cacheKey(), target.cacheKey());

    // 7 * 1.5 = 10.5 rounds to the nearest whole pixel.
    QPixmap odd;
    scaledPixmap(unscaled, odd, name, 1.5, 1.5);
    EXPECT_EQ(odd.size(), QSize(15, 11));

    QPixmap restored;
    // Factors of 1 on both axes give the original size back and leave no entry under their key.
    scaledPixmap(unscaled, restored, name, 1, 1);
    EXPECT_EQ(restored.size(), unscaled.size());
    EXPECT_FALSE(QPixmapCache::find(scaledPixmapKey(name, 1, 1), &cached));
}

TEST(Pictures, UnusableScalersKeepTheUnscaledPicture)
{
    const QString name = kittest::plainPicture(QSize(6, 6), Qt::blue);
    QPixmap unscaled;
    ASSERT_TRUE(loadCachedPixmap(name, unscaled));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // One unusable factor per row: zero, negative, not a number, infinite, and one so large that 6
    // * 1e9 pixels would not fit a 32-bit int.
    const double cases[][2] = {{0, 1}, {-2, 1}, {nan, 1}, {1, inf}, {1e9, 1}};
    for (const auto &c : cases) {
        QPixmap t;
        scaledPixmap(unscaled, t, name, c[0], c[1]);
        EXPECT_EQ(t.size(), unscaled.size()) << c[0] << " " << c[1];
    }
    // With a null source even valid factors leave nothing to show, so the previous 3 x 3 content
    // must be replaced by a null pixmap.
    QPixmap t(3, 3);
    scaledPixmap(QPixmap(), t, "nothing", 2, 2);
    EXPECT_TRUE(t.isNull());
}

TEST(Pictures, TransparentCopySetsEveryAlpha)
{
    QImage image(2, 1, QImage::Format_ARGB32);
    image.setPixel(0, 0, qRgba(0, 0, 0, 0));
    image.setPixel(1, 0, qRgba(200, 40, 10, 255));
    // Alpha is replaced, not multiplied: the fully transparent pixel rises from 0 to 128 and the
    // opaque one drops from 255 to 128.
    const QPixmap half = makeTransparentPixmap(QPixmap::fromImage(image), 128);
    EXPECT_EQ(qAlpha(pixelOf(half, 0, 0)), 128);
    const QRgb opaque = pixelOf(half, 1, 0);
    EXPECT_EQ(qAlpha(opaque), 128);
    // A tolerance of 1 allows for premultiplied storage: 200 at alpha 128 is held as 100 and reads
    // back as about 199.
    EXPECT_NEAR(qRed(opaque), 200, 1);
    EXPECT_NEAR(qGreen(opaque), 40, 1);
    EXPECT_TRUE(makeTransparentPixmap(QPixmap(), 128).isNull());
}

TEST(Pictures, WhiteKeyingOnlyTakesPureWhite)
{
    QImage image(3, 1, QImage::Format_ARGB32);
    image.setPixel(0, 0, qRgba(255, 255, 255, 255));
    // Blue is one step short of white, so this pixel must stay opaque; the match is exact, without
    // tolerance.
    image.setPixel(1, 0, qRgba(255, 255, 254, 255));
    image.setPixel(2, 0, qRgba(10, 20, 30, 40));
    const QPixmap keyed = makeWhiteKeyedPixmap(QPixmap::fromImage(image));
    EXPECT_EQ(qAlpha(pixelOf(keyed, 0, 0)), 0);
    EXPECT_EQ(qAlpha(pixelOf(keyed, 1, 0)), 255);
    // The source alpha of 40 is not kept: a pixel that is not keyed out comes back fully opaque.
    EXPECT_EQ(qAlpha(pixelOf(keyed, 2, 0)), 255);
}

TEST(Pictures, UnitClampAndSquareLaw)
{
    EXPECT_EQ(clampUnit(std::numeric_limits<double>::quiet_NaN()), 0.0);
    EXPECT_EQ(clampUnit(-3), 0.0);
    EXPECT_EQ(clampUnit(7), 1.0);
    EXPECT_EQ(clampUnit(0.25), 0.25);
    // The expected numbers fit position = 1 - (1 - value)^2, so 0.75 gives 1 - 0.0625 = 0.9375.
    // The inverse is 1 - sqrt(1 - position), so 0.75 gives 1 - 0.5 = 0.5.
    EXPECT_DOUBLE_EQ(squareLawPosition(0.75), 0.9375);
    EXPECT_DOUBLE_EQ(squareLawValue(0.75), 0.5);
    EXPECT_DOUBLE_EQ(squareLawValue(squareLawPosition(0.3)), 0.3);
    EXPECT_EQ(squareLawValue(std::numeric_limits<double>::quiet_NaN()), 0.0);
}

TEST(FilmStrip, FramesOfBothOrientations)
{
    const QPixmap vertical = QPixmap::fromImage(kittest::makeTestStripImage(31, QSize(20, 10), true));
    ZeFilmStrip v(vertical, 31, true);
    EXPECT_EQ(v.frameSize(), QSize(20, 10));
    EXPECT_EQ(v.frameForValue(0.0), 0);
    // The value spans the 31 frames as indices 0 to 30, so 0.5 lands on 15, and 1.2 is held at the
    // last index.
    EXPECT_EQ(v.frameForValue(0.5), 15);
    EXPECT_EQ(v.frameForValue(1.0), 30);
    EXPECT_EQ(v.frameForValue(1.2), 30);
    EXPECT_EQ(v.frameRect(30), QRect(0, 300, 20, 10));
    // An index past the end is held at frame 30, whose top edge is 30 * 10 = 300, so the rectangle
    // stays inside the strip.
    EXPECT_EQ(v.frameRect(99), QRect(0, 300, 20, 10));

    const QPixmap side = QPixmap::fromImage(kittest::makeTestStripImage(4, QSize(6, 9), false));
    ZeFilmStrip h(side, 4, false);
    EXPECT_EQ(h.frameSize(), QSize(6, 9));
    // Frames laid side by side advance along x: frame 2 starts at 2 * 6 = 12.
    EXPECT_EQ(h.frameRect(2), QRect(12, 0, 6, 9));

    QImage out(6, 9, QImage::Format_ARGB32);
    out.fill(Qt::white);
    QPainter p(&out);
    h.drawFrame(p, 2);
    p.end();
    EXPECT_EQ(kittest::frameOfColour(out.pixelColor(3, 4)), 2);
}

TEST(FilmStrip, CountsBelowOneAndNoPictureAreSafe)
{
    const QPixmap strip = QPixmap::fromImage(kittest::makeTestStripImage(2, QSize(4, 4), true));
    for (int n : {0, -5}) {
        ZeFilmStrip s(strip, n, true);
        EXPECT_EQ(s.frameCount(), 1);
        // A count below one is treated as a single frame covering the whole 4 x 8 strip, which
        // also avoids dividing by zero.
        EXPECT_EQ(s.frameSize(), QSize(4, 8));
        EXPECT_EQ(s.frameForValue(1.0), 0);
    }
    ZeFilmStrip none(QPixmap(), 10, true);
    EXPECT_EQ(none.frameSize(), QSize(0, 0));
    QImage out(2, 2, QImage::Format_ARGB32);
    QPainter p(&out);
    // There is no expectation after this call; drawing from a strip without a picture only has to
    // return normally.
    none.drawFrame(p, 3);
}

TEST(Kit, SettingsAndFontSubstitution)
{
    // These settings are shared by the whole process, so the defaults can be checked only while no
    // earlier test has left them changed.
    EXPECT_EQ(defaultLabelTextColor(), QColor("#000000"));
    EXPECT_EQ(defaultLabelShadowColor(), QColor("#000000"));
    EXPECT_TRUE(menuArrowPicture().isEmpty());
    EXPECT_EQ(knobDragMode(), 0);
    setDefaultLabelTextColor(QColor("#204080"));
    setMenuArrowPicture(":/menuarrow.png");
    // Mode 7 is not accepted and the mode still reads 0, so unlike the colour and the arrow
    // picture it needs no restoring below.
    setKnobDragMode(7);
    EXPECT_EQ(defaultLabelTextColor(), QColor("#204080"));
    EXPECT_EQ(menuArrowPicture(), QString(":/menuarrow.png"));
    EXPECT_EQ(knobDragMode(), 0);
    setDefaultLabelTextColor(QColor("#000000"));
    setMenuArrowPicture(QString());

    kittest::setUpKit();
    // The second call is deliberate: the count of 1 below shows that repeated set-up does not add
    // the substitute twice.
    kittest::setUpKit();
    for (const char *family : {"Verdana", "Sansa Std Normal"}) {
        EXPECT_EQ(QFont::substitutes(family).filter("dejavu sans", Qt::CaseInsensitive).size(), 1);
        QFont f(family);
        f.setPointSize(11);
        // QFontInfo reports the font actually matched, while QFont would only repeat the requested
        // family. This needs DejaVu Sans installed and neither requested family present.
        EXPECT_EQ(QFontInfo(f).family(), QString("DejaVu Sans")) << family;
    }
}

} // namespace
