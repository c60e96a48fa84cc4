#pragma once

#include <QPointer>

#include "core/QGuiControl.h"
#include "core/QGuiValue.h"

class QMouseEvent;
class QPainter;
class QWidget;

// Behaviour every skinned control shares.

// The display hook of most controls: schedule a repaint.
void repaintOnValueChange(QWidget *widget);

// A Ctrl press of the left button (of any button with anyButton) asks for
// the default value instead of the position's value.
bool isResetPress(const QMouseEvent *event, bool anyButton = false);

// Sets the control's value to its default (the bound value's default, 0 for
// a control without a value, 0.5 once the bound value is gone).
void resetToDefault(QGuiControl *control);

// Half opacity while the widget is disabled (labels, on/off buttons, knobs).
void applyDisabledLook(QPainter &painter, const QWidget *widget);

// One edit bracket per gesture. begin() at the press remembers the value it
// started the edit on; end() at the release closes exactly that bracket, and
// only when one was opened. A second begin() while open, or an end() without
// a begin(), does nothing. A bracket still open when this object dies (the
// control was deleted mid-drag) is closed then.
class ZeEditBracket
{
public:
    ZeEditBracket() = default;
    ~ZeEditBracket();
    ZeEditBracket(const ZeEditBracket &) = delete;
    ZeEditBracket &operator=(const ZeEditBracket &) = delete;

    // Through the control's mix-in (startEdit of its bound value).
    void begin(QGuiControl *control);
    // For controls that hold the value themselves.
    void begin(QGuiValue *value);
    void end();
    bool isOpen() const { return m_open; }

private:
    QPointer<QGuiValue> m_value;
    bool m_open = false;
};
