// The rainbow ramps, the value list's row rules, the value group view's bars,
// presets and modifier clicks, and the two small dialogs.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QListWidget>
#include <QMenu>
#include <QTimer>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "controls/QStringListSelector.h"
#include "controls/ZeGuiValueList.h"
#include "controls/ZeRainbowColors.h"
#include "core/QGuiValue.h"
#include "support/KitTestSupport.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

class ValueListTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { kittest::setUpKit(); }
};

TEST_F(ValueListTest, RainbowTable)
{
    // The count of 3 plays no part here: tableColor takes a position from 0 to 1, not a cycle
    // step.
    ZeRainbowColors r(3);
    // Table colour 0 is computed as (64, 64, 255) and kept fully saturated.
    EXPECT_EQ(r.tableColor(0.0), QColor(0, 0, 255));
    // Positions below 0 and NaN must land on entry 0 before any conversion to an array index.
    for (double x : {-5.0, kNaN, -1e300})
        EXPECT_EQ(r.tableColor(x), QColor(0, 0, 255)) << x;
    // From 1.0 upwards, infinity included, the answer is black and not the last table entry.
    for (double x : {1.0, 1.5, 1e300, std::numeric_limits<double>::infinity()})
        EXPECT_EQ(r.tableColor(x), QColor(0, 0, 0)) << x;
    // An independent computation of entry 64: t = 0.425 turns, sines at 330, 210 and 90 degrees.
    const double t = 64.0 / 128 * 0.85 * 2 * M_PI;
    // 0.425 turns are 153 degrees, so the three sines are taken at 123, 3 and 243 degrees, which
    // gives raw = (234, 134, 14).
    const QColor raw(int(std::sin(t + 11 * M_PI / 6) * 127 + 128), int(std::sin(t + 7 * M_PI / 6) * 127 + 128),
                     int(std::sin(t + M_PI / 2) * 127 + 128));
    const QColor stored = r.tableColor(0.5);
    // The table keeps the hue and value of the raw colour and replaces its saturation; the
    // tolerances absorb the rounding to 8-bit components.
    EXPECT_NEAR(stored.hsvHueF(), raw.hsvHueF(), 0.01);
    EXPECT_NEAR(stored.hsvSaturationF(), 1.0, 0.01);
    EXPECT_NEAR(stored.valueF(), raw.valueF(), 0.01);

    // A new saturation applies to lookups made afterwards on the same object, and NaN falls back
    // to full saturation.
    r.setSaturation(0.5);
    EXPECT_NEAR(r.tableColor(0.0).hsvSaturationF(), 0.5, 0.01);
    r.setSaturation(kNaN);
    EXPECT_NEAR(r.tableColor(0.0).hsvSaturationF(), 1.0, 0.01);
}

TEST_F(ValueListTest, RainbowRampAndCycle)
{
    ZeRainbowColors r(3);
    // This ramp is separate from the table: black at 0, half green and half blue at 0.5, red at 1,
    // with NaN treated as 0.
    const QColor mid = r.colorAt(0.5);
    EXPECT_NEAR(mid.redF(), 0.0, 0.01);
    EXPECT_NEAR(mid.greenF(), 0.5, 0.01);
    EXPECT_NEAR(mid.blueF(), 0.5, 0.01);
    EXPECT_EQ(r.colorAt(1.0), QColor(255, 0, 0));
    EXPECT_EQ(r.colorAt(-1.0), QColor(0, 0, 0));
    EXPECT_EQ(r.colorAt(kNaN), QColor(0, 0, 0));
    EXPECT_EQ(r.colorAt(1e300), QColor(255, 0, 0));

    // The probe has another count on purpose, since colorAt must not depend on it. Three colours
    // sit at 0, 1/3 and 2/3, so the fourth call wraps round to 0 and position 1 is not used.
    ZeRainbowColors probe(1);
    const std::vector<QColor> expected = {probe.colorAt(0.0), probe.colorAt(1.0 / 3), probe.colorAt(2.0 / 3),
                                          probe.colorAt(0.0)};
    for (const QColor &c : expected)
        EXPECT_EQ(r.nextColor(), c);

    // A count of 0 (or below) cycles through one colour, with no division by zero.
    ZeRainbowColors none(0);
    EXPECT_EQ(none.colorCount(), 1);
    EXPECT_EQ(none.nextColor(), QColor(0, 0, 0));
    EXPECT_EQ(none.nextColor(), QColor(0, 0, 0));
}

TEST_F(ValueListTest, ValueListRowRules)
{
    QGuiValue v(1);
    v.setMenuItems({"a", "b", "c", "d"});
    v.setValue(2.0);
    ZeGuiValueList list(nullptr, &v);
    ASSERT_EQ(list.list()->count(), 4);
    EXPECT_EQ(list.list()->currentRow(), 2);
    // The link works both ways: the value selected row 2 above, and picking row 3 now writes 3.0
    // back.
    list.list()->setCurrentRow(3);
    EXPECT_DOUBLE_EQ(v.value(), 3.0);
    v.setValue(4.0); // one past the rows: no item, nothing changes
    EXPECT_EQ(list.list()->count(), 4);
    EXPECT_EQ(list.list()->currentRow(), 3);
    v.setValue(7.0); // beyond: one rebuild, then an empty list
    EXPECT_EQ(list.list()->count(), 0);
    // The value is still 7.0 at this point, so it has to come back into range before a row can be
    // selected again.
    v.setMenuItems({"x", "y"});
    v.setValue(1.0);
    EXPECT_EQ(list.list()->count(), 2);
    EXPECT_EQ(list.list()->currentRow(), 1);
    v.setValue(-1.0);
    EXPECT_EQ(list.list()->count(), 0);
    // 1e300 does not fit an int, so the range has to be judged before the value becomes a row
    // number.
    v.setValue(1e300);
    EXPECT_EQ(list.list()->count(), 0);

    // Qt holds back resize events for a hidden widget, so the list must be shown before its child
    // can be expected to follow the new size.
    list.show();
    list.resize(120, 80);
    QCoreApplication::processEvents();
    EXPECT_EQ(list.list()->size(), QSize(120, 80));
    auto *gone = new QGuiValue(2);
    ZeGuiValueList orphan(nullptr, gone);
    delete gone;
    // The value died before its list did. The row change must find the model pointer already
    // cleared and write nothing.
    orphan.currentRowChanged(1);
    EXPECT_EQ(orphan.model(), nullptr);
}

// Ten values in a 200 by 100 view: with the index axis each bar owns 20 pixels of width, and one
// pixel of height is worth 0.01.
class GroupView : public ValueListTest
{
protected:
    void SetUp() override
    {
        for (int i = 0; i < 10; ++i) {
            values.push_back(std::make_unique<QGuiValue>(i + 1));
            list << values.back().get();
        }
        view = std::make_unique<ZeValueGroupView>(list);
        view->setFrequencyRange(20.0, 0.0); // index axis
        view->resize(200, 100);
    }
    std::vector<double> read() const
    {
        std::vector<double> out;
        for (const auto &v : values)
            out.push_back(v->value());
        return out;
    }
    // Members are destroyed in reverse order, so the view goes before the values it points to;
    // keep the values declared first.
    std::vector<std::unique_ptr<QGuiValue>> values;
    QList<QGuiValue *> list;
    std::unique_ptr<ZeValueGroupView> view;
};

TEST_F(GroupView, PresetShapes)
{
    // The loop runs over the wanted values, so a list shorter than ten would leave the remaining
    // bars unchecked.
    auto expectValues = [this](const std::vector<double> &want) {
        const std::vector<double> got = read();
        for (size_t i = 0; i < want.size(); ++i)
            EXPECT_NEAR(got[i], want[i], 1e-12) << "bar " << i;
    };
    // Bar i gets 0.75 * (10 - i) / 10, so bar 3 is 0.525 and the last bar stays above 0. Ascending
    // uses 0.75 * i / 10 and starts at 0.
    view->applyPreset(ZeValueGroupView::Descending);
    expectValues({0.75, 0.675, 0.6, 0.525, 0.45, 0.375, 0.3, 0.225, 0.15, 0.075});
    view->applyPreset(ZeValueGroupView::Ascending);
    expectValues({0, 0.075, 0.15, 0.225, 0.3, 0.375, 0.45, 0.525, 0.6, 0.675});
    // Bars change in pairs by (i / 2) % 2: bars 2 and 3 give 1 and are set to 0.5. TwoOne is the
    // same pattern inverted.
    view->applyPreset(ZeValueGroupView::OneTwo);
    expectValues({0, 0, 0.5, 0.5, 0, 0, 0.5, 0.5, 0, 0});
    view->applyPreset(ZeValueGroupView::TwoOne);
    expectValues({0.5, 0.5, 0, 0, 0.5, 0.5, 0, 0, 0.5, 0.5});
    view->applyPreset(ZeValueGroupView::Each2ndA);
    expectValues({0, 0.5, 0, 0.5, 0, 0.5, 0, 0.5, 0, 0.5});
    view->applyPreset(ZeValueGroupView::AllFull);
    expectValues(std::vector<double>(10, 1.0));
    EXPECT_EQ(ZeValueGroupView::presetNames().size(), 9);
}

TEST_F(GroupView, RightClickMenuChoosesAPreset)
{
    // Queued before the press because it has to run while the press is still being handled and the
    // menu is open.
    QTimer::singleShot(0, [] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        // A failed assertion leaves the lambda, not the test, so the lines after the press would
        // still run.
        ASSERT_NE(menu, nullptr);
        for (QAction *a : menu->actions())
            if (a->text() == QStringLiteral("Descending"))
                a->trigger();
        // The press does not return while the menu is up, so the menu is closed even if no action
        // matched.
        menu->close();
    });
    kittest::press(view.get(), QPoint(5, 5), Qt::NoModifier, Qt::RightButton);
    EXPECT_DOUBLE_EQ(values[0]->value(), 0.75);
}

TEST_F(GroupView, ClicksAndModifiers)
{
    // x = 5 lies in bar 0, and y = 25 of 100 counts from the top, which gives 1 - 0.25 = 0.75.
    kittest::press(view.get(), QPoint(5, 25));
    EXPECT_DOUBLE_EQ(values[0]->value(), 0.75);
    kittest::move(view.get(), QPoint(25, 50));
    EXPECT_DOUBLE_EQ(values[1]->value(), 0.5);
    const struct { Qt::KeyboardModifiers mods; double v; } cases[] = {
        {Qt::ShiftModifier, 1.0}, {Qt::AltModifier, 0.0}, {Qt::ControlModifier, 0.5}};
    for (const auto &c : cases) {
        // x = 45 is bar 2. The last y, 100, would give 0 without a modifier, so the 1.0 for Shift
        // and 0.5 for Control must come from the key and not from the height.
        for (int y : {0, 60, 100})
            view->setValueAt(45, y, c.mods);
        EXPECT_DOUBLE_EQ(values[2]->value(), c.v);
    }
    // Left of the first bar and right of the last one: nothing.
    view->applyPreset(ZeValueGroupView::AllZero);
    // y = 10 would write 0.9 into any bar it hit, which shows against the zeros. -5 / 20 truncates
    // to 0 in integers, so a negative x needs its own test, while 200 / 20 = 10 is one past the
    // last bar.
    view->setValueAt(-5, 10, Qt::NoModifier);
    view->setValueAt(200, 10, Qt::NoModifier);
    view->setValueAt(std::numeric_limits<int>::max(), 10, Qt::NoModifier);
    for (double v : read())
        EXPECT_DOUBLE_EQ(v, 0.0);
}

TEST_F(GroupView, PaintsBarsOnBothAxesAndSurvivesBadRanges)
{
    view->applyPreset(ZeValueGroupView::AllFull);
    // At 20 pixels a bar fills its slot, so x = 10 and x = 30 are the middles of bars 0 and 1,
    // coloured from table positions 0 / 10 and 1 / 10.
    view->setBarWidth(20.0);
    QImage img = kittest::grabImage(view.get());
    EXPECT_EQ(img.pixelColor(10, 50), view->tableColor(0.0));
    EXPECT_EQ(img.pixelColor(30, 50), view->tableColor(0.1));

    view->setFrequencyRange(20.0, 20000.0);
    EXPECT_TRUE(view->usesFrequencyAxis());
    img = kittest::grabImage(view.get());
    EXPECT_FALSE(img.isNull());

    // A lowest frequency at or below 0, inverted ranges and odd numbers: no hang, no crash.
    const std::pair<double, double> ranges[] = {{0.0, 20000.0}, {-5.0, 100.0}, {500.0, 100.0},
                                                {kNaN, 100.0},  {20.0, kNaN},   {1e-300, 1e300}};
    for (const auto &r : ranges) {
        view->setFrequencyRange(r.first, r.second);
        // grab paints at once, so a range that breaks the drawing fails inside this loop.
        view->grab();
    }
    view->setBarWidth(0.0);
    view->setValueAt(10, 10, Qt::NoModifier);
    view->grab();
    // Bar count, width and height are all 0, so neither the click nor the painting may divide by
    // them.
    ZeValueGroupView empty({});
    empty.resize(0, 0);
    empty.setValueAt(0, 0, Qt::NoModifier);
    empty.grab();
}

TEST_F(ValueListTest, SmallDialogs)
{
    QStringListSelector selector({"one", "two", "three"});
    selector.list()->setCurrentRow(1);
    // Closing keeps the chosen row as the answer; cancelling afterwards overrides it with -1.
    selector.close();
    EXPECT_EQ(selector.getSelection(), 1);
    selector.cancelled();
    EXPECT_EQ(selector.getSelection(), -1);

    QWidget owner;
    auto *content = new QWidget;
    QUndoListView view(content, &owner);
    EXPECT_EQ(content->parentWidget(), &view);
    view.close();
    // Closing hands the content back to its owner, so it survives the view and can be shown again.
    EXPECT_EQ(content->parentWidget(), &owner);

    auto *orphan = new QWidget;
    auto *owner2 = new QWidget;
    QUndoListView view2(orphan, owner2);
    // With the owner gone there is no widget to hand the content back to, so closing the view has
    // to dispose of it.
    delete owner2;
    QPointer<QWidget> watch(orphan);
    view2.close();
    // Deferred deletion normally waits for the event loop; sending these events by hand carries it
    // out before the check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watch.isNull());
}

} // namespace
