// The main window, view and ear views headless over the real driver host
// ("Silent Output" and "Wave File Output" installed): geometry at the
// minimum size, a click in the ear curve, the link button, tab and source,
// the setup dialog.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMap>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "app/TinnitusProcess.h"
#include "app/TinnitusScale.h"
#include "app/TinnitusSetup.h"
#include "app/TinnitusToolView.h"
#include "app/TinnitusView.h"
#include "app/TinnitusWindow.h"
#include "app/support/EngineRig.h"
#include "app/UlmiFactories.h"
#include "app/UlmiGenerator.h"
#include "app/UlmiSpectrumView.h"
#include "app/UlmiSynth.h"
#include "audio/asio/host/ZeAsioRest.h"
#include "controls/QGuiLabel.h"
#include "controls/QLabelOptionMenu.h"
#include "controls/ZeGuiPanel.h"
#include "core/QGuiControl.h"
#include "audio/ZeAudioChannel.h"
#include "audio/ZeAudioMixer.h"
#include "audio/ZeBaseModules.h"
#include "audio/ZeAudioSys.h"
#include "audio/asio/drivers/ZeSilentDriver.h"
#include "audio/asio/drivers/ZeWaveFileDriver.h"
#include "audio/asio/host/ZeAsioHost.h"
#include "controls/QGuiLabel.h"
#include "core/QGuiValue.h"
#include "core/ZeSettings.h"
#include "core/ZeSingleApplication.h"
#include "support/test_env.h"
#include "spectral/ZeSpectrumPhaseRendererProcess.h"
#include "views/ZeDynamicSpectrumView.h"
#include "views/ZeSpectralViews.h"

namespace {

using TP = TinnitusProcess;

class ProgramViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        resetProgramSettings(QStringLiteral("en"));
        app = makeProgramApplication(QStringLiteral("UlmisynthViewTest"),
                                     {{ZeSilentDriver::kName, [] { return std::make_unique<ZeSilentDriver>(); }, ""},
             {ZeWaveFileDriver::kName, [] { return std::make_unique<ZeWaveFileDriver>(); }, ""}});
        ASSERT_TRUE(app->isAudioOpen());
        installSpectralViews();
        installApplicationFactory();
        window = new TinnitusWindow(app.get());
        window->QMainWindow::resize(1020, 600);
        window->show();
        QCoreApplication::processEvents();
    }
    void TearDown() override
    {
        delete window;
        app.reset();
        ZeAsioDriverList::clearInjectedTable();
        ZeSingleApplication::setModulesFactory(nullptr);
    }
    QGuiValue *value(int id) { return window->process()->valueById(id); }
    // A new main window in the language, shown and active, for typing into.
    void reopenActiveIn(const char *language)
    {
        ZeSettings().setValue(QStringLiteral("language/language"), QLatin1String(language));
        delete window;
        window = new TinnitusWindow(app.get());
        window->QMainWindow::resize(1020, 600);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    }
    static QStringList labelTexts(QWidget *parent)
    {
        QStringList texts;
        if (!parent)
            return texts;
        for (QGuiLabel *label : parent->findChildren<QGuiLabel *>())
            texts << label->text();
        for (QLabel *label : parent->findChildren<QLabel *>())
            texts << label->text();
        return texts;
    }

    std::unique_ptr<ZeSingleApplication> app;
    TinnitusWindow *window = nullptr;
};

TEST_F(ProgramViewTest, MinimumWindowLaysOutViewEarsAndColumns)
{
    TinnitusView *view = window->view();
    ASSERT_TRUE(view);
    EXPECT_EQ(window->size(), QSize(1020, 600));
    EXPECT_EQ(view->geometry(), QRect(0, 20, 1020, 580));
    EXPECT_EQ(view->tabs()->geometry(), QRect(0, 0, 210, 580));
    EXPECT_EQ(view->rightColumn()->geometry(), QRect(810, 0, 210, 580));
    EXPECT_EQ(view->leftView()->geometry(), QRect(210, 0, 300, 580));
    EXPECT_EQ(view->rightView()->geometry(), QRect(510, 0, 300, 580));
    // (580 - 192) / 2 - 4 = 190 for each display.
    TinnitusToolView *ear = view->leftView();
    ASSERT_TRUE(ear->liveView());
    EXPECT_EQ(ear->liveView()->geometry(), QRect(0, 0, 300, 190));
    EXPECT_EQ(ear->spectrumView()->geometry(), QRect(0, 194, 300, 190));
    ASSERT_TRUE(ear->panel());
    EXPECT_EQ(ear->panel()->pos(), QPoint(2, 384));
    // Every source has its page, in source order.
    ASSERT_EQ(view->tabs()->count(), 3);
    EXPECT_EQ(view->tabs()->tabText(0), QStringLiteral("Generate"));
    EXPECT_EQ(view->tabs()->tabText(1), QStringLiteral("Player"));
    EXPECT_EQ(view->tabs()->tabText(2), QStringLiteral("Synth"));
    // The right column's items stand where the pictures put them.
    QWidget *link = view->rightColumn()->findChild<QWidget *>(QStringLiteral("link"));
    ASSERT_TRUE(link);
    EXPECT_EQ(link->pos(), QPoint(81, 99));
    QWidget *pink = view->rightColumn()->findChild<QWidget *>(QStringLiteral("pink"));
    ASSERT_TRUE(pink);
    EXPECT_EQ(pink->pos(), QPoint(81, 273));
}

TEST_F(ProgramViewTest, ClickInLeftCurveSetsFrequencyReadInHertz)
{
    UlmiSpectrumView *curve = window->view()->leftView()->spectrumView();
    ASSERT_EQ(curve->width(), 300);
    QTest::mouseClick(curve, Qt::LeftButton, Qt::NoModifier, QPoint(150, 50));
    QGuiValue *f = value(TP::FrequencyLeftId);
    EXPECT_DOUBLE_EQ(f->value(), 0.5);
    // Half-way on a logarithmic 600..12500 Hz axis: the geometric mean.
    const double expected = std::sqrt(600.0 * 12500.0);
    const QString text = window->process()->valueToText(f);
    ASSERT_TRUE(text.endsWith(QStringLiteral(" Hz"))) << text.toStdString();
    EXPECT_NEAR(text.chopped(3).toDouble(), expected, 0.01);
    EXPECT_NEAR(window->view()->leftView()->markerFrequency(), expected, 0.01);
    // A drag past the left edge clamps to the lowest frequency.
    QTest::mousePress(curve, Qt::LeftButton, Qt::NoModifier, QPoint(10, 50));
    QMouseEvent move(QEvent::MouseMove, QPointF(-40, 50), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(curve, &move);
    QTest::mouseRelease(curve, Qt::LeftButton, Qt::NoModifier, QPoint(-40, 50));
    EXPECT_DOUBLE_EQ(f->value(), 0.0);
}

TEST_F(ProgramViewTest, LinkButtonRemovesAndRebuildsRightPanel)
{
    TinnitusToolView *right = window->view()->rightView();
    // Generate ties the ears together; the player leaves them free.
    value(TP::SourceId)->setValue(TP::PlayerSource);
    QGuiValue *link = value(TP::ChannelLinkId);
    link->setValue(0.0);
    QCoreApplication::processEvents();
    ASSERT_TRUE(right->panel());
    value(TP::FrequencyRightId)->setValue(0.25);
    value(TP::FrequencyLeftId)->setValue(0.75);
    EXPECT_NEAR(right->markerFrequency(), 600.0 * std::pow(12500.0 / 600.0, 0.25), 0.01);

    QWidget *button = window->view()->rightColumn()->findChild<QWidget *>(QStringLiteral("link"));
    QTest::mouseClick(button, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_GT(link->value(), 0.0);
    EXPECT_FALSE(right->panel());
    // Linked: the right ear follows the left one, and its curve sets the left.
    EXPECT_NEAR(right->markerFrequency(), 600.0 * std::pow(12500.0 / 600.0, 0.75), 0.01);
    QTest::mouseClick(right->spectrumView(), Qt::LeftButton, Qt::NoModifier, QPoint(60, 20));
    EXPECT_DOUBLE_EQ(value(TP::FrequencyLeftId)->value(), 0.2);

    QTest::mouseClick(button, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(link->value(), 0.0);
    ASSERT_TRUE(right->panel());
    EXPECT_NEAR(right->markerFrequency(), normalizedToFrequency(value(TP::FrequencyRightId)->value()), 0.01);
}

TEST_F(ProgramViewTest, BothMarkersShowTheGeneratedBandAfterTheRightEarMovedAlone)
{
    TinnitusView *view = window->view();
    QGuiValue *generated = window->process()->generator()->valueById(UlmiGenerator::FrequencyId);
    // In the Player, unlinked, only the right ear moves; back in Generate the
    // generator keeps the left ear's frequency, which both ears then play.
    value(TP::SourceId)->setValue(TP::PlayerSource);
    value(TP::ChannelLinkId)->setValue(0.0);
    value(TP::FrequencyRightId)->setValue(0.85);
    QCoreApplication::processEvents();
    EXPECT_NEAR(view->rightView()->markerFrequency(), normalizedToFrequency(0.85), 0.01);
    value(TP::SourceId)->setValue(TP::GenerateSource);
    QCoreApplication::processEvents();
    const double playing = normalizedToFrequency(generated->value());
    EXPECT_NEAR(playing, normalizedToFrequency(value(TP::FrequencyLeftId)->value()), 0.01);
    for (TinnitusToolView *ear : {view->leftView(), view->rightView()}) {
        SCOPED_TRACE(ear->isLeft() ? "left" : "right");
        EXPECT_NEAR(ear->markerFrequency(), playing, 0.01);
        EXPECT_NEAR(ear->spectrumView()->markerFrequency(), playing, 0.01);
    }
    // A move of the generator's frequency moves both markers along.
    generated->setValue(0.3);
    for (TinnitusToolView *ear : {view->leftView(), view->rightView()})
        EXPECT_NEAR(ear->markerFrequency(), normalizedToFrequency(0.3), 0.01);
    // Back in the Player, unlinked again, the right ear plays its own.
    value(TP::SourceId)->setValue(TP::PlayerSource);
    QCoreApplication::processEvents();
    ASSERT_EQ(value(TP::ChannelLinkId)->value(), 0.0);
    EXPECT_NEAR(view->rightView()->markerFrequency(), normalizedToFrequency(value(TP::FrequencyRightId)->value()),
                0.01);
}

// Unlinked, the left ear at 8000 Hz: a visit to Generate ties both ears to
// it, and each live view draws its pitch line there. In the Player the right
// ear's pitch is its own again, and nothing there plays yet: the right live
// view must not go on drawing a line at 8000 Hz.
TEST_F(ProgramViewTest, TheRightLiveViewDrawsNoLineOfGenerateInThePlayer)
{
    QTabWidget *tabs = window->view()->tabs();
    tabs->setCurrentIndex(TP::PlayerSource);
    value(TP::ChannelLinkId)->setValue(0.0);
    value(TP::FrequencyLeftId)->setValue(frequencyToNormalized(8000.0));
    tabs->setCurrentIndex(TP::GenerateSource);
    QCoreApplication::processEvents();
    TinnitusToolView *right = window->view()->rightView();
    ZeDynamicSpectrumView *live = right->liveView();
    ASSERT_TRUE(live);
    ASSERT_EQ(window->process()->source(), int(TP::GenerateSource));
    ASSERT_NEAR(live->highlightFrequency(), 8000.0, 0.01);
    const QImage &picture = live->picture();
    const int h = picture.height();
    ASSERT_GT(h, 100);
    // A few steps of the view over frames of the source shown: waits for
    // one published after the page change (the change ran with the audio
    // suspended), then steps the view itself, so a loaded machine only
    // makes it slower. With nothing playing the chain comes to rest on the
    // frames it published in its first two cycles after the change, and
    // publishes no more: a resting cycle after the change shows those
    // were published.
    const ZeSpectrumPhaseRendererProcess *renderer = window->process()->renderer();
    const auto stepOverNewFrames = [&](int steps) {
        const uint32_t before = live->source()->sequence();
        const int64_t rested = renderer->restingCycles();
        // Or the whole output rests since the last wake (the change's, or
        // one after it): its last cycles published what the change asked.
        const auto outputRestsSinceTheChange = [] {
            return ZeAsioRest::resting() && ZeAsioRest::restingOn() == ZeAsioRest::wakes();
        };
        if (!QTest::qWaitFor(
                [&] {
                    return live->source()->sequence() > before || renderer->restingCycles() > rested
                           || outputRestsSinceTheChange();
                },
                60000))
            return false;
        for (int k = 0; k < steps; ++k)
            if (!QTest::qWaitFor([&] { return live->advance(); }, 10000))
                return false;
        return true;
    };
    ASSERT_TRUE(stepOverNewFrames(3));
    // Silent in Generate too, but the band's partials are there, white.
    bool white = false;
    for (int x = 0; x < picture.width(); ++x)
        white = white || picture.pixelColor(x, h - 1) == QColor(Qt::white);
    EXPECT_TRUE(white);

    tabs->setCurrentIndex(TP::PlayerSource);
    QCoreApplication::processEvents();
    ASSERT_EQ(value(TP::ChannelLinkId)->value(), 0.0);
    EXPECT_NEAR(live->highlightFrequency(), normalizedToFrequency(0.666), 0.01);
    const int steps = 20;
    ASSERT_TRUE(stepOverNewFrames(steps));
    // Everything drawn since lies in the lowest 2 x steps rows, moved at
    // most steps columns right. Around 8000 Hz the Player's frames have no
    // partial: nothing is drawn there.
    const int x8000 = int(live->frequencyToX(8000.0));
    int drawn = 0;
    for (int y = h - 2 * steps + 4; y < h; ++y)
        for (int x = x8000 - 3; x <= x8000 + steps + 3; ++x)
            drawn += picture.pixelColor(x, y) != live->backgroundColor();
    EXPECT_EQ(drawn, 0) << "pixels drawn near the column of 8000 Hz, " << x8000;
}

// Columns of a curve picture where the lower half shows the background, as
// the upper half does: where the bars are cut to nothing.
QList<int> cutColumns(const QImage &picture)
{
    QList<int> cut;
    const int H = picture.height();
    for (int x = 0; x < picture.width(); ++x)
        if (picture.pixel(x, H * 3 / 4) == picture.pixel(x, H / 4))
            cut << x;
    return cut;
}

TEST_F(ProgramViewTest, TheEarCurveIsDrawnWhereItCutsAfterARateChange)
{
    // A full cut without flanks: zero gain from the band's lower to its
    // upper edge, neutral elsewhere.
    value(TP::SourceId)->setValue(TP::PlayerSource);
    value(TP::ChannelLinkId)->setValue(0.0);
    for (const auto &[id, v] : {std::pair<int, double>{TP::FrequencyLeftId, 0.5}, {TP::WidthLeftId, 0.125},
                                {TP::SlopeLeftId, 0.0}, {TP::AmountLeftId, 0.0}, {TP::BoostLeftId, 0.0}})
        value(id)->setValue(v);
    double lo = 0.0, hi = 0.0;
    frequencyBandEdges(0.5, 0.125, &lo, &hi);
    UlmiSpectrumView *curve = window->view()->leftView()->spectrumView();
    const int W = curve->width();
    ASSERT_GT(W, 100);
    // Columns of the 600..12500 Hz axis, worked out here.
    auto column = [&](double hz) { return std::log10(hz / 600.0) / std::log10(12500.0 / 600.0) * W; };

    ZeAudioSys *sys = ZeAudioSys::instance();
    const double before = sys->sampleRate();
    const double after = before == 44100.0 ? 48000.0 : 44100.0;
    for (double rate : {before, after}) {
        SCOPED_TRACE(rate);
        if (rate != sys->sampleRate()) {
            sys->beginChange();
            ASSERT_TRUE(sys->setSampleRate(rate));
            sys->endChange();
            QCoreApplication::processEvents();
        }
        ASSERT_EQ(sys->sampleRate(), rate);
        for (TinnitusToolView *ear : {window->view()->leftView(), window->view()->rightView()})
            EXPECT_DOUBLE_EQ(ear->spectrumView()->binWidth(), rate / 2048.0);
        const QList<int> cut = cutColumns(curve->grab().toImage());
        ASSERT_FALSE(cut.isEmpty());
        // Within a bin and the whole-pixel columns of the bars' edges; a
        // curve drawn over the other rate's bins lies 7 to 8 columns off.
        EXPECT_NEAR(cut.first(), column(lo), 3.0);
        EXPECT_NEAR(cut.last(), column(hi), 3.0);
    }
}

TEST_F(ProgramViewTest, TabPageAndSourceFollowEachOther)
{
    QTabWidget *tabs = window->view()->tabs();
    tabs->setCurrentIndex(2);
    EXPECT_EQ(int(value(TP::SourceId)->value()), 2);
    EXPECT_EQ(window->process()->source(), int(TP::SynthSource));
    value(TP::SourceId)->setValue(1);
    QCoreApplication::processEvents();
    EXPECT_EQ(tabs->currentIndex(), 1);
    tabs->setCurrentIndex(0);
    EXPECT_EQ(window->process()->source(), int(TP::GenerateSource));
}

// Where every control of the page shown stands in the window.
QMap<QWidget *, QRect> pageControlsInWindow(TinnitusWindow *window)
{
    QMap<QWidget *, QRect> where;
    QWidget *page = window->view()->tabs()->currentWidget();
    for (QWidget *w : page->findChildren<QWidget *>())
        if (w->isVisibleTo(window))
            where[w] = QRect(w->mapTo(window, QPoint(0, 0)), w->size());
    return where;
}

// The layout of each source page as first shown is the one it keeps: page
// changes back and forth move none of its controls.
TEST_F(ProgramViewTest, NoControlOfASourcePageMovesAtAPageChange)
{
    QTabWidget *tabs = window->view()->tabs();
    ASSERT_EQ(tabs->currentIndex(), int(TP::GenerateSource));
    std::map<int, QMap<QWidget *, QRect>> first;
    for (int page : {0, 1, 2, 1, 0, 2, 0}) {
        SCOPED_TRACE(page);
        if (page != tabs->currentIndex())
            tabs->setCurrentIndex(page);
        QCoreApplication::processEvents();
        const QMap<QWidget *, QRect> now = pageControlsInWindow(window);
        EXPECT_GE(now.size(), 3);
        if (!first.count(page)) {
            first[page] = now;
            continue;
        }
        EXPECT_EQ(now.keys(), first[page].keys());
        int moved = 0;
        for (auto it = now.begin(); it != now.end(); ++it) {
            const QRect was = first[page].value(it.key());
            if (was != it.value() && ++moved <= 3)
                ADD_FAILURE() << it.key()->metaObject()->className() << " from " << was.x() << "," << was.y() << " "
                              << was.width() << "x" << was.height() << " to " << it.value().x() << ","
                              << it.value().y() << " " << it.value().width() << "x" << it.value().height();
        }
        EXPECT_EQ(moved, 0);
    }
    // The editor panels keep their margin inside the page, and the
    // player's bottom row stays inside its page.
    for (int page : {0, 2}) {
        tabs->setCurrentIndex(page);
        QCoreApplication::processEvents();
        QWidget *shown = tabs->currentWidget();
        const QList<ZeGuiPanel *> panels = shown->findChildren<ZeGuiPanel *>(QString(), Qt::FindDirectChildrenOnly);
        ASSERT_EQ(panels.size(), 1) << page;
        EXPECT_EQ(panels[0]->pos(), QPoint(5, 10)) << page;
    }
    tabs->setCurrentIndex(TP::PlayerSource);
    QCoreApplication::processEvents();
    QWidget *player = tabs->currentWidget();
    for (QWidget *w : player->findChildren<QWidget *>()) {
        if (w->isVisibleTo(player)) {
            EXPECT_TRUE(player->rect().contains(QRect(w->mapTo(player, QPoint(0, 0)), w->size())))
                << w->metaObject()->className();
        }
    }
}

TEST_F(ProgramViewTest, SetupListsOurDriversAndStoresAppliedOutput)
{
    ZeSettings().remove(QStringLiteral("audio/mainOutput"));
    TinnitusSetup setup(window);
    QStringList drivers;
    for (int i = 0; i < setup.driverList()->count(); ++i)
        drivers << setup.driverList()->itemText(i);
    EXPECT_TRUE(drivers.contains(QStringLiteral("Silent Output")));
    EXPECT_TRUE(drivers.contains(QStringLiteral("Wave File Output")));
    EXPECT_EQ(setup.driverList()->currentText(), QStringLiteral("Silent Output"));
    ASSERT_GT(setup.outputList()->count(), 0);
    const QString first = setup.outputList()->itemText(0);
    EXPECT_EQ(setup.outputList()->currentText(), first);
    EXPECT_EQ(ZeSettings().value(QStringLiteral("audio/mainOutput")).toString(), first);

    // Another driver: the list shows what is really open and the outputs follow.
    setup.asioDeviceSelected(QStringLiteral("Wave File Output"));
    EXPECT_EQ(setup.driverList()->currentText(), QStringLiteral("Wave File Output"));
    ASSERT_GT(setup.outputList()->count(), 0);
    EXPECT_EQ(ZeSettings().value(QStringLiteral("audio/mainOutput")).toString(), setup.outputList()->currentText());
    // A driver that does not exist leaves the open one in place.
    setup.asioDeviceSelected(QStringLiteral("No Such Driver"));
    EXPECT_EQ(setup.driverList()->currentText(), QStringLiteral("Wave File Output"));
    setup.asioDeviceSelected(QStringLiteral("Silent Output"));

    // The device is no ASIO device here, and a driver without a control
    // panel has no button that offers one (nor a default button at all).
    QStringList labels;
    for (QLabel *label : setup.findChildren<QLabel *>())
        labels << label->text();
    EXPECT_TRUE(labels.contains(QStringLiteral("Audio Device"))) << labels.join(", ").toStdString();
    EXPECT_FALSE(labels.join(' ').contains(QStringLiteral("ASIO")));
    QPushButton *panel = setup.controlPanelButton();
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->text(), QStringLiteral("Control Panel"));
    EXPECT_FALSE(panel->isEnabled());
    setup.show();
    QCoreApplication::processEvents();
    EXPECT_FALSE(panel->isDefault());
    EXPECT_FALSE(panel->autoDefault());
}

TEST_F(ProgramViewTest, EscapeClosesTheSetupDialogOpenedFromTheMenu)
{
    // The key comes from the window system, as a person's does, and passes
    // the main window's key hook on its way to the dialog.
    bool opened = false;
    bool closedByEscape = false;
    QTimer::singleShot(0, [&] {
        auto *setup = qobject_cast<TinnitusSetup *>(QApplication::activeModalWidget());
        opened = setup && setup->windowHandle();
        if (!opened)
            return;
        QTest::keyClick(setup->windowHandle(), Qt::Key_Escape);
        closedByEscape = !setup->isVisible();
        if (!closedByEscape)
            setup->reject(); // never left open for a test to hang on
    });
    window->setupAction()->trigger();
    EXPECT_TRUE(opened);
    EXPECT_TRUE(closedByEscape);
}

TEST_F(ProgramViewTest, ClosingWritesGeometryAndLanguageAsRead)
{
    ZeSettings().setValue(QStringLiteral("language/language"), QStringLiteral("en"));
    delete window;
    window = new TinnitusWindow(app.get());
    EXPECT_FALSE(window->isTranslated());
    window->show();
    window->QMainWindow::resize(1100, 650);
    window->close();
    ZeSettings s;
    EXPECT_EQ(s.value(QStringLiteral("language/language")).toString(), QStringLiteral("en"));
    EXPECT_EQ(s.value(QStringLiteral("appwindow/size")).toSize(), QSize(1100, 650));
    EXPECT_TRUE(s.contains(QStringLiteral("appwindow/pos")));
    EXPECT_TRUE(s.contains(QStringLiteral("appwindow/state")));
    EXPECT_EQ(window->exitAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
}

TEST_F(ProgramViewTest, PositionFromAnotherScreenStaysVisibleAndMenuBarIsTwentyHigh)
{
    EXPECT_EQ(window->menuBar()->height(), 20);
    ZeSettings().setValue(QStringLiteral("appwindow/pos"), QPoint(-30000, 40000));
    delete window;
    window = new TinnitusWindow(app.get());
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(screen.contains(window->pos())) << window->pos().x() << "," << window->pos().y();
}

TEST_F(ProgramViewTest, RestoredGeometryIsFittedOntoTheScreen)
{
    // Stored figures at the ends of int overflowed on restoring, and gave a
    // window of 32767 x 32767 that took half a minute to close.
    const int top = std::numeric_limits<int>::max();
    const int bottom = std::numeric_limits<int>::min();
    const struct
    {
        QPoint pos;
        QSize size;
    } cases[] = {
        {{top, top}, {top, top}},
        {{bottom, bottom}, {top, top}},
        {{-30000, 40000}, {32767, 32767}},
        {{0, 0}, {top, 1}},
    };
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pos.x());
        {
            ZeSettings s;
            s.setValue(QStringLiteral("appwindow/pos"), c.pos);
            s.setValue(QStringLiteral("appwindow/size"), c.size);
        }
        delete window;
        window = new TinnitusWindow(app.get());
        const QSize limit = area.size().expandedTo(window->minimumSize());
        EXPECT_LE(window->width(), limit.width());
        EXPECT_LE(window->height(), limit.height());
        EXPECT_TRUE(area.contains(window->pos())) << window->pos().x() << "," << window->pos().y();
        if (window->width() <= area.width()) {
            EXPECT_LE(window->pos().x() + window->width(), area.x() + area.width());
        }
        if (window->height() <= area.height()) {
            EXPECT_LE(window->pos().y() + window->height(), area.y() + area.height());
        }
    }
    ZeSettings().remove(QStringLiteral("appwindow"));
}

TEST_F(ProgramViewTest, GermanTextsComeFromTheBuiltTranslation)
{
    // The build puts translation/ulmisynth_de.qm into the build folder.
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QCoreApplication::applicationDirPath() + QStringLiteral("/..")));
    ASSERT_TRUE(QFile::exists(QStringLiteral("translation/ulmisynth_de.qm")));
    std::map<std::string, QImage> englishButtons;
    for (const char *name : {"link", "pink"})
        englishButtons[name] = window->view()->rightColumn()->findChild<QWidget *>(QString::fromLatin1(name))->grab().toImage();
    ZeSettings().setValue(QStringLiteral("language/language"), QStringLiteral("de"));
    delete window;
    window = new TinnitusWindow(app.get());
    QDir::setCurrent(previous);
    EXPECT_TRUE(window->isTranslated());
    EXPECT_EQ(window->fileMenu()->title(), QStringLiteral("Datei"));
    EXPECT_EQ(window->view()->tabs()->tabText(0), QStringLiteral("Erzeugen"));
    EXPECT_EQ(window->view()->leftView()->windowTitle(), QStringLiteral("Spektralfilter"));
    // The shortcut stays the untranslated key.
    EXPECT_EQ(window->exitAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    // The captions of the right-hand column, the ear panel and the
    // generator's page, and the setup dialog.
    const QStringList column = labelTexts(window->view()->rightColumn());
    for (const char *de : {"Lautstärke", "Zusatz", "Rauschen", "Sättigung"})
        EXPECT_TRUE(column.contains(QString::fromUtf8(de))) << de << " in " << column.join(", ").toStdString();
    const QStringList ear = labelTexts(window->view()->leftView()->panel());
    for (const char *de : {"Frequenz", "Stärke", "Breite", "Flanke", "Anhebung"})
        EXPECT_TRUE(ear.contains(QString::fromUtf8(de))) << de << " in " << ear.join(", ").toStdString();
    const QStringList generator = labelTexts(window->view()->tabs()->widget(0));
    for (const char *de : {"Lautstärke", "Frequenz", "Breite"})
        EXPECT_TRUE(generator.contains(QString::fromUtf8(de))) << de;
    {
        TinnitusSetup setup(window);
        const QStringList texts = labelTexts(&setup);
        EXPECT_TRUE(texts.contains(QString::fromUtf8("Audiogerät"))) << texts.join(", ").toStdString();
        EXPECT_TRUE(texts.contains(QStringLiteral("Ausgang")));
    }
    // The link and pink buttons carry German words; the English window's
    // pictures were others.
    for (const char *name : {"link", "pink"}) {
        QWidget *button = window->view()->rightColumn()->findChild<QWidget *>(QString::fromLatin1(name));
        ASSERT_TRUE(button) << name;
        EXPECT_NE(button->grab().toImage(), englishButtons[name]) << name;
    }
    delete window;
    window = nullptr;
    // Gone with the window: later texts are English again.
    EXPECT_EQ(QCoreApplication::translate("TinnitusWindow", "File"), QStringLiteral("File"));
    EXPECT_NE(QLocale().language(), QLocale::German);
}

// The language of a start: a stored setting wins whatever the system says;
// without one, German on a German system and English on any other.
TEST(TinnitusWindowStartLanguage, StoredSettingWinsElseTheSystemLocale)
{
    struct Case
    {
        const char *stored; // null: no setting
        const char *system;
        const char *language;
    };
    const Case table[] = {
        {"de", "de_DE", "de"},    {"de", "en_US", "de"},    {"de", "fr_FR", "de"},
        {"en", "de_DE", "en"},    {"en", "en_US", "en"},    {"en", "fr_FR", "en"},
        {nullptr, "de_DE", "de"}, {nullptr, "en_US", "en"}, {nullptr, "fr_FR", "en"},
    };
    for (const Case &c : table) {
        ZeSettings s;
        if (c.stored)
            s.setValue(QStringLiteral("language/language"), QString::fromLatin1(c.stored));
        else
            s.remove(QStringLiteral("language/language"));
        s.save();
        EXPECT_EQ(TinnitusWindow::startLanguage(QLocale(QString::fromLatin1(c.system))),
                  QString::fromLatin1(c.language))
            << (c.stored ? c.stored : "none") << " on " << c.system;
    }
    ZeSettings().remove(QStringLiteral("language/language"));
}

// Every text a label can show: its menu's items, its read-out over the
// value's whole range (the value is put back afterwards), or its caption.
QStringList labelTexts(QGuiLabel *label)
{
    QStringList texts{label->text()};
    if (auto *menu = qobject_cast<QLabelOptionMenu *>(label)) {
        if (QGuiValue *v = menu->boundValue())
            texts << v->menuItems();
        return texts;
    }
    QGuiValue *value = nullptr;
    if (auto *control = dynamic_cast<QGuiControl *>(label))
        value = control->model();
    if (!value)
        value = label->boundValue();
    if (!value)
        return texts;
    const double kept = value->value();
    for (int i = 0; i <= 400; ++i) {
        value->setValue(i / 400.0);
        texts << label->text();
    }
    value->setValue(kept);
    return texts;
}

// The widest extent a text takes when the label draws it, in the label's
// parent, with either of the label's fonts.
QRect textExtent(QGuiLabel *label, const QString &text)
{
    QRect widest;
    for (const QFont &font : {label->font(), label->textFont()}) {
        const QRect r = QFontMetrics(font).boundingRect(QRect(0, 0, label->width() - 1, label->height() - 1),
                                                         label->alignment(), text);
        if (r.width() > widest.width())
            widest = r;
    }
    return widest.translated(label->pos());
}

// Each label's text fits its room in full (no ellipsis needed), and the
// widest texts of two labels side by side never overlap.
void expectLabelsFit(QWidget *top, const char *language)
{
    int checked = 0;
    QMap<QWidget *, QList<QPair<QGuiLabel *, QRect>>> byParent;
    for (QGuiLabel *label : top->findChildren<QGuiLabel *>()) {
        if (!label->isVisibleTo(top))
            continue;
        const QString shown = label->text();
        QRect widest;
        QString widestText;
        for (const QString &text : labelTexts(label)) {
            ++checked;
            const QRect extent = textExtent(label, text);
            if (!text.isEmpty() && extent.width() > widest.width()) {
                widest = extent;
                widestText = text;
            }
        }
        if (widestText.isEmpty())
            continue;
        const std::string where = std::string(language) + " \"" + widestText.toStdString() + "\" at " +
                                  std::to_string(label->x()) + "," + std::to_string(label->y()) + " in " +
                                  label->parentWidget()->metaObject()->className();
        EXPECT_LE(widest.width(), label->textRoom()) << where << ", label width " << label->width();
        label->setText(widestText);
        label->grab();
        EXPECT_FALSE(label->isTextShortened()) << where;
        label->setText(shown);
        if (!widest.isNull())
            byParent[label->parentWidget()].append({label, widest});
    }
    for (const auto &labels : byParent) {
        for (int i = 0; i < labels.size(); ++i)
            for (int j = i + 1; j < labels.size(); ++j)
                EXPECT_FALSE(labels[i].second.intersects(labels[j].second))
                    << language << " \"" << labels[i].first->text().toStdString() << "\" and \""
                    << labels[j].first->text().toStdString() << "\"";
    }
    EXPECT_GE(checked, 40) << language;
}

// The synthesiser over a copy of the shipped tones, so its menu holds every
// instrument's name.
QString g_tonesCopy;
ZeAudioValueContainer *synthOverShippedTones() { return new UlmiSynth(g_tonesCopy); }

TEST_F(ProgramViewTest, EveryLabelShowsItsWholeTextInBothLanguages)
{
    QTemporaryDir tones;
    ASSERT_TRUE(tones.isValid());
    const QDir shipped(ulmitest::testsSourceDir() + QStringLiteral("/../sound/tones"));
    const QStringList names = shipped.entryList({QStringLiteral("*.wav")}, QDir::Files);
    ASSERT_GE(names.size(), 30);
    for (const QString &name : names)
        ASSERT_TRUE(QFile::copy(shipped.filePath(name), tones.filePath(name)));
    g_tonesCopy = tones.path();
    TinnitusProcess::setSynthFactory(synthOverShippedTones);
    struct Restore {
        ~Restore() { TinnitusProcess::setSynthFactory(nullptr); }
    } restore;
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QCoreApplication::applicationDirPath() + QStringLiteral("/..")));
    ASSERT_TRUE(QFile::exists(QStringLiteral("translation/ulmisynth_de.qm")));
    for (const char *language : {"en", "de"}) {
        SCOPED_TRACE(language);
        ZeSettings().setValue(QStringLiteral("language/language"), QLatin1String(language));
        delete window;
        window = new TinnitusWindow(app.get());
        window->QMainWindow::resize(1020, 600);
        window->show();
        EXPECT_EQ(window->isTranslated(), QLatin1String(language) == QLatin1String("de"));
        // Both ears' panels: the right one is there only while unlinked.
        value(TP::SourceId)->setValue(TP::PlayerSource);
        value(TP::ChannelLinkId)->setValue(0.0);
        QCoreApplication::processEvents();
        ASSERT_TRUE(window->view()->rightView()->panel());
        for (int page = 0; page < window->view()->tabs()->count(); ++page) {
            window->view()->tabs()->setCurrentIndex(page);
            QCoreApplication::processEvents();
            expectLabelsFit(window, language);
        }
    }
    QDir::setCurrent(previous);
}

// The field of the window that edits a value: an editable label bound to
// it or showing it.
QGuiLabel *fieldOf(QWidget *root, QGuiValue *value)
{
    for (QGuiLabel *label : root->findChildren<QGuiLabel *>()) {
        if (!label->isTextEditEnabled() || !label->lineEdit() || !label->isVisibleTo(root))
            continue;
        auto *control = dynamic_cast<QGuiControl *>(label);
        if (label->boundValue() == value || (control && control->model() == value))
            return label;
    }
    return nullptr;
}

// Every field that takes typed text, in both languages: figures as the
// language writes them (a comma that cannot group is a decimal comma in
// English, a point likewise in German), a figure beyond the range is its
// nearer end, and after Enter or leaving the field it shows the value in
// effect in the read-out's own format, with the language's decimal mark.
TEST_F(ProgramViewTest, TypedFiguresTakeOrTheFieldShowsTheValueInEffect)
{
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QCoreApplication::applicationDirPath() + QStringLiteral("/..")));
    ASSERT_TRUE(QFile::exists(QStringLiteral("translation/ulmisynth_de.qm")));
    enum Field { FreqL, FreqR, WidthL, WidthR, AmountR, Out, Add, Saturate, GenVolume, GenFrequency, GenWidth,
                 SynthVolume };
    const auto hz = [](double f) { return frequencyToNormalized(f); };
    struct Case
    {
        int page;
        Field field;
        const char *typed;
        bool enter; // else the field loses the focus
        double value;
        const char *shown; // in English; German writes a decimal comma
        // Only where the German window reads the figure otherwise.
        double germanValue = 0.0;
        const char *germanShown = nullptr;
    };
    const Case cases[] = {
        {TP::PlayerSource, FreqL, "2000,5", true, hz(2000.5), "2000.500 Hz"},
        {TP::PlayerSource, FreqL, "2000.5", true, hz(2000.5), "2000.500 Hz"}, // the same value
        {TP::PlayerSource, FreqL, "tief", true, hz(2000.5), "2000.500 Hz"},
        {TP::PlayerSource, FreqL, "1,000", true, hz(1000.0), "1000.000 Hz", 0.0, "600,000 Hz"},
        {TP::PlayerSource, FreqL, "4.000", false, 0.0, "600.000 Hz", hz(4000.0), "4000,000 Hz"},
        {TP::PlayerSource, FreqL, "4000,5", true, hz(4000.5), "4000.500 Hz"},
        {TP::PlayerSource, FreqR, "300", true, 0.0, "600.000 Hz"},
        {TP::PlayerSource, FreqR, "300", false, 0.0, "600.000 Hz"},
        {TP::PlayerSource, FreqR, "99999,9 Hz", false, 1.0, "12500.000 Hz"},
        {TP::PlayerSource, FreqR, "4533,614", true, hz(4533.614), "4533.614 Hz"},
        {TP::PlayerSource, FreqR, "40Hz00", true, hz(4533.614), "4533.614 Hz"}, // a unit only at the end
        {TP::PlayerSource, WidthL, "42,25", true, 0.4225, "42 %"},
        {TP::PlayerSource, WidthR, "25", false, 0.25, "25 %"}, // the same value
        {TP::PlayerSource, AmountR, "-20", true, 0.0, "0 %"},
        {TP::PlayerSource, Out, "-6", true, std::pow(10.0, -6.0 / 20.0) / 2.0, "-6.00 dB"},
        {TP::PlayerSource, Out, "-3,5 dB", false, std::pow(10.0, -3.5 / 20.0) / 2.0, "-3.50 dB"},
        {TP::PlayerSource, Out, "+20 dB", true, 1.0, "6.02 dB"},
        {TP::PlayerSource, Out, "laut", true, 1.0, "6.02 dB"},
        {TP::PlayerSource, Out, "-6dB5", false, 1.0, "6.02 dB"},
        {TP::PlayerSource, Add, "12,5", true, 0.125, "12%"},
        {TP::PlayerSource, Saturate, "60,7", false, 0.607, "61%"},
        {TP::GenerateSource, GenVolume, "-12,5 dB", true, std::pow(10.0, -12.5 / 20.0), "-12.50 dB"},
        {TP::GenerateSource, GenVolume, "+3", true, 1.0, "0.00 dB"},
        {TP::GenerateSource, GenVolume, "-6dB5", true, 1.0, "0.00 dB"},
        {TP::GenerateSource, GenFrequency, "300", true, 0.0, "600.000 Hz"},
        {TP::GenerateSource, GenFrequency, "300", false, 0.0, "600.000 Hz"},
        // Within 1 Hz of a preset pitch: the preset itself.
        {TP::GenerateSource, GenFrequency, "2000,5", false, hz(2000.0), "2000.000 Hz"},
        {TP::GenerateSource, GenFrequency, "2500,5", false, hz(2500.5), "2500.500 Hz"},
        {TP::GenerateSource, GenFrequency, "30Hz00", true, hz(2500.5), "2500.500 Hz"},
        {TP::GenerateSource, GenFrequency, "12,500 Hz", true, 1.0, "12500.000 Hz", 0.0, "600,000 Hz"},
        {TP::GenerateSource, GenWidth, "30,25", true, 0.3025, "30 %"},
        {TP::SynthSource, SynthVolume, "33,3", true, 0.333, "33%"},
    };
    for (const char *language : {"en", "de"}) {
        SCOPED_TRACE(language);
        reopenActiveIn(language);
        if (HasFatalFailure())
            return;
        TinnitusProcess *process = window->process();
        TinnitusView *view = window->view();
        ZeAudioChannel *out = ZeAudioMixer::instance()->defaultOutputChannel();
        ASSERT_TRUE(out);
        const auto valueOf = [&](Field f) -> QGuiValue * {
            switch (f) {
            case FreqL: return process->valueById(TP::FrequencyLeftId);
            case FreqR: return process->valueById(TP::FrequencyRightId);
            case WidthL: return process->valueById(TP::WidthLeftId);
            case WidthR: return process->valueById(TP::WidthRightId);
            case AmountR: return process->valueById(TP::AmountRightId);
            case Out: return out->guiValue(QStringLiteral("Volume"));
            case Add: return process->valueById(TP::AddGenerateId);
            case Saturate: return view->saturationValue();
            case GenVolume: return process->generator()->valueById(UlmiGenerator::VolumeId);
            case GenFrequency: return process->generator()->valueById(UlmiGenerator::FrequencyId);
            case GenWidth: return process->generator()->valueById(UlmiGenerator::WidthId);
            case SynthVolume: return process->synth()->guiValue(QStringLiteral("Volume"));
            }
            return nullptr;
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.typed);
            if (process->source() != c.page) {
                view->tabs()->setCurrentIndex(c.page);
                if (c.page == TP::PlayerSource)
                    process->valueById(TP::ChannelLinkId)->setValue(0.0);
                QCoreApplication::processEvents();
            }
            QGuiValue *value = valueOf(c.field);
            ASSERT_TRUE(value);
            QGuiLabel *field = fieldOf(window, value);
            ASSERT_TRUE(field) << "no field for case " << int(c.field);
            QTest::mouseDClick(field, Qt::LeftButton);
            QLineEdit *edit = field->lineEdit();
            ASSERT_TRUE(edit->isVisible());
            edit->selectAll();
            QTest::keyClicks(edit, QString::fromUtf8(c.typed));
            if (c.enter) {
                QTest::keyClick(edit, Qt::Key_Return);
            } else {
                ASSERT_TRUE(edit->hasFocus());
                view->tabs()->setFocus(Qt::TabFocusReason);
            }
            QCoreApplication::processEvents();
            EXPECT_FALSE(edit->isVisible());
            const bool german = QLatin1String(language) == QLatin1String("de");
            QString shown = QString::fromLatin1(c.shown);
            if (german)
                shown = c.germanShown ? QString::fromLatin1(c.germanShown) : shown.replace('.', ',');
            EXPECT_NEAR(value->value(), german && c.germanShown ? c.germanValue : c.value, 1e-9);
            EXPECT_EQ(field->text().toStdString(), shown.toStdString());
        }
    }
    QDir::setCurrent(previous);
}

// The Generate page's Frequency and Width lead both ears' values: whatever
// is typed into one of the fields, taken or not, every field and hidden
// value that mirrors it reads the value in effect afterwards, and both
// markers stand at the pitch in effect.
TEST_F(ProgramViewTest, EveryMirrorShowsTheValueInEffectAfterAnEdit)
{
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QCoreApplication::applicationDirPath() + QStringLiteral("/..")));
    ASSERT_TRUE(QFile::exists(QStringLiteral("translation/ulmisynth_de.qm")));
    enum Field { GenFrequency, FreqL, GenWidth, WidthL };
    struct Case
    {
        Field field;
        const char *typed; // "=" types the figure in effect, as the field shows it without its unit
    };
    const Case cases[] = {
        {GenFrequency, "2000,5"}, {GenFrequency, "abc"},   {GenFrequency, "nan"},  {GenFrequency, "inf"},
        {GenFrequency, "4 000"},  {GenFrequency, "1.000,5"}, {GenFrequency, "="}, {FreqL, "abc"},
        {FreqL, "inf"},           {FreqL, "="},           {GenWidth, "30"},       {GenWidth, "="},
        {GenWidth, "30,2"},       {WidthL, "="},          {WidthL, "1.000,5"},
        // Within 1 Hz of a preset pitch that is off: the generator takes the
        // preset, and so do both ears.
        {FreqL, "3000"}, {FreqL, "4000,5"},        {FreqL, "2000.5"},      {FreqL, "1000,5"},      {FreqL, "8000,9"},
        {FreqL, "1.000,5"},
    };
    for (const char *language : {"en", "de"}) {
        SCOPED_TRACE(language);
        reopenActiveIn(language);
        if (HasFatalFailure())
            return;
        TinnitusProcess *process = window->process();
        TinnitusView *view = window->view();
        ASSERT_EQ(process->source(), TP::GenerateSource);
        QGuiValue *genFrequency = process->generator()->valueById(UlmiGenerator::FrequencyId);
        QGuiValue *genWidth = process->generator()->valueById(UlmiGenerator::WidthId);
        const std::map<Field, QGuiValue *> values = {{GenFrequency, genFrequency},
                                                     {FreqL, value(TP::FrequencyLeftId)},
                                                     {GenWidth, genWidth},
                                                     {WidthL, value(TP::WidthLeftId)}};
        std::map<Field, QGuiLabel *> fields;
        for (const auto &[f, v] : values) {
            fields[f] = fieldOf(window, v);
            ASSERT_TRUE(fields[f]) << "no field for " << int(f);
        }
        const auto readOut = [](QGuiValue *v) { return v->textProvider()->valueToText(v).toStdString(); };
        for (const Case &c : cases) {
            SCOPED_TRACE(std::to_string(int(c.field)) + " " + c.typed);
            QString typed = QString::fromUtf8(c.typed);
            if (typed == QLatin1String("=")) {
                typed = fields[c.field]->text().section(QLatin1Char(' '), 0, 0);
            }
            QGuiLabel *field = fields[c.field];
            QTest::mouseDClick(field, Qt::LeftButton);
            QLineEdit *edit = field->lineEdit();
            ASSERT_TRUE(edit->isVisible());
            edit->selectAll();
            QTest::keyClicks(edit, typed);
            QTest::keyClick(edit, Qt::Key_Return);
            QCoreApplication::processEvents();
            ASSERT_FALSE(edit->isVisible());

            // Both ears play the generator's pitch and width.
            const double x = genFrequency->value();
            for (int id : {TP::FrequencyLeftId, TP::FrequencyRightId})
                EXPECT_EQ(value(id)->value(), x) << id;
            for (int id : {TP::WidthLeftId, TP::WidthRightId})
                EXPECT_EQ(value(id)->value(), genWidth->value()) << id;
            QString hzText = QStringLiteral("%1 Hz").arg(normalizedToFrequency(x), 0, 'f', 3);
            if (QLatin1String(language) == QLatin1String("de"))
                hzText.replace(QLatin1Char('.'), QLatin1Char(',')); // a German window writes a decimal comma
            const std::string hz = hzText.toStdString();
            EXPECT_EQ(fields[GenFrequency]->text().toStdString(), hz);
            EXPECT_EQ(fields[FreqL]->text().toStdString(), hz);
            // The right ear's field is hidden while linked; its value's text is
            // what the field shows once it is built again.
            for (int id : {TP::FrequencyLeftId, TP::FrequencyRightId})
                EXPECT_EQ(value(id)->text().toStdString(), hz) << id;
            EXPECT_EQ(fields[GenWidth]->text().toStdString(), readOut(genWidth));
            EXPECT_EQ(fields[WidthL]->text().toStdString(), readOut(value(TP::WidthLeftId)));
            for (TinnitusToolView *ear : {view->leftView(), view->rightView()}) {
                EXPECT_NEAR(ear->markerFrequency(), normalizedToFrequency(x), 1e-6);
                EXPECT_NEAR(ear->spectrumView()->markerFrequency(), normalizedToFrequency(x), 1e-6);
            }
        }
    }
    QDir::setCurrent(previous);
}

TEST(UlmiSpectrumViewBars, BarEditAndPatterns)
{
    std::vector<std::unique_ptr<QGuiValue>> owned;
    QList<QGuiValue *> values;
    for (int i = 0; i < 1024; ++i) {
        owned.push_back(std::make_unique<QGuiValue>(i));
        values << owned.back().get();
    }
    UlmiSpectrumView view(nullptr, values, true);
    view.resize(1024, 200);
    view.setBarWidth(1.0);
    view.setBarEdit(true);
    QTest::mouseClick(&view, Qt::LeftButton, Qt::ShiftModifier, QPoint(10, 100));
    EXPECT_EQ(values[10]->value(), 1.0);
    QTest::mouseClick(&view, Qt::LeftButton, Qt::AltModifier, QPoint(10, 100));
    EXPECT_EQ(values[10]->value(), 0.0);
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, QPoint(10, 50));
    EXPECT_DOUBLE_EQ(values[10]->value(), 0.75);
    view.applyPattern(QStringLiteral("Descending"));
    EXPECT_DOUBLE_EQ(values[0]->value(), 0.75);
    EXPECT_DOUBLE_EQ(values[1023]->value(), 0.75 / 1024);
    view.applyPattern(QStringLiteral("1-2"));
    EXPECT_EQ(values[0]->value(), 0.0);
    EXPECT_EQ(values[2]->value(), 0.5);
    EXPECT_EQ(values[4]->value(), 0.0);
    // A zero width sets nothing.
    view.resize(0, 200);
    view.setBarEdit(false);
    values[0]->setValue(0.3);
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, QPoint(0, 0));
    EXPECT_DOUBLE_EQ(values[0]->value(), 0.3);
}

} // namespace
