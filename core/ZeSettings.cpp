#include "core/ZeSettings.h"

#include <QFileInfo>

#include "core/ZeUtilities.h"

QString ZeSettings::storeFile(QString *reason)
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
    // The settings may be a link into the user's own folder of such files:
    // then the file it leads to is read and written, never anything else.
    QString target;
    return checkWriteTarget(path, ZeLinks::FollowToRegular, &target, reason) ? target : QString();
}
