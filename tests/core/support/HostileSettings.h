#pragma once

#include <QByteArray>
#include <QString>

#include <utility>
#include <vector>

// Values of a settings file, as their text stands there, that Qt's own
// reader dies of (a list claiming gigabytes, deep or inside a map, a
// polygon by name) or waits on for ever (a time whose zone names fifo, a
// FIFO), and one its writer dies of (a time told in no known way).
std::vector<std::pair<const char *, QByteArray>> hostileSettingsValues(const QString &fifo);
