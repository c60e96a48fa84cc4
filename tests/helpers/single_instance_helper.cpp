// A stand-in for the program's start, run as a separate process by the
// single-instance tests: single_instance_helper <application name> [noaudio|rss]
// Prints one line saying how the start went (with rss, then a line with its
// peak memory in kB: "rss <kB>"), then, as a first instance, runs until its
// standard input closes or says anything.
// Exit codes: 0 second instance, 1 no audio driver, 3 ran as first instance.
#include <QCoreApplication>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include <sys/resource.h>

#include "core/ZeSingleApplication.h"
#include "core/platform/ZeWarning.h"

namespace {

int g_modulesMade = 0;
bool g_audioOpen = true;

class HelperModules : public ZeObject, public IZeEngineModules
{
public:
    explicit HelperModules(ZeObject *owner) : ZeObject(QStringLiteral("ZeBaseModules"), owner) { ++g_modulesMade; }
    void init(ZeListener *) override {}
    bool isAudioOpen() const override { return g_audioOpen; }
    void endAudioChange() override {}
};

IZeEngineModules *makeModules(ZeObject *owner)
{
    return new HelperModules(owner);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    g_audioOpen = !(argc > 2 && std::strcmp(argv[2], "noaudio") == 0);
    setWarningPresenter([](QWidget *, const QString &title, const QString &, QMessageBox::StandardButtons,
                           QMessageBox::StandardButton) {
        std::printf("box %s\n", qPrintable(title));
        return int(QMessageBox::Ok);
    });
    ZeSingleApplication::setModulesFactory(&makeModules);

    ZeSingleApplication app(argc, argv, QStringLiteral("Kestrova"), QStringLiteral("kestrova.example"),
                            QString::fromLocal8Bit(argv[1]));
    if (app.isRunning()) {
        const bool guiMade = QCoreApplication::instance() != nullptr;
        app.initModules(nullptr);
        std::printf("second gui=%d modules=%d exec=%d\n", int(guiMade), g_modulesMade, app.exec());
        std::fflush(stdout);
        return 0;
    }
    app.initModules(nullptr);
    if (!app.isAudioOpen()) {
        std::fflush(stdout);
        return 1;
    }
    std::printf("first gui=%d modules=%d\n", int(QCoreApplication::instance() != nullptr), g_modulesMade);
    if (argc > 2 && std::strcmp(argv[2], "rss") == 0) {
        struct rusage usage = {};
        getrusage(RUSAGE_SELF, &usage);
        std::printf("rss %ld\n", usage.ru_maxrss);
    }
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line);
    return 3;
}
