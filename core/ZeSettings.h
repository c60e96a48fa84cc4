#pragma once

#include <QSettings>

// The program's settings store (an INI file in the user's folder). Each
// reader or writer makes its own short-lived one.
class ZeSettings : public QSettings
{
public:
    ZeSettings() : QSettings(QSettings::IniFormat, QSettings::UserScope, "Kestrova", "Ulmisynth") {}
};
