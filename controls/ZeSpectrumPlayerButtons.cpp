/*
 * Builds two image buttons, each with a caption, on an existing editor widget from a small local
 * table, then lifts the widget's size limits. Without an editor the call does nothing.
 */
#include "controls/ZeSpectrumPlayerButtons.h"

#include <QColor>
#include <QCoreApplication>
#include <QPoint>
#include <QWidget>

#include "controls/QGuiButtons.h"
#include "controls/QGuiLabel.h"
#include "core/QGuiControl.h"

void addSpectrumPlayerButtons(ZeSpectrumPlayer *, QWidget *editor, QGuiValue *loadValue, QGuiValue *saveValue)
{
    if (!editor)
        return;
    struct Button
    {
        QGuiValue *value;
        QPoint at;
        const char *text;
        QPoint labelAt;
    };
    // QT_TRANSLATE_NOOP only marks the text for the translation tools and leaves it unchanged;
    // translate() below does the lookup, so both must name the same context.
    const Button buttons[] = {{loadValue, QPoint(10, 10), QT_TRANSLATE_NOOP("ZeSpectrumPlayer", "Load"), QPoint(4, 60)},
                              {saveValue, QPoint(10, 200), QT_TRANSLATE_NOOP("ZeSpectrumPlayer", "Save"), QPoint(4, 260)}};
    for (const Button &b : buttons) {
        auto *button = new QGuiOnOffButton(editor, QStringLiteral(":/roundbutton.png"), false, true);
        // Without a value the button is still built and placed, but no model is set here.
        if (b.value)
            static_cast<QGuiControl *>(button)->setModel(b.value);
        button->move(b.at);
        auto *label = new QGuiLabel(editor, false);
        label->setText(QCoreApplication::translate("ZeSpectrumPlayer", b.text));
        label->setFixedSize(60, 60);
        label->setTextColor(QColor(QStringLiteral("#000000")));
        label->setShadowColor(QColor(QStringLiteral("#f0f0f0")));
        label->move(b.labelAt);
    }
    // A panel fixes its size at each load; let the window grow to the
    // buttons (the next resize fixes the new size again).
    editor->setMinimumSize(0, 0);
    editor->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}
