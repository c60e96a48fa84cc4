// The main window, view and ear views headless over the real driver host
// ("Silent Output" and "Wave File Output" installed): geometry at the
// minimum size, a click in the ear curve, the link button, tab and source,
// the setup dialog.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QTabWidget>
#include <QTest>

#include <cmath>
#include <limits>
#include <memory>

#include "app/TinnitusProcess.h"
#include "app/TinnitusScale.h"
#include "app/TinnitusSetup.h"
#include "app/TinnitusToolView.h"
#include "app/TinnitusView.h"
#include "app/TinnitusWindow.h"
#include "app/UlmiFactories.h"
#include "app/UlmiSpectrumView.h"
#include "audio/ZeBaseModules.h"
#include "audio/asio/drivers/ZeSilentDriver.h"
#include "audio/asio/drivers/ZeWaveFileDriver.h"
#include "audio/asio/host/ZeAsioHost.h"
#include "core/QGuiValue.h"
#include "core/ZeSettings.h"
#include "core/ZeSingleApplication.h"
#include "views/ZeDynamicSpectrumView.h"
#include "views/ZeSpectralViews.h"

namespace {

using TP = TinnitusProcess;

class ProgramViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        {
            ZeSettings s;
            s.remove(QStringLiteral("audio"));
            s.remove(QStringLiteral("process"));
            s.setValue(QStringLiteral("audio/driver"), QStringLiteral("Silent Output"));
            s.setValue(QStringLiteral("language/language"), QStringLiteral("en"));
        }
        ZeAsioDriverList::injectTable(
            {{ZeSilentDriver::kName, [] { return std::make_unique<ZeSilentDriver>(); }, ""},
             {ZeWaveFileDriver::kName, [] { return std::make_unique<ZeWaveFileDriver>(); }, ""}});
        ZeBaseModules::install();
        static int argc = 1;
        static char name[] = "ulmisynth";
        static char *argv[] = {name, nullptr};
        app = std::make_unique<ZeSingleApplication>(
            argc, argv, QStringLiteral("Kestrova"), QStringLiteral("kestrova.example"),
            QStringLiteral("UlmisynthViewTest%1").arg(QCoreApplication::applicationPid()));
        app->initModules(nullptr);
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
    delete window;
    window = nullptr;
    // Gone with the window: later texts are English again.
    EXPECT_EQ(QCoreApplication::translate("TinnitusWindow", "File"), QStringLiteral("File"));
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
