#pragma once

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>

class QListWidgetItem;
class QPushButton;
#include "audio/files/ZeAudioFilePlayer.h"
class ZeGuiPanel;
#include "controls/ZeGuiValueList.h"

// Picks a file player's music folder and file and drives its playback: a
// button naming the folder (it opens a folder chooser), the folder's audio
// files as a list bound to the player's "AudioFiles" value, and the
// player's skinned transport panel.
class ZeAudioFileBrowser : public QWidget
{
    Q_OBJECT
public:
    // Without a player the browser makes its own and gives it up with itself.
    ZeAudioFileBrowser(const QString &rootPath, QWidget *parent = nullptr, ZeAudioFilePlayer *player = nullptr);
    ~ZeAudioFileBrowser() override;

    ZeAudioFilePlayer *player() const { return m_player.data(); }
    bool ownsPlayer() const { return m_ownsPlayer; }
    ZeGuiValueList *fileList() const { return m_fileList.data(); }
    QPushButton *pathButton() const { return m_pathButton; }
    // The transport panel, or null when no layout had the player's block.
    ZeGuiPanel *panel() const { return m_panel; }

signals:
    void fileSelected(const QString &path);

public slots:
    void pathClicked();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    // With AutoPlay on, a click on the row already chosen plays its file:
    // choosing it again loads nothing, so nothing else would start it.
    void rowClicked(QListWidgetItem *item);

private:
    // The folder on the button, shortened in the middle to the button's
    // width; the whole path is the button's tool tip.
    void showPath();

    QPointer<ZeGuiValueList> m_fileList;
    QPushButton *m_pathButton = nullptr;
    QPointer<ZeAudioFilePlayer> m_player;
    ZeGuiPanel *m_panel = nullptr;
    bool m_ownsPlayer = false;
};

// Kit-wide colours and a number for the application's views; the start-up
// code sets them once.
void setGuiKitColors(const QColor &first, const QColor &second, const QColor &third, double number);
QColor guiKitColor(int index);
double guiKitNumber();
