#include "controls/QGuiValueLabel.h"

#include <QLineEdit>

#include <algorithm>
#include <cmath>

#include "core/QGuiValue.h"

QGuiValueLabel::QGuiValueLabel(QWidget *parent, QGuiValue *value) : QGuiLabel(parent, true), QGuiControl(value)
{
    updateText();
    lineEditCreated(m_lineEdit);
}

void QGuiValueLabel::lineEditCreated(QLineEdit *edit)
{
    // After textEdited, so the label's own edit handling runs first.
    if (edit)
        connect(edit, &QLineEdit::editingFinished, this, &QGuiValueLabel::textChange);
}

void QGuiValueLabel::setPercentDisplay(bool on)
{
    m_percentDisplay = on;
    updateText();
}

void QGuiValueLabel::setPrecision(int decimals)
{
    m_precision = std::clamp(decimals, 0, 17);
    updateText();
}

void QGuiValueLabel::updateText()
{
    const double v = QGuiControl::value();
    QGuiValue *shown = model();
    QString text;
    if (shown && shown->textProvider())
        text = shown->textProvider()->valueToText(shown);
    else if (m_percentDisplay)
        text = QStringLiteral("%1%").arg(QString::number(std::trunc(v * 100.0 + 0.499999), 'f', 0));
    else
        text = QGuiValue::numberText(v, 'f', m_precision);
    setText(text);
}

void QGuiValueLabel::valueChanged(double v)
{
    (void)v;
    updateText();
    update();
}

QGuiValue *QGuiValueLabel::editTarget() const
{
    if (QGuiValue *bound = boundValue())
        return bound;
    return model();
}

void QGuiValueLabel::applyEditedText(QGuiValue *target, const QString &text)
{
    // The number goes to the value in textChange. Only a value with a text
    // provider reads the text itself, and a number label never sends the
    // "text changed" 1.0 that would briefly set the value to full scale.
    if (target && target->textProvider())
        target->setText(text);
}

void QGuiValueLabel::textChange()
{
    QGuiValue *shown = model();
    if ((shown && shown->textProvider()) || (boundValue() && boundValue()->textProvider()))
        return;
    auto *edit = qobject_cast<QLineEdit *>(sender());
    if (!edit)
        edit = m_lineEdit;
    if (!edit)
        return;
    QString text = edit->text();
    if (m_percentDisplay)
        text.remove(QLatin1Char('%'));
    bool ok = false;
    double v = QGuiValue::numberFromText(text, &ok);
    if (ok) {
        if (m_percentDisplay)
            v = std::clamp(v, 0.0, 100.0) / 100.0;
        QGuiControl::setValue(v);
    }
    updateText();
}
