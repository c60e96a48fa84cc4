#pragma once

#include "controls/QGuiLabel.h"
#include "core/QGuiControl.h"

// Shows a value as a number or a percentage and lets the user type a new one.
class QGuiValueLabel : public QGuiLabel, public QGuiControl
{
    Q_OBJECT
public:
    QGuiValueLabel(QWidget *parent, QGuiValue *value);

    void setPercentDisplay(bool on);
    bool percentDisplay() const { return m_percentDisplay; }
    void setPrecision(int decimals);
    int precision() const { return m_precision; }
    void updateText();

    void valueChanged(double v) override;

public slots:
    void textChange();

protected:
    QGuiValue *editTarget() const override;
    void applyEditedText(QGuiValue *target, const QString &text) override;
    void lineEditCreated(QLineEdit *edit) override;

private:
    int m_precision = 5;
    bool m_percentDisplay = false;
};
