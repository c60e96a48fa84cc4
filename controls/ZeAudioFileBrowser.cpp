/*
 * Ties a file player to three widgets: a folder button, a file list and a transport panel, and
 * also holds the kit-wide colours. The constructor settles which player to use first, because the
 * list and the panel are both built on its values. Folder changes go to the player through
 * setRootPath(), and the button's text is then read back from the player. The destructor works in
 * the opposite order, removing the widgets before giving up the player. The player is held by a
 * guarded pointer, so the slots check it before use.
 */
#include "controls/ZeAudioFileBrowser.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "audio/files/ZeAudioFilePlayer.h"
#include "controls/ZeGuiPanel.h"
#include "controls/ZeGuiValueList.h"
#include "core/platform/ZeDialogs.h"

namespace {
struct KitColours
{
    QColor colours[3];
    double number = 0.0;
};

KitColours &kitColours()
{
    static KitColours colours;
    return colours;
}
} // namespace

void setGuiKitColors(const QColor &first, const QColor &second, const QColor &third, double number)
{
    KitColours &k = kitColours();
    k.colours[0] = first;
    k.colours[1] = second;
    k.colours[2] = third;
    k.number = number;
}

// An index outside 0 to 2 gives an invalid QColor, as does any index before setGuiKitColors() has
// run.
QColor guiKitColor(int index) { return index >= 0 && index < 3 ? kitColours().colours[index] : QColor(); }
double guiKitNumber() { return kitColours().number; }

ZeAudioFileBrowser::ZeAudioFileBrowser(const QString &rootPath, QWidget *parent, ZeAudioFilePlayer *player)
    : QWidget(parent)
{
    // Only a player made here is marked as owned; one passed in is never released by this class.
    if (!player) {
        player = new ZeAudioFilePlayer();
        m_ownsPlayer = true;
    }
    m_player = player;
    // An empty path keeps the folder the player already has.
    if (!rootPath.isEmpty())
        player->setRootPath(rootPath);

    m_fileList = new ZeGuiValueList(this, player->guiValue(QStringLiteral("AudioFiles")));
    connect(m_fileList->list(), &QListWidget::itemClicked, this, &ZeAudioFileBrowser::rowClicked);

    auto *column = new QVBoxLayout(this);
    m_pathButton = new QPushButton(this);
    m_pathButton->show();
    connect(m_pathButton, &QPushButton::clicked, this, &ZeAudioFileBrowser::pathClicked);
    // The button gets its real width from the layout later, so the path is shortened again on each
    // resize.
    m_pathButton->installEventFilter(this);
    showPath();
    column->addWidget(m_pathButton);
    column->addWidget(m_fileList);

    auto *row = new QHBoxLayout();
    auto *panel = new ZeGuiPanel(player, this);
    const QString block = QStringLiteral("ZeAudioFilePlayer");
    // The second layout is tried only when the first has no such block; if both fail, the panel is
    // deleted and m_panel stays null.
    if (panel->loadPanel(QStringLiteral(":/skin1.xml"), block, false)
        || panel->loadPanel(QStringLiteral(":/Ulmisynth.xml"), block, false)) {
        const QRect extent = panel->childrenRect();
        // The panel is fixed to the extent of its loaded controls plus 8 pixels of height.
        panel->setFixedSize(extent.width(), extent.height() + 8);
        row->addWidget(panel);
        panel->show();
        m_panel = panel;
    } else {
        delete panel;
    }
    column->addLayout(row);

    if (height() < 160)
        resize(width(), 160);
}

ZeAudioFileBrowser::~ZeAudioFileBrowser()
{
    // The panel's controls go first, while the player's values still live.
    delete m_panel;
    m_panel = nullptr;
    // The list is bound to one of the player's values, so it also goes before the release below.
    // The guarded pointer reads null if the list is already gone, and deleting null does nothing.
    delete m_fileList.data();
    // The player is reference counted: give up our use instead of deleting
    // it under anyone who retained it meanwhile.
    if (m_ownsPlayer && m_player)
        m_player->release();
}

void ZeAudioFileBrowser::pathClicked()
{
    ZeAudioFilePlayer *player = m_player.data();
    if (!player)
        return;
    const QString folder = chooseFolder(this, tr("Select a directory"), player->rootPath());
    // The player is checked again because it may have been deleted while the chooser was open. An
    // empty folder means nothing was chosen and leaves the path alone.
    if (!folder.isEmpty() && m_player)
        m_player->setRootPath(folder);
    showPath();
}

void ZeAudioFileBrowser::rowClicked(QListWidgetItem *item)
{
    ZeAudioFilePlayer *player = m_player.data();
    QListWidget *list = m_fileList ? m_fileList->list() : nullptr;
    if (!player || !list || !item)
        return;
    QGuiValue *files = player->valueById(ZeAudioFilePlayer::AudioFilesId);
    QGuiValue *autoPlay = player->valueById(ZeAudioFilePlayer::AutoPlayId);
    QGuiValue *play = player->valueById(ZeAudioFilePlayer::PlayId);
    // Playback by click needs all three values and AutoPlay above 0.
    if (!files || !autoPlay || !play || !(autoPlay->value() > 0.0))
        return;
    // A click on another row has chosen it already (the press moved the
    // current row), and loading it started it.
    const int chosen = QGuiValue::menuIndex(files->value(), files->menuItems().size());
    // The clicked row must match the player's chosen index, and a file must be loaded, before play
    // is set.
    if (chosen >= 0 && list->row(item) == chosen && player->file())
        play->setValue(1.0);
}

void ZeAudioFileBrowser::showPath()
{
    const QString path = m_player ? m_player->rootPath() : QString();
    m_pathButton->setToolTip(path);
    // The button's frame and padding take about a line's height of its width.
    const int room = std::max(0, m_pathButton->width() - m_pathButton->fontMetrics().height());
    m_pathButton->setText(m_pathButton->fontMetrics().elidedText(path, Qt::ElideMiddle, room));
}

bool ZeAudioFileBrowser::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_pathButton && event->type() == QEvent::Resize)
        showPath();
    // The resize is only observed here; the base's answer is passed on so the button still handles
    // its own event.
    return QWidget::eventFilter(watched, event);
}
