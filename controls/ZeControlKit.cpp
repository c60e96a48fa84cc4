/*
 * Registers the embedded layouts and hands the lower libraries plain functions through which they
 * can create editors without knowing the widget classes. An editor made by createPanelEditor()
 * comes back to loadPanelEditor() as a bare QWidget, which is why that function casts before
 * loading.
 */
#include "controls/ZeControlKit.h"

#include <QtGlobal>

#include "audio/files/ZeAudioFilePlayer.h"
#include "controls/ZeAudioFileBrowser.h"
#include "controls/ZeGuiKit.h"
#include "controls/ZeGuiPanel.h"
#include "core/ZeValueContainer.h"
#include "spectral/ZeSpectrumPlayer.h"
#include "spectral/ZeSpectrumSample.h"
#include "controls/ZeSpectrumPlayerButtons.h"

// Q_INIT_RESOURCE must be used outside any namespace.
static void registerLayoutResources()
{
    Q_INIT_RESOURCE(ulmi_layouts);
}

void initKitLayouts()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    registerLayoutResources();
}

namespace {
QWidget *createPanelEditor(IGuiPanelItemHandler *handler) { return new ZeGuiPanel(handler, nullptr); }

bool loadPanelEditor(QWidget *editor, const QString &fileName, const QString &objectName, bool show)
{
    // The cast gives null for a null editor or another widget type, and the load then reports
    // false.
    auto *panel = qobject_cast<ZeGuiPanel *>(editor);
    return panel && panel->loadPanel(fileName, objectName, show);
}

QWidget *openFileBrowser(const QString &rootPath, ZeAudioFilePlayer *player)
{
    // The browser has no parent to delete it, so the attribute set below decides its lifetime.
    auto *browser = new ZeAudioFileBrowser(rootPath, nullptr, player);
    // Closing the window ends it; the player's guarded pointer then reads null.
    browser->setAttribute(Qt::WA_DeleteOnClose);
    return browser;
}
} // namespace

void installControlKit()
{
    initKitLayouts();
    setupControlKit();
    ZeValueContainer::setEditorFactory(createPanelEditor, loadPanelEditor);
    ZeAudioFilePlayer::setBrowserFactory(openFileBrowser);
    ZeSpectrumPlayerEditorHooks playerHooks;
    playerHooks.addButtons = addSpectrumPlayerButtons;
    ZeSpectrumPlayer::setEditorHooks(playerHooks);
}
