#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QSize>
#include <QString>
#include <Qt>

class QGuiValue;
class QWidget;

// Helpers for the control kit's tests: film strips with one plain colour
// per frame, so a single grabbed pixel names the frame being shown.
namespace kittest {

// Once per program: the kit's font substitution (safe to call repeatedly).
void setUpKit();

// The colour of frame index: opaque, never white, distinct for 0..199.
QColor frameColour(int index);
// The frame index a colour stands for, or -1 when it is no frame colour.
int frameOfColour(const QColor &colour);

// A strip of frames of frameSize, stacked vertically or side by side.
QImage makeTestStripImage(int frames, QSize frameSize, bool vertical);
// The same written as a PNG into the test's temporary folder; returns the
// name to hand to a control. Each call gets a fresh file name, so the
// pixmap cache never mixes up strips of different tests.
QString testStrip(int frames, QSize frameSize, bool vertical = true);
// A one-colour picture (handles, backgrounds), written like testStrip.
QString plainPicture(QSize size, const QColor &colour);

// The widget painted into an image (device pixel ratio 1).
QImage grabImage(QWidget *widget);
// The frame a widget shows at a point (its centre by default), or -1.
int frameShown(QWidget *widget, QPoint at = QPoint(-1, -1));

// Mouse events sent straight to a widget, with the buttons held stated
// explicitly (a move carries them too). Return whether the widget accepted.
bool press(QWidget *widget, QPoint at, Qt::KeyboardModifiers mods = Qt::NoModifier,
           Qt::MouseButton button = Qt::LeftButton);
bool move(QWidget *widget, QPoint at, Qt::MouseButtons held = Qt::LeftButton,
          Qt::KeyboardModifiers mods = Qt::NoModifier);
bool release(QWidget *widget, QPoint at, Qt::KeyboardModifiers mods = Qt::NoModifier,
             Qt::MouseButton button = Qt::LeftButton);

// Counts the edit brackets a value emits.
struct EditCounter
{
    explicit EditCounter(QGuiValue *value);
    int starts = 0;
    int ends = 0;
};

} // namespace kittest
