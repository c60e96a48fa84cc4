// Takes a picture of the main window for the README: starts the program on
// the silent driver with settings in a temporary folder, starts the band, lets the
// live views run for two and a half seconds and saves the window as a PNG.
//
//   ulmi_screenshot OUTPUT.png [LANGUAGE [PAGE]]
//
// LANGUAGE is the "language/language" setting ("en" by default, "de" needs
// translation/ulmisynth_de.qm below the current folder); PAGE is the source
// page shown: generate (default), player or synth. The other pages are for
// checking every text of the window by eye.
#include <QApplication>
#include <QDir>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

#include "app/TinnitusView.h"
#include "app/TinnitusProcess.h"
#include "app/TinnitusWindow.h"
#include "app/UlmiGenerator.h"
#include "app/UlmiProgram.h"
#include "audio/ZeBaseModules.h"
#include "core/QGuiValue.h"
#include "core/ZeSettings.h"
#include "core/ZeSingleApplication.h"
#include "core/ZeUtilities.h"

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: ulmi_screenshot OUTPUT.png [en|de [generate|player|synth]]\n");
        return 2;
    }
    const QString output = QString::fromLocal8Bit(argv[1]);
    const QString language = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("en");
    const int page = QStringList({QStringLiteral("generate"), QStringLiteral("player"), QStringLiteral("synth")})
                         .indexOf(argc > 3 ? QString::fromLocal8Bit(argv[3]) : QStringLiteral("generate"));
    if (page < 0) {
        std::fprintf(stderr, "unknown page\n");
        return 2;
    }
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", home.path().toLocal8Bit());
    qputenv("HOME", home.path().toLocal8Bit());
    QGuiApplication::setDesktopSettingsAware(false);
    ZeBaseModules::install();
    ZeSingleApplication app(argc, argv, QStringLiteral("Kestrova"), QStringLiteral("kestrova.example"),
                            QStringLiteral("UlmisynthScreenshot"));
    ZeSettings().setValue(QStringLiteral("audio/driver"), QStringLiteral("Silent Output"));
    ZeSettings().setValue(QStringLiteral("language/language"), language);
    // The tool lives in build/tools; the music and the tones the build copies
    // are beside it (the tones give the Synth page the presets of a start).
    const QDir sound(QCoreApplication::applicationDirPath() + QStringLiteral("/../sound"));
    if (sound.exists(QStringLiteral("music")))
        ZeSettings().setValue(QStringLiteral("audioFileBrowser/root"), sound.absoluteFilePath(QStringLiteral("music")));
    if (!ulmiStartForTool(app, sound.absoluteFilePath(QStringLiteral("tones"))))
        return 1;
    TinnitusWindow *window = createTinnitusWindow(&app);
    // The offscreen screen is smaller than the window: the picture takes the
    // size a first start opens at on a screen large enough for it.
    window->QMainWindow::resize(TinnitusWindow::defaultSize());
    window->start();
    window->show();
    if (page > 0 && window->view() && window->view()->tabs())
        window->view()->tabs()->setCurrentIndex(page);
    // Start the band, so the live views have something to show.
    if (UlmiGenerator *generator = window->process()->generator())
        generator->valueById(UlmiGenerator::StartId)->setValue(1.0);
    bool saved = false;
    QTimer::singleShot(2500, [&] {
        // A new file renamed into place: an existing picture there (maybe
        // another name of a file elsewhere) is replaced, never written over.
        QSaveFile file(output);
        QString why;
        saved = file.open(QIODevice::WriteOnly) && window->grab().save(&file, "PNG") && commitWhole(file, &why);
        if (!why.isEmpty())
            qWarning("ulmi_screenshot: cannot write %s: %s", qPrintable(output), qPrintable(why));
        window->close();
    });
    app.exec();
    delete window;
    return saved ? 0 : 1;
}
