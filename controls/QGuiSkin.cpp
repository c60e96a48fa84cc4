/*
 * Small helpers that controls share for repainting, resetting and drawing, plus an edit bracket
 * that pairs one startEdit() with one endEdit(). The bracket's open flag gates both begin() forms
 * and end(), and the destructor goes through end() as well.
 */
#include "controls/QGuiSkin.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

void repaintOnValueChange(QWidget *widget)
{
    if (widget)
        widget->update();
}

bool isResetPress(const QMouseEvent *event, bool anyButton)
{
    if (!event || !(event->modifiers() & Qt::ControlModifier))
        return false;
    return anyButton || event->button() == Qt::LeftButton;
}

void resetToDefault(QGuiControl *control)
{
    if (control)
        control->setValue(control->defaultValue());
}

void applyDisabledLook(QPainter &painter, const QWidget *widget)
{
    if (widget && !widget->isEnabled())
        painter.setOpacity(0.5);
}

ZeEditBracket::~ZeEditBracket()
{
    end();
}

void ZeEditBracket::begin(QGuiControl *control)
{
    if (m_open || !control)
        return;
    m_open = true;
    m_value = control->model();
    control->startEdit();
}

void ZeEditBracket::begin(QGuiValue *value)
{
    if (m_open || !value)
        return;
    m_open = true;
    m_value = value;
    value->startEdit();
}

void ZeEditBracket::end()
{
    if (!m_open)
        return;
    // Flag and pointer are cleared before endEdit(), so an end() reached from inside that call
    // finds nothing open.
    m_open = false;
    QGuiValue *value = m_value.data();
    m_value = nullptr;
    if (value)
        value->endEdit();
}
