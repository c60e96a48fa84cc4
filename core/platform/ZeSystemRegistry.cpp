/*
 * Answers registry reads through one process-wide replaceable lookup, guarded by g_lock.
 */
#include "core/platform/ZeSystemRegistry.h"

#include <QMutex>
#include <QMutexLocker>

namespace {
QMutex g_lock;
ZeRegistryLookup g_lookup;
}

QString machineRegistryValue(const QString &key, const QString &valueName)
{
    ZeRegistryLookup lookup;
    {
        QMutexLocker lock(&g_lock);
        // Copied out so that the lookup runs unlocked and may itself replace the lookup without
        // deadlocking.
        lookup = g_lookup;
    }
    return lookup ? lookup(key, valueName) : QString();
}

ZeRegistryLookup setMachineRegistryLookup(ZeRegistryLookup lookup)
{
    QMutexLocker lock(&g_lock);
    ZeRegistryLookup previous = std::move(g_lookup);
    g_lookup = std::move(lookup);
    return previous;
}
