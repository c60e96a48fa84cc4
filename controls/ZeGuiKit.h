#pragma once

#include <QColor>
#include <QString>

// Kit-wide settings: process-wide, written before panels are built (the
// main window sets them) and read by panels and controls that want defaults.
void setDefaultLabelTextColor(const QColor &colour);
QColor defaultLabelTextColor();
void setDefaultLabelShadowColor(const QColor &colour);
QColor defaultLabelShadowColor();
void setMenuArrowPicture(const QString &name);
QString menuArrowPicture();

// How knobs follow the mouse, read when a knob is built:
// 0 the dial follows the pointer's angle, 1 vertical drag, 2 horizontal drag.
enum KnobDragMode { KnobDragCircular = 0, KnobDragVertical = 1, KnobDragHorizontal = 2 };
void setKnobDragMode(int mode);
int knobDragMode();

// One explicit call at start-up (and in the tests): the layouts name fonts
// that Linux systems lack, so they are mapped onto DejaVu Sans, which keeps
// text sizes and pixels the same on every machine.
void setupControlKit();
