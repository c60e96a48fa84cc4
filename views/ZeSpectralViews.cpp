#include "views/ZeSpectralViews.h"

#include <QColor>

#include "controls/QGuiButtons.h"
#include "controls/QGuiLabel.h"
#include "spectral/ZeSpectrumPlayer.h"
#include "spectral/ZeSpectrumSample.h"
#include "spectral/ZeSpectrumTool.h"
#include "views/ZeSpectrumToolEditor.h"

namespace {

QWidget *openToolEditor(ZeSpectrumTool *tool)
{
    if (!tool)
        return nullptr;
    const QList<QGuiValue *> none;
    auto *editor = new ZeSpectrumToolEditor(tool->editAmplitudes() ? tool->amplitudeValues() : none,
                                            tool->editFrequencies() ? tool->frequencyValues() : none);
    // The tool closes its editor when it rebuilds its values; a closed
    // editor goes away with its views.
    editor->setAttribute(Qt::WA_DeleteOnClose);
    editor->showSpectrumView(tool->outputSnapshot());
    editor->setFrequencyRange(tool->minFrequency(), tool->maxFrequency());
    editor->resize(1100, 600);
    editor->show();
    return editor;
}

void setToolEditorRange(QWidget *window, double low, double high)
{
    if (auto *editor = qobject_cast<ZeSpectrumToolEditor *>(window))
        editor->setFrequencyRange(low, high);
}

void addPlayerButton(QWidget *editor, QGuiValue *value, int y, int labelY, const QString &text)
{
    auto *button = new QGuiOnOffButton(editor, value, QStringLiteral(":/roundbutton.png"), false, true);
    button->move(10, y);
    auto *label = new QGuiLabel(editor, false);
    label->resize(60, 60);
    label->move(4, labelY);
    label->setText(text);
    label->setTextColor(QColor(QStringLiteral("#000000")));
    label->setShadowColor(QColor(QStringLiteral("#f0f0f0")));
}

void addPlayerButtons(ZeSpectrumPlayer *, QWidget *editor, QGuiValue *loadValue, QGuiValue *saveValue)
{
    if (!editor)
        return;
    addPlayerButton(editor, loadValue, 10, 60, ZeSpectrumPlayer::tr("Load"));
    addPlayerButton(editor, saveValue, 200, 260, ZeSpectrumPlayer::tr("Save"));
}

} // namespace

void installSpectralViews()
{
    ZeSpectrumToolEditorHooks tool;
    tool.open = &openToolEditor;
    tool.setFrequencyRange = &setToolEditorRange;
    ZeSpectrumTool::setEditorHooks(tool);

    ZeSpectrumPlayerEditorHooks player;
    player.addButtons = &addPlayerButtons;
    ZeSpectrumPlayer::setEditorHooks(player);
}
