#pragma once

#include <QSettings>

// Every reader or writer of a setting opens its own settings object: INI
// format, user scope, organisation "Kestrova", application "Ulmisynth".
class ZeSettings : public QSettings
{
public:
    ZeSettings() : QSettings(QSettings::IniFormat, QSettings::UserScope, "Kestrova", "Ulmisynth") {}
};
