#include "core/ZeSettings.h"

#include <QFileInfo>

#include "core/ZeUtilities.h"

QString ZeSettings::storeFile()
{
    // Qt knows the user's INI folder (a test may have moved it) but tells it
    // only through a store's file name. This store names nothing that
    // exists, so making it reads nothing.
    const QString probe =
        QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Kestrova-unused"),
                  QStringLiteral("unused"))
            .fileName();
    const QString folder = QFileInfo(QFileInfo(probe).absolutePath()).absolutePath();
    const QString path = folder + QStringLiteral("/Kestrova/Ulmisynth.ini");
    return isRegularOrMissing(path) ? path : QString();
}
