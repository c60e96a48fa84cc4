// The whole program in this process: a termination signal that comes while
// a warning box of the start-up is open ends the program once its window
// exists, saving as a normal close does.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QTimer>

#include <csignal>
#include <memory>

#include "app/UlmiSynth.h"
#include "app/support/EngineRig.h"
#include "audio/asio/drivers/ZeSilentDriver.h"
#include "audio/asio/host/ZeAsioHost.h"
#include "core/ZeSettings.h"
#include "core/ZeSingleApplication.h"
#include "core/platform/ZeWarning.h"

namespace {

TEST(StartUpSignal, TerminationDuringAStartUpBoxEndsTheProgramWithItsSettings)
{
    {
        ZeSettings s;
        s.remove(QStringLiteral("appwindow"));
        s.setValue(QStringLiteral("audio/driver"), QStringLiteral("Silent Output"));
        s.setValue(QStringLiteral("language/language"), QStringLiteral("en"));
    }
    ZeAsioDriverList::injectTable({{ZeSilentDriver::kName, [] { return std::make_unique<ZeSilentDriver>(); }, ""}});
    // A damaged presets document: the start shows a box about it.
    const QString presets = UlmiSynth::defaultUserDocument();
    QDir().mkpath(QFileInfo(presets).absolutePath());
    {
        QFile f(presets);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("<UlmiSynthPresets><unclosed");
    }

    // The box is a real modal box; the signal comes while it is open.
    int boxes = 0;
    bool boxEndedBySignal = false;
    const ZeWarningPresenter previous = setWarningPresenter(
        [&](QWidget *, const QString &title, const QString &text, QMessageBox::StandardButtons,
            QMessageBox::StandardButton) {
            ++boxes;
            QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok);
            QTimer::singleShot(0, [] { std::raise(SIGTERM); });
            // Only a guard against waiting for ever.
            QTimer::singleShot(20000, &box, &QMessageBox::accept);
            boxEndedBySignal = box.exec() != QMessageBox::Accepted;
            return int(QMessageBox::Ok);
        });
    bool ranOn = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        ranOn = true;
        QCoreApplication::quit();
    });
    guard.start(30000);

    const int result = runProgramMain();
    guard.stop();
    setWarningPresenter(previous);
    // The handlers stay for the process; the test program goes back to the
    // default ones.
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGHUP, SIG_DFL);
    ZeAsioDriverList::clearInjectedTable();
    ZeSingleApplication::setModulesFactory(nullptr);

    EXPECT_EQ(boxes, 1);
    EXPECT_TRUE(boxEndedBySignal);
    EXPECT_FALSE(ranOn) << "the main window opened and kept running";
    EXPECT_EQ(result, 0);
    ZeSettings s;
    EXPECT_TRUE(s.contains(QStringLiteral("appwindow/size"))) << "saved as a close does";
    EXPECT_TRUE(s.contains(QStringLiteral("appwindow/pos")));
    EXPECT_TRUE(QFileInfo(presets).isFile()) << "the presets written at the end";
    QFile::remove(presets);
    QFile::remove(presets + QStringLiteral(".bad"));
}

} // namespace
