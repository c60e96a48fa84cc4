#include <gtest/gtest.h>

#include <QImage>
#include <QCoreApplication>
#include <QTest>
#include <QTimerEvent>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "audio/support/FakeAudioSystem.h"
#include "controls/support/KitTestSupport.h"
#include "spectral/ZeSpectrumSnapshot.h"
#include "spectral/ZeSpectrumTool.h"
#include "spectral/support/ChainHarness.h"
#include "views/ZeDynamicSpectrumView.h"

namespace {

const QColor Background(64, 64, 64);

// Colours go through fractions and back: allow a little rounding.
bool near(QColor a, QColor b, int tolerance = 9)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

bool isBackground(const QImage &image, int x, int y)
{
    return near(image.pixelColor(x, y), Background, 4);
}

struct Fixture
{
    std::shared_ptr<ZeSpectrumSnapshot> snapshot = std::make_shared<ZeSpectrumSnapshot>();
    ZeDynamicSpectrumView view{snapshot};

    explicit Fixture(QSize size = QSize(400, 100))
    {
        view.resize(size);
        view.setFrequencyRange(600.0, 12500.0);
        view.setBarWidth(2.0); // bars of half-width 1: positions are exact
    }

    void publish(std::vector<ZeSpectrum::Partial> partials, double base = 100.0)
    {
        snapshot->publish(partials.data(), int(partials.size()), base);
    }
    QImage tick()
    {
        EXPECT_TRUE(view.advance());
        return view.picture();
    }
};

} // namespace

TEST(DynamicSpectrumView, TheAxisRunsFromTheLowestFrequencyToTheRightEdge)
{
    Fixture f;
    EXPECT_DOUBLE_EQ(f.view.frequencyToX(600.0), 0.0);
    EXPECT_NEAR(f.view.frequencyToX(12500.0), 400.0, 1e-9);
    EXPECT_DOUBLE_EQ(f.view.frequencyToX(100.0), 0.0); // below the range: at the edge
    // Halfway on a log axis is the geometric mean.
    EXPECT_NEAR(f.view.frequencyToX(std::sqrt(600.0 * 12500.0)), 200.0, 1e-9);

    f.publish({{0.1f, 600.0f}, {0.1f, 12500.0f}, {0.1f, float(std::sqrt(600.0 * 12500.0))}, {0.1f, 30000.0f}});
    const QImage p = f.tick();
    const int bottom = 99;
    EXPECT_FALSE(isBackground(p, 0, bottom));
    EXPECT_FALSE(isBackground(p, 1, bottom));
    EXPECT_TRUE(isBackground(p, 2, bottom));
    EXPECT_FALSE(isBackground(p, 399, bottom)); // 12500 Hz and the one clamped onto it
    EXPECT_TRUE(isBackground(p, 397, bottom));
    EXPECT_TRUE(isBackground(p, 197, bottom));
    for (int x = 199; x <= 201; ++x)
        EXPECT_FALSE(isBackground(p, x, bottom)) << x;
    EXPECT_TRUE(isBackground(p, 202, bottom));
}

TEST(DynamicSpectrumView, PeakBarHeightAndBrightnessFollowTheGain)
{
    Fixture f;
    f.view.setGain(12.5);
    // a' = min(1, a * 12.5 * 10): 0.008 and more reach 1, a bar of 2 * 12.5.
    const double x1 = 100.0, x2 = 300.0;
    const auto freqAt = [](double x) { return 600.0 * std::pow(12500.0 / 600.0, x / 400.0); };
    f.publish({{0.008f, float(freqAt(x1))}, {0.0f, float(freqAt(x2))}});
    const QImage p = f.tick();

    // The colour comes from where the (single precision) frequency lands.
    const QColor full = f.view.tableColor(f.view.frequencyToX(float(freqAt(x1))) / 400.0);
    EXPECT_TRUE(near(p.pixelColor(100, 99), full)) << p.pixelColor(100, 99).name().toStdString();
    EXPECT_TRUE(near(p.pixelColor(100, 100 - 25), full));
    EXPECT_TRUE(isBackground(p, 100, 100 - 26));

    // Silence still shows: two pixels high at a quarter of the colour.
    const QColor table = f.view.tableColor(f.view.frequencyToX(float(freqAt(x2))) / 400.0);
    const QColor quarter = QColor::fromRgbF(table.redF() * 0.25, table.greenF() * 0.25, table.blueF() * 0.25);
    EXPECT_TRUE(near(p.pixelColor(300, 99), quarter)) << p.pixelColor(300, 99).name().toStdString();
    EXPECT_TRUE(near(p.pixelColor(300, 98), quarter));
    EXPECT_TRUE(isBackground(p, 300, 97));
}

TEST(DynamicSpectrumView, PartialsInsideTheHighlightBandAreWhite)
{
    const std::vector<ZeSpectrum::Partial> partials = {{0.05f, 940.0f}, {0.05f, 960.0f}, {0.05f, 1040.0f},
                                                       {0.05f, 1060.0f}};
    struct Case
    {
        double base;
        std::vector<bool> white;
    };
    for (const Case &c : {Case{100.0, {false, true, true, false}}, Case{0.0, {false, false, false, false}}}) {
        Fixture f(QSize(2000, 60)); // wide enough that the four bars stay apart
        f.view.setHighlightFrequency(1000.0);
        f.publish(partials, c.base);
        const QImage p = f.tick();
        for (size_t i = 0; i < partials.size(); ++i) {
            const int x = int(f.view.frequencyToX(partials[i].frequency));
            EXPECT_EQ(p.pixelColor(x, 59) == QColor(Qt::white), c.white[i]) << "base " << c.base << " partial " << i;
        }
    }
}

TEST(DynamicSpectrumView, FrequencyLabelsKeepTheirDistance)
{
    Fixture f(QSize(800, 100));
    QStringList texts;
    double last = -100.0;
    for (const auto &label : f.view.axisLabels()) {
        texts << label.text;
        EXPECT_GE(label.x - last, 40.0);
        last = label.x;
    }
    EXPECT_EQ(texts, QStringList({"600", "1200", "2400", "4800", "9600"}));
    EXPECT_EQ(f.view.axisLabels().first().left, 0); // below x = 40: written from the edge

    f.view.resize(100, 100);
    const int narrow = f.view.axisLabels().size();
    EXPECT_GE(narrow, 1);
    EXPECT_LT(narrow, 5);

    // The labels are painted in white over the picture, not into it.
    f.view.resize(800, 100);
    f.publish({});
    f.tick();
    const QImage shown = kittest::grabImage(&f.view);
    int white = 0;
    for (int y = 80; y < 100; ++y)
        for (int x = 0; x < 800; ++x)
            white += shown.pixelColor(x, y) == QColor(Qt::white);
    EXPECT_GT(white, 20);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 800; ++x)
            ASSERT_TRUE(isBackground(f.view.picture(), x, y));
}

TEST(DynamicSpectrumView, TheTrailMovesOneStepPerTick)
{
    Fixture f;
    f.view.setGain(12.5);
    f.publish({{0.0f, 600.0f}}); // a 2-pixel bar at x 0..1
    QImage p = f.tick();
    EXPECT_FALSE(isBackground(p, 1, 99));
    EXPECT_TRUE(isBackground(p, 1, 97));
    EXPECT_EQ(f.view.ticks(), 1);

    f.publish({});
    p = f.tick();
    // Up two and right one: rows 98..99 are now 96..97, columns 1..2.
    EXPECT_FALSE(isBackground(p, 2, 97));
    EXPECT_FALSE(isBackground(p, 2, 96));
    EXPECT_TRUE(isBackground(p, 2, 95));
    EXPECT_TRUE(isBackground(p, 3, 97));
    p = f.tick();
    EXPECT_FALSE(isBackground(p, 3, 95));
    EXPECT_TRUE(isBackground(p, 3, 97));
    EXPECT_EQ(f.view.ticks(), 3);

    // A repaint of the screen shows the picture again, it does not step.
    f.view.repaint();
    EXPECT_EQ(f.view.ticks(), 3);

    // A resize starts the trail anew.
    f.view.resize(300, 80);
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 300; ++x)
            ASSERT_TRUE(isBackground(f.view.picture(), x, y));
}

// A partial that the later frames no longer hold leaves one trail that
// rises away, not a line that the bottom keeps feeding, in both bar modes.
TEST(DynamicSpectrumView, APartialThatIsGoneLeavesNoLineBehind)
{
    for (bool peakBars : {true, false}) {
        SCOPED_TRACE(peakBars ? "peak bars" : "columns");
        Fixture f;
        f.view.setGain(12.5);
        f.view.setPeakBars(peakBars);
        f.view.setHighlightFrequency(600.0);
        // Bars of two rows at columns 0..1 (a column reaching the top
        // without peak bars).
        f.publish({{peakBars ? 0.0f : 0.005f, 600.0f}});
        f.tick();
        // Only a partial elsewhere from now on.
        f.publish({{0.0f, 12500.0f}});
        const int steps = 12;
        QImage p;
        for (int k = 1; k <= steps; ++k)
            p = f.tick();
        // The first frame's bar has moved steps columns right and 2 x steps
        // rows up; below it, columns 0..steps + 1 show only the background.
        EXPECT_FALSE(isBackground(p, steps + 1, 99 - 2 * steps));
        for (int y = 99 - 2 * steps + 1; y < 100; ++y)
            for (int x = 0; x <= steps + 1; ++x)
                ASSERT_TRUE(isBackground(p, x, y)) << x << "," << y;
    }
}

TEST(DynamicSpectrumView, ItsTimerDrawsTheLatestFrame)
{
    Fixture f;
    f.view.setGain(12.5);
    f.view.show();
    f.publish({{0.01f, 600.0f}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.view.ticks() >= 1; }, 10000));
    EXPECT_FALSE(isBackground(f.view.picture(), 0, 99));
    const int seen = f.view.ticks();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.view.ticks() > seen; }, 10000));
}

TEST(DynamicSpectrumView, BadRangesAmplitudesAndSizesNeitherHangNorCrash)
{
    const float nan = std::nanf("");
    const float inf = INFINITY;
    struct Range
    {
        double low, high;
        bool frequencyAxis;
    };
    for (const Range &r : {Range{600.0, 12500.0, true}, Range{0.0, 12500.0, false}, Range{-5.0, 100.0, false},
                           Range{5000.0, 100.0, false}, Range{100.0, inf, false}, Range{nan, 1000.0, false},
                           Range{100.0, 0.0, false}}) {
        Fixture f(QSize(120, 40));
        f.view.setFrequencyRange(r.low, r.high);
        EXPECT_EQ(f.view.usesFrequencyAxis(), r.frequencyAxis) << r.low << " " << r.high;
        f.view.setGain(1e300);
        f.publish({{nan, 1000.0f}, {1.0f, nan}, {inf, inf}, {-1.0f, -100.0f}, {0.5f, 0.0f}});
        EXPECT_TRUE(f.view.advance());
        f.view.axisLabels();
        f.view.setPeakBars(false);
        EXPECT_TRUE(f.view.advance());
        kittest::grabImage(&f.view);
    }
    // Without a size there is no picture and nothing to draw.
    Fixture empty(QSize(0, 0));
    empty.publish({{0.5f, 1000.0f}});
    EXPECT_FALSE(empty.view.advance());
    empty.view.resize(1, 1);
    EXPECT_TRUE(empty.view.advance());
    // Nothing published yet: nothing to draw, the trail stays.
    Fixture fresh;
    EXPECT_FALSE(fresh.view.advance());
    ZeDynamicSpectrumView noSource(nullptr);
    noSource.resize(50, 50);
    EXPECT_FALSE(noSource.advance());
    kittest::grabImage(&noSource);
}

TEST(DynamicSpectrumView, TheIndexAxisPlacesPartialsSideBySide)
{
    Fixture f(QSize(100, 50));
    f.view.setFrequencyRange(20.0, 0.0);
    f.view.setBarWidth(10.0);
    f.view.setGain(12.5);
    std::vector<ZeSpectrum::Partial> partials(20, {0.05f, 100.0f});
    partials[3].amplitude = 0.0f;
    f.publish(partials);
    const QImage p = f.tick();
    // Partial 3 spans 30..40 at two pixels; partial 4 at full height 25.
    EXPECT_TRUE(isBackground(p, 35, 47));
    EXPECT_FALSE(isBackground(p, 35, 48));
    EXPECT_FALSE(isBackground(p, 45, 50 - 25));
    EXPECT_TRUE(near(p.pixelColor(45, 49), f.view.tableColor(4.0 / 20.0)));
}

// The audio thread renders the tool, whose partial count the GUI thread
// changes, while the view copies and paints its snapshot: the sanitizer
// builds report any read of a frame being rewritten or freed.
TEST(DynamicSpectrumView, RepaintsWhileTheToolRendersAndChangesSize)
{
    kittest::setUpKit();
    FakeAudioSystem audio([](FakeAudioBackend *backend) {
        configureWorkingFake(backend);
        backend->setRate(44100.0);
    });
    audio.sys->setBlockSize(256);
    FrameSource source(2, 1024, 44100.0 / 2048.0);
    for (int i = 0; i < 1024; ++i)
        *source.frame(0).partialAt(i) = {0.01f, float(44100.0 / 2048.0 * i)};
    auto tool = std::make_unique<ZeSpectrumTool>();
    tool->addSource(&source, false, 0);

    ZeDynamicSpectrumView view(tool->outputSnapshot());
    view.resize(560, 200);
    view.setFrequencyRange(600.0, 12500.0);
    view.show();

    std::atomic<long> cycles{0};
    audio.backend->render = [&] {
        audio.sys->tick();
        tool->process();
        cycles.fetch_add(1, std::memory_order_relaxed);
    };
    std::atomic<bool> stop{false};
    std::thread driver([&] {
        while (!stop.load())
            audio.backend->processOnce();
    });
    // Every count twice at least, then on until the tool has published, a
    // frame was drawn and the audio thread ran alongside; a loaded machine
    // may take long, so the bound is wide.
    const int counts[] = {64, 1024, 1, 512, 300};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int drawn = 0;
    int steps = 0;
    for (; steps < 1000 || drawn == 0 || cycles.load() < 50; ++steps) {
        if (std::chrono::steady_clock::now() > deadline)
            break;
        if (steps % 100 == 0)
            tool->setPartialCount(counts[(steps / 100) % 5]);
        drawn += view.advance();
        view.repaint();
    }
    stop.store(true);
    driver.join();
    EXPECT_GT(drawn, 0) << steps << " steps, " << cycles.load() << " cycles, published "
                        << view.source()->sequence();
    EXPECT_GE(cycles.load(), 50);

    // The view outlives its source.
    const uint32_t before = view.source()->sequence();
    tool.reset();
    EXPECT_EQ(view.source()->sequence(), before);
    view.advance();
    view.repaint();
}

namespace {

// One tick of the view's own timer, and the paint it asks for.
void timerTick(ZeDynamicSpectrumView &view, int timerId)
{
    QTimerEvent tick(timerId);
    QCoreApplication::sendEvent(&view, &tick);
    QCoreApplication::processEvents();
}

} // namespace

// The drawing belongs to the painting: hidden or minimised, the view's ticks
// draw nothing and stop; shown again, it draws the step that is due.
TEST(DynamicSpectrumView, AViewNobodySeesDrawsNothingAndCatchesUpWhenShown)
{
    const std::vector<std::function<void(QWidget &)>> hides = {[](QWidget &w) { w.hide(); },
                                                               [](QWidget &w) { w.showMinimized(); }};
    for (size_t i = 0; i < hides.size(); ++i) {
        SCOPED_TRACE(i);
        Fixture f;
        f.view.setGain(12.5);
        f.view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.view));
        f.publish({{0.01f, 600.0f}});
        timerTick(f.view, f.view.timerId());
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.view.ticks() >= 1; }, 10000));
        EXPECT_FALSE(isBackground(f.view.picture(), 0, 99));

        hides[i](f.view);
        const int drawn = f.view.ticks();
        const QImage before = f.view.picture();
        f.publish({{0.01f, 12500.0f}});
        const int id = f.view.timerId();
        ASSERT_NE(id, 0);
        for (int t = 0; t < 5; ++t)
            timerTick(f.view, id);
        QTest::qWait(100);
        EXPECT_EQ(f.view.ticks(), drawn);
        EXPECT_EQ(f.view.picture(), before);
        EXPECT_EQ(f.view.timerId(), 0); // no timer wakes the program for it

        f.view.showNormal();
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.view.ticks() > drawn; }, 10000));
        EXPECT_NE(f.view.timerId(), 0);
        // The new frame at the right edge.
        EXPECT_FALSE(isBackground(f.view.picture(), 399, 99));
    }
}

// The same frame long enough, and the trail is nothing but it: ticks then
// draw nothing (the picture would stay the same) until the frame changes.
TEST(DynamicSpectrumView, ASettledPictureIsNotDrawnAgainUntilTheFrameChanges)
{
    Fixture f(QSize(200, 40));
    f.view.setGain(12.5);
    f.view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.view));
    f.publish({{0.005f, 1000.0f}, {0.002f, 5000.0f}});
    // Until five ticks in a row have drawn nothing.
    int drawn = -1, quietSince = 0;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            if (f.view.ticks() != drawn) {
                drawn = f.view.ticks();
                quietSince = f.view.timerTicks();
            }
            return f.view.timerTicks() - quietSince >= 5;
        },
        30000));
    // Forty rows, two a tick: 22 ticks make a trail of this frame alone.
    EXPECT_GE(drawn, 22);
    EXPECT_LE(drawn, 24);
    // What a tick would have drawn is what is there.
    const QImage settled = f.view.picture();
    ASSERT_TRUE(f.view.advance());
    EXPECT_EQ(f.view.picture(), settled);

    const int before = f.view.ticks();
    f.publish({{0.005f, 1000.0f}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.view.ticks() > before; }, 10000));
    const int later = f.view.ticks();
    f.view.setGain(2.0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.view.ticks() > later; }, 10000));
}
