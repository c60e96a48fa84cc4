#include "views/ZeSpectralViews.h"

#include "controls/ZeControlKit.h"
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

} // namespace

void installSpectralViews()
{
    // The kit first: its layouts, pictures and the other editor hooks
    // (the spectrum player's Load and Save buttons among them).
    installControlKit();
    ZeSpectrumToolEditorHooks tool;
    tool.open = &openToolEditor;
    tool.setFrequencyRange = &setToolEditorRange;
    ZeSpectrumTool::setEditorHooks(tool);
}
