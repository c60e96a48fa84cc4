// Meters: revealed levels, the colour bar, the fader meters' handles, curves,
// dB tool tips, resets and edit brackets, and degenerate sizes.
#include <gtest/gtest.h>

#include <QLabel>
#include <QToolTip>

#include <cmath>
#include <limits>

#include "controls/QGuiMeters.h"
#include "controls/QGuiMovie.h"
#include "core/QGuiValue.h"
#include "support/KitTestSupport.h"
#include "support/window_language.h"

namespace {

// Tests compare pixels for exact equality, so these two colours must stay distinct and opaque. A
// picture that was blended or scaled smoothly would match neither of them.
const QColor Off(10, 10, 60);
const QColor On(240, 120, 0);

class MeterTest : public ::testing::Test
{
protected:
    // googletest calls this once, before the first test of the suite, so the kit is ready before
    // any widget is built.
    static void SetUpTestSuite() { kittest::setUpKit(); }
};

// Last row (or column) at which the grabbed widget shows the on colour.
int firstOnRow(QWidget *w)
{
    // Grabs the widget as it would paint now and scans the middle column downwards, so the result
    // is the topmost lit row.
    const QImage img = kittest::grabImage(w);
    for (int y = 0; y < img.height(); ++y)
        if (img.pixelColor(img.width() / 2, y) == On)
            return y;
    // The height stands for "nothing lit". That is why the level of -1.0 below expects row 100 on
    // a meter 100 high.
    return img.height();
}

// Drives one tall and one wide meter through a shared value and reads the level back from the
// painted pixels. No call sets a direction: the 10 x 100 pictures fill upwards and the 100 x 8
// pictures fill to the right.
TEST_F(MeterTest, VuMeterRevealsTheOnPictureUpToTheLevel)
{
    QGuiValue v(1);
    QGuiVuMeter m(nullptr, kittest::plainPicture(QSize(10, 100), Off), kittest::plainPicture(QSize(10, 100), On));
    m.setModel(&v);
    EXPECT_EQ(m.size(), QSize(10, 100));
    EXPECT_FALSE(m.isHorizontal());
    v.setValue(0.3);
    // A level of 0.3 lights the bottom 30 of 100 rows, so the first lit row is 100 - 30 = 70.
    EXPECT_EQ(firstOnRow(&m), 70);
    // In decibel mode a level of 1.0 lights 75 rows, and 2.0 is full scale. Beyond either end the
    // bar stays full or empty.
    const struct { double level; int row; } dB[] = {{1.0, 25}, {2.0, 0}, {5.0, 0}, {-1.0, 100}};
    m.setDecibelMode(true);
    for (const auto &c : dB) {
        v.setValue(c.level);
        EXPECT_EQ(firstOnRow(&m), c.row) << c.level;
    }
    // NaN has to become a real position before any pixel arithmetic, because it passes through
    // ordinary comparisons unclamped.
    EXPECT_EQ(m.levelPosition(std::numeric_limits<double>::quiet_NaN()), 0.0);

    QGuiVuMeter h(nullptr, kittest::plainPicture(QSize(100, 8), Off), kittest::plainPicture(QSize(100, 8), On));
    h.setModel(&v);
    h.setDecibelMode(false);
    v.setValue(0.4);
    const QImage img = kittest::grabImage(&h);
    // At 0.4 of 100 columns, 0 to 39 are lit, so 39 and 40 are the two sides of the edge.
    EXPECT_EQ(img.pixelColor(39, 4), On);
    EXPECT_EQ(img.pixelColor(40, 4), Off);
    // Only the horizontal factor is 2, so the width doubles and the height stays 8.
    h.scaleControl(2.0, 1.0);
    EXPECT_EQ(h.size(), QSize(200, 8));
}

// The level does two things here: it sets how far the bar reaches, and it mixes the bar's colour
// between the first two colours. The third colour shows where the bar does not reach.
TEST_F(MeterTest, ColourMeterBlendsAndFills)
{
    QGuiValue v(1);
    QColorMeter m(nullptr, Qt::black, Qt::white, QColor(0, 0, 255), false, true);
    m.setModel(&v);
    m.setFixedSize(10, 100);
    v.setValue(0.25);
    const QImage img = kittest::grabImage(&m);
    // A quarter of the way from black to white is 0.25 * 255 = 63.75, rounded to 64. The bar
    // covers rows 75 to 99, so row 74 is the first one in the background colour.
    EXPECT_EQ(img.pixelColor(5, 99), QColor(64, 64, 64));
    EXPECT_EQ(img.pixelColor(5, 75), QColor(64, 64, 64));
    EXPECT_EQ(img.pixelColor(5, 74), QColor(0, 0, 255));
    // Levels above full scale cannot overflow a colour channel.
    v.setValue(3.0);
    EXPECT_EQ(kittest::grabImage(&m).pixelColor(5, 0), QColor(255, 255, 255));
    // NaN gives the colour of level 0, here black.
    EXPECT_EQ(m.colourFor(std::numeric_limits<double>::quiet_NaN()), QColor(0, 0, 0));
}

// Checks that the value follows moves and not the press, that each press and its release form one
// edit bracket, and that a Ctrl press resets at once.
TEST_F(MeterTest, ColourMeterDragsOnlyWithTheMouseEnabled)
{
    QGuiValue v(1);
    v.setDefaultValue(0.8);
    kittest::EditCounter edits(&v);
    QColorMeter m(nullptr, Qt::black, Qt::white, Qt::blue, true, true);
    m.setModel(&v);
    m.setFixedSize(100, 10);
    kittest::press(&m, QPoint(30, 5));
    EXPECT_DOUBLE_EQ(v.value(), 0.0); // the press alone sets nothing
    kittest::move(&m, QPoint(30, 5));
    EXPECT_DOUBLE_EQ(v.value(), 0.3);
    // The position is clamped to the meter: x 400 on a width of 100 gives 1.0, not 4.0.
    kittest::move(&m, QPoint(400, 5));
    EXPECT_DOUBLE_EQ(v.value(), 1.0);
    kittest::release(&m, QPoint(400, 5));
    kittest::press(&m, QPoint(10, 5), Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(v.value(), 0.8);
    kittest::release(&m, QPoint(10, 5));
    kittest::release(&m, QPoint(10, 5)); // a stray release closes nothing
    // Two presses were followed by three releases. The counts must match, because an end without a
    // start would unbalance whoever groups edits by these brackets.
    EXPECT_EQ(edits.starts, 2);
    EXPECT_EQ(edits.ends, 2);

    // The value still holds 0.8 from the reset, so a drag to x 50 would show as 0.5 if it got
    // through.
    m.setMouseEnabled(false);
    kittest::press(&m, QPoint(50, 5));
    kittest::move(&m, QPoint(50, 5));
    EXPECT_DOUBLE_EQ(v.value(), 0.8);

    QColorMeter empty(nullptr, Qt::black, Qt::white, Qt::blue, true, true);
    empty.setModel(&v);
    // With no width there is nothing to divide the mouse position by, so the drag has to leave the
    // value alone.
    empty.setFixedSize(0, 0);
    kittest::press(&empty, QPoint(0, 0));
    kittest::move(&empty, QPoint(0, 0));
    EXPECT_DOUBLE_EQ(v.value(), 0.8);
}

TEST_F(MeterTest, FaderMeterToolTipsAndHandle)
{
    QGuiValue fader(1), left(2), right(3);
    fader.setDefaultValue(0.5);
    QGuiFaderMeter m(nullptr, kittest::plainPicture(QSize(200, 30), Off), kittest::plainPicture(QSize(10, 28), On),
                     kittest::plainPicture(QSize(180, 6), On), 1, &fader, {&left, &right}, 2, true, 2, 10, 0, true);
    EXPECT_EQ(m.size(), QSize(200, 30));
    ASSERT_EQ(m.meters().size(), 2);
    EXPECT_EQ(m.meters().at(0)->pos(), QPoint(10, 2));
    // The second meter starts 8 pixels below the first, which is its height of 6 and a gap of 2.
    EXPECT_EQ(m.meters().at(1)->pos(), QPoint(10, 10));
    // The text is 20 log10(2 v): 0.5 gives 0 dB and 1.0 gives 6.02 dB.
    m.updateToolTip(0.5, false);
    EXPECT_EQ(m.toolTip(), QStringLiteral("Volume: 0.00 dB"));
    m.updateToolTip(1.0, false);
    EXPECT_EQ(m.toolTip(), QStringLiteral("Volume: 6.02 dB"));

    // Square law: 0.5 sits at position 0.75 of the travel of 190.
    fader.setValue(0.5);
    // The travel is 200 - 10 = 190, and 0.75 * 190 = 142.5 is cut to 142. The handle is 28 high in
    // a meter of 30, which leaves 1 pixel above it.
    EXPECT_EQ(m.handleLabel()->pos(), QPoint(142, 1));
    kittest::EditCounter edits(&fader);
    kittest::press(&m, QPoint(100, 10));
    // The added 5 is half the handle's width, since the mouse holds the handle by its centre.
    // Integer division gives 142, so the position is 142 / 190 = 0.747 and not quite 0.75, hence
    // the tolerance of 0.01.
    kittest::move(&m, QPoint(5 + 190 * 3 / 4, 10));
    EXPECT_NEAR(fader.value(), 0.5, 0.01);
    kittest::release(&m, QPoint(0, 0));
    EXPECT_EQ(edits.starts, 1);
    EXPECT_EQ(edits.ends, 1);
    fader.setValue(0.9);
    kittest::press(&m, QPoint(100, 10), Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(fader.value(), 0.5);
    kittest::release(&m, QPoint(0, 0));

    // Movie meters instead of vu meters, vertical row; a handle without travel.
    QGuiFaderMeter movies(nullptr, kittest::plainPicture(QSize(40, 100), Off),
                          kittest::plainPicture(QSize(40, 100), On), kittest::testStrip(4, QSize(8, 90)), 0,
                          &fader, {&left}, 1, false, 3, 0, 5, false);
    ASSERT_EQ(movies.meters().size(), 1);
    // The cast tells the two kinds of meter apart, because meters() hands out both through a
    // common type.
    EXPECT_NE(qobject_cast<QGuiMovie *>(movies.meters().at(0)), nullptr);
    fader.setValue(0.2);
    // Handle and background are both 40 x 100, so the travel is 0 and a drag must not divide by
    // it.
    kittest::press(&movies, QPoint(5, 5));
    kittest::move(&movies, QPoint(5, 5));
    EXPECT_DOUBLE_EQ(fader.value(), 0.2);
    kittest::release(&movies, QPoint(5, 5));
}

TEST_F(MeterTest, FaderMeterToolTipIsTheValuesDecibelsAtRestAndWhileDragged)
{
    QGuiValue fader(1), level(2);
    QGuiFaderMeter m(nullptr, kittest::plainPicture(QSize(200, 30), Off), kittest::plainPicture(QSize(10, 28), On),
                     kittest::plainPicture(QSize(180, 6), On), 1, &fader, {&level}, 1, true, 2, 10, 0, true);
    // At rest: 20 log10(2 v) of the value, not of the handle's position on
    // the square-law track (0.5 sits at 0.75 of it, which would read 3.52 dB).
    const struct { double value; const char *text; } rest[] = {
        {0.5, "Volume: 0.00 dB"}, {1.0, "Volume: 6.02 dB"}, {0.25, "Volume: -6.02 dB"}};
    for (const auto &c : rest) {
        // No test code calls updateToolTip here: the change of the value alone must refresh the
        // text.
        fader.setValue(c.value);
        EXPECT_EQ(m.toolTip().toStdString(), c.text) << c.value;
    }
    {
        const WindowLanguage german(QLocale::German);
        // The last case above left the value at 0.25. Going by way of 0.5 makes the next call a
        // real change, so the text is built again under the German language.
        fader.setValue(0.5);
        fader.setValue(0.25);
        EXPECT_EQ(m.toolTip(), QStringLiteral("Volume: -6,02 dB"));
    }
    // Dragged: the text of the value the drag gives, whichever the spot.
    kittest::press(&m, QPoint(100, 10));
    // The positions run from 35 to 190 of the travel of 190, so the last one is full scale.
    for (int x : {5 + 190 * 3 / 4, 40, 150, 195}) {
        kittest::move(&m, QPoint(x, 10));
        // The expected text is worked out from the value after the move, so it does not depend on
        // how the curve maps the position.
        const QString expected =
            QStringLiteral("Volume: %1 dB").arg(20.0 * std::log10(2.0 * fader.value()), 0, 'f', 2);
        EXPECT_EQ(m.toolTip().toStdString(), expected.toStdString()) << x;
        // A platform may show no tool tip window during a test, so its text is compared only when
        // there is one.
        if (QToolTip::isVisible()) {
            EXPECT_EQ(QToolTip::text().toStdString(), expected.toStdString()) << x;
        }
    }
    kittest::release(&m, QPoint(195, 10));
    EXPECT_EQ(m.toolTip(), QStringLiteral("Volume: 6.02 dB"));
}

TEST_F(MeterTest, FaderMeterSurvivesItsValuesBeingDeleted)
{
    // Both values live on the heap so that they can go before the control and in the middle of a
    // drag. The null in the list is an input too: a meter may have no value.
    auto *fader = new QGuiValue(1);
    auto *meter = new QGuiValue(2);
    QGuiFaderMeter m(nullptr, kittest::plainPicture(QSize(100, 20), Off), kittest::plainPicture(QSize(10, 18), On),
                     kittest::plainPicture(QSize(90, 6), On), 1, fader, {meter, nullptr}, 2, true, 1, 0, 0, true);
    kittest::press(&m, QPoint(10, 5));
    delete fader;
    delete meter;
    kittest::move(&m, QPoint(50, 5));
    kittest::release(&m, QPoint(50, 5));
    // Painting reads the levels as well, so it must also cope with the values being gone.
    m.grab();
}

TEST_F(MeterTest, ZeFaderMeterCurves)
{
    QGuiValue fader(1);
    ZeFaderMeter m(nullptr, &fader, nullptr, QString(), QString(), 0, 0, QRect());
    // Log takes the cube root (0.125 gives 0.5) and InverseLog the cube (0.125 gives 0.001953125).
    // Negative values end at position 0.
    const struct { int type; double value; double position; } cases[] = {
        {ZeFaderMeter::Linear, 0.3, 0.3},   {ZeFaderMeter::Log, 0.125, 0.5},
        {ZeFaderMeter::InverseLog, 0.125, 0.001953125}, {ZeFaderMeter::Square, 0.5, 0.75},
        {ZeFaderMeter::Log, -0.5, 0.0},     {ZeFaderMeter::InverseLog, 0.0, 0.0}};
    for (const auto &c : cases) {
        m.setScaleType(c.type);
        EXPECT_NEAR(m.toPosition(c.value), c.position, 1e-9) << c.type << " " << c.value;
        // A negative value was clamped to position 0, so it cannot come back from there and the
        // round trip is left out.
        if (c.value >= 0) {
            EXPECT_NEAR(m.toValue(c.position), c.value, 1e-9) << c.type;
        }
    }
    m.setScaleType(9);
    // The loop ended on InverseLog, so this shows a fall back to Linear and not the old type being
    // kept.
    EXPECT_EQ(m.scaleType(), ZeFaderMeter::Linear);
    EXPECT_EQ(m.toValue(std::numeric_limits<double>::quiet_NaN()), 0.0);
}

TEST_F(MeterTest, ZeFaderMeterDragResetAndToolTip)
{
    QGuiValue fader(1), level(2);
    fader.setDefaultValue(0.9);
    // A horizontal meter 110 wide with a 10 pixel handle: travel 100.
    ZeFaderMeter m(nullptr, &fader, &level, kittest::plainPicture(QSize(10, 20), On),
                   kittest::plainPicture(QSize(110, 20), Off), 0, 0, QRect());
    EXPECT_EQ(m.size(), QSize(110, 20));
    m.setScaleType(ZeFaderMeter::Log);
    kittest::EditCounter edits(&fader);
    kittest::press(&m, QPoint(55, 10));
    // (55 - 5) / 100 is position 0.5, and the Log curve gives back its cube, 0.125.
    kittest::move(&m, QPoint(55, 10)); // position 0.5
    EXPECT_NEAR(fader.value(), 0.125, 1e-12);
    kittest::release(&m, QPoint(55, 10));
    EXPECT_EQ(edits.starts, 1);
    EXPECT_EQ(edits.ends, 1);
    kittest::press(&m, QPoint(5, 5), Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(fader.value(), 0.5); // its own reset value, not the value's default
    EXPECT_EQ(m.toolTip(), QStringLiteral("0.00 dB"));
    kittest::release(&m, QPoint(5, 5));

    // The meter part: a level of 0.5 shows the meter picture over half the width.
    level.setValue(0.5);
    m.setScaleType(ZeFaderMeter::Linear);
    // A fader at 0 parks the handle over columns 0 to 9, clear of the columns sampled below.
    fader.setValue(0.0);
    const QImage img = kittest::grabImage(&m);
    // Half of 110 is 55 columns, so 50 lies inside the shown part and 60 outside. The colour Off
    // serves as the meter picture here, so finding it means lit.
    EXPECT_EQ(img.pixelColor(50, 10), Off);
    EXPECT_NE(img.pixelColor(60, 10), Off);

    // A handle as wide as the meter leaves no travel: moves change nothing.
    ZeFaderMeter tight(nullptr, &fader, &level, kittest::plainPicture(QSize(110, 20), On),
                       kittest::plainPicture(QSize(110, 20), Off), 0, 0, QRect());
    fader.setValue(0.3);
    kittest::press(&tight, QPoint(5, 5));
    kittest::move(&tight, QPoint(80, 5));
    kittest::release(&tight, QPoint(80, 5));
    EXPECT_DOUBLE_EQ(fader.value(), 0.3);
}

TEST_F(MeterTest, MeterFaderRepaintsOncePerBurst)
{
    QGuiMeterFader m;
    QGuiValue v(1);
    v.connectTo(&m);
    // The value changes twice before anything is painted. The first change marks a repaint as
    // pending, and the one grab afterwards settles both.
    v.setValue(0.2);
    EXPECT_TRUE(m.isRepaintPending());
    v.setValue(0.3);
    m.grab();
    EXPECT_FALSE(m.isRepaintPending());
}

} // namespace
