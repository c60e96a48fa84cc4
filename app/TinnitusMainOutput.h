#pragma once

#include <QString>

// Moves the mixer's default output channel to the named output and stores
// the name as "audio/mainOutput" (a store that fails is reported); an empty
// name takes the stored one. Does nothing without a name, a mixer or an
// audio system.
void applyMainOutput(const QString &name);
