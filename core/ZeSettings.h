#pragma once

#include <QSettings>

// The program's settings store (an INI file in the user's folder). Each
// reader or writer makes its own short-lived one.
//
// Only a regular file is read there: anything else at that path (a FIFO
// would block the start for ever, a dangling link would have a new file
// made wherever it points) counts as unreadable, and the store then holds
// the defaults in memory and writes nothing.
class ZeSettings : public QSettings
{
public:
    ZeSettings() : QSettings(storeFile(), QSettings::IniFormat) {}

    // Where the settings are kept: the user-scope INI file of "Kestrova" /
    // "Ulmisynth" (honouring QSettings::setPath), or the regular file a link
    // there leads to. Empty, with reason, when something other than a
    // regular file or a link to one is in its place.
    static QString storeFile(QString *reason = nullptr);
};
