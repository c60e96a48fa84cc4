#pragma once

#include <QString>

#include <functional>

// Values of the machine-wide system registry. Linux has none, so every
// lookup answers empty and callers fall back to their defaults. Tests may
// install a lookup (an empty one restores the default); it returns the
// previous lookup.
using ZeRegistryLookup = std::function<QString(const QString &key, const QString &valueName)>;

QString machineRegistryValue(const QString &key, const QString &valueName);
ZeRegistryLookup setMachineRegistryLookup(ZeRegistryLookup lookup);
