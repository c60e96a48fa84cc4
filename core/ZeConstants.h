#pragma once

#include <QColor>
#include <QString>

// Constants shared by the whole program. Each unit that includes this header
// has its own copy (internal linkage), so they are ready during that unit's
// own static initialisation.

// Device name that means "no device".
static const QString notConnectedName = QStringLiteral("<nc>");

// The six-colour palette (opaque RGB).
static const QColor paletteBackground(80, 90, 120);
static const QColor paletteHighlight(160, 180, 240);
static const QColor paletteShadow(120, 135, 180);
static const QColor paletteDark(40, 45, 60);
static const QColor paletteLight(235, 245, 255);
