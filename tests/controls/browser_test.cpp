// The audio file browser over a temporary music folder, with a scripted
// folder chooser, and the file player's editor that opens one.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cstdint>
#include <memory>
#include <string>

#include "audio/files/ZeAudioFile.h"
#include "audio/files/ZeAudioFilePlayer.h"
#include "controls/QGuiButtons.h"
#include "controls/QGuiMovie.h"
#include "controls/ZeAudioFileBrowser.h"
#include "controls/ZeControlKit.h"
#include "controls/ZeGuiPanel.h"
#include "controls/ZeGuiValueList.h"
#include "support/KitTestSupport.h"
#include "support/dialog_fakes.h"

namespace {

// A short 16-bit mono PCM WAV file.
void writeWav(const QString &path, int frames)
{
    QByteArray data;
    // WAV fields are little-endian whatever the host's byte order: 44100 (0xAC44) is written as 44
    // AC 00 00.
    auto le32 = [&](uint32_t v) {
        char b[4];
        qToLittleEndian(v, b);
        data.append(b, 4);
    };
    auto le16 = [&](uint16_t v) {
        char b[2];
        qToLittleEndian(v, b);
        data.append(b, 2);
    };
    const uint32_t bytes = uint32_t(frames) * 2;
    data.append("RIFF");
    // The RIFF size counts what follows this field: 4 bytes for "WAVE", 24 for the format chunk
    // and 8 for the data header, then the samples. For 441 frames that is 36 + 882 = 918.
    le32(36 + bytes);
    data.append("WAVEfmt ");
    le32(16);
    // Format tag 1 is PCM; the second 1 is the channel count.
    le16(1);
    le16(1);
    le32(44100);
    // Bytes per second: one channel of two bytes per sample, 88200. The block size of 2 and the 16
    // bits below must agree with it.
    le32(44100 * 2);
    le16(2);
    le16(16);
    data.append("data");
    le32(bytes);
    data.append(QByteArray(int(bytes), '\0'));
    QFile f(path);
    // A failed assertion returns only from this helper; the calling test is marked failed but goes
    // on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

class BrowserTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        kittest::setUpKit();
        installControlKit();
    }
    void SetUp() override
    {
        ASSERT_TRUE(music.isValid());
        ASSERT_TRUE(empty.isValid());
        writeWav(music.filePath(QStringLiteral("a.wav")), 441);
        writeWav(music.filePath(QStringLiteral("b.wav")), 882);
        // Opening for writing creates an empty file that is not audio; the expected rows leave it
        // out, which shows that the list filters.
        QFile notes(music.filePath(QStringLiteral("notes.txt")));
        ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    }
    static QStringList rows(ZeAudioFileBrowser &b)
    {
        QStringList list;
        for (int i = 0; i < b.fileList()->list()->count(); ++i)
            list << b.fileList()->list()->item(i)->text();
        return list;
    }
    // Each test gets a new fixture, so both folders start fresh and are deleted with their
    // contents afterwards.
    QTemporaryDir music;
    QTemporaryDir empty;
};

TEST_F(BrowserTest, ShowsTheFolderItsFilesAndThePlayersPanelAndRowsLoadFiles)
{
    ZeAudioFileBrowser browser(music.path());
    ASSERT_NE(browser.player(), nullptr);
    EXPECT_TRUE(browser.ownsPlayer());
    EXPECT_EQ(browser.pathButton()->toolTip(), music.path());
    EXPECT_EQ(rows(browser), QStringList({"a.wav", "b.wav"}));
    EXPECT_GE(browser.height(), 160);

    // The transport panel of "skin1.xml", bound to the player's values.
    ZeGuiPanel *panel = browser.panel();
    ASSERT_NE(panel, nullptr);
    ASSERT_EQ(panel->controls().size(), 4);
    // Controls are found by their position in the panel: 0 must be the locator and 3 the loop
    // button, so reordering the skin breaks these checks.
    EXPECT_EQ(static_cast<QGuiControl *>(qobject_cast<QGuiMovie *>(panel->controls()[0]))->model(),
              browser.player()->guiValue(QStringLiteral("Locate")));
    EXPECT_EQ(static_cast<QGuiControl *>(qobject_cast<QGuiOnOffButton *>(panel->controls()[3]))->model(),
              browser.player()->guiValue(QStringLiteral("Loop")));
    EXPECT_EQ(panel->size(), QSize(panel->childrenRect().width(), panel->childrenRect().height() + 8));

    // Row 1 goes first, so that going back to row 0 is a real change of row; setting the row that
    // is already current would signal nothing.
    browser.fileList()->list()->setCurrentRow(1);
    ASSERT_NE(browser.player()->file(), nullptr);
    EXPECT_TRUE(browser.player()->file()->fileName().endsWith(QLatin1String("b.wav")));
    browser.fileList()->list()->setCurrentRow(0);
    EXPECT_TRUE(browser.player()->file()->fileName().endsWith(QLatin1String("a.wav")));
}

// A click on a row, as the mouse makes it (the press chooses the row).
void clickRow(ZeAudioFileBrowser &browser, int row)
{
    QListWidget *list = browser.fileList()->list();
    // visualItemRect answers in viewport coordinates, which is why the click below goes to the
    // viewport and not to the list itself.
    const QRect r = list->visualItemRect(list->item(row));
    ASSERT_FALSE(r.isEmpty());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
}

// In a folder of one file that file is chosen from the start: with AUTO on,
// clicking it plays it, as a click on any other row plays that one.
TEST_F(BrowserTest, WithAutoPlayAClickOnTheChosenRowPlaysIt)
{
    QTemporaryDir single;
    ASSERT_TRUE(single.isValid());
    writeWav(single.filePath(QStringLiteral("only.wav")), 441);
    struct Case
    {
        bool oneFile;
        bool autoPlay;
        int row;
        bool plays;
        const char *loaded;
    };
    // The one-file cases click a row that is already current, so no row change can start playback.
    // Row 1 of the two-file folder does change the row. With AUTO off the clicked file must still
    // be loaded, but Play stays at 0.
    const Case cases[] = {
        {true, true, 0, true, "only.wav"},  {true, false, 0, false, "only.wav"},
        {false, true, 0, true, "a.wav"},    {false, true, 1, true, "b.wav"},
        {false, false, 1, false, "b.wav"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.loaded) + (c.autoPlay ? " auto" : " not auto"));
        ZeAudioFileBrowser browser(c.oneFile ? single.path() : music.path());
        browser.resize(210, 400);
        browser.show();
        // The row's rectangle and the mouse click need a window that is laid out and on screen.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&browser));
        ZeAudioFilePlayer *player = browser.player();
        ASSERT_NE(player->file(), nullptr);
        // Set after the browser has loaded its first file, so only the click can be what starts
        // playback.
        player->valueById(ZeAudioFilePlayer::AutoPlayId)->setValue(c.autoPlay ? 1.0 : 0.0);
        QGuiValue *play = player->valueById(ZeAudioFilePlayer::PlayId);
        // Makes sure nothing plays yet; otherwise the check after the click would prove nothing.
        ASSERT_EQ(play->value(), 0.0);
        clickRow(browser, c.row);
        EXPECT_EQ(play->value() > 0.0, c.plays);
        ASSERT_NE(player->file(), nullptr);
        EXPECT_TRUE(player->file()->fileName().endsWith(QLatin1String(c.loaded)));
        // A second click on the playing row leaves it playing.
        clickRow(browser, c.row);
        EXPECT_EQ(play->value() > 0.0, c.plays);
    }
}

TEST_F(BrowserTest, ALongFolderIsShortenedInTheMiddleToTheButtonsWidth)
{
    const QString deep = music.path() + QStringLiteral("/a folder with a long name/and another one/music");
    ASSERT_TRUE(QDir().mkpath(deep));
    ZeAudioFileBrowser browser(deep);
    browser.resize(210, 400);
    browser.show();
    // Delivers the pending show and resize events, so the button has its final width before its
    // text is read.
    QCoreApplication::processEvents();
    QPushButton *button = browser.pathButton();
    EXPECT_EQ(button->toolTip(), deep);
    const QString shown = button->text();
    // U+2026 is the single ellipsis character, not three dots.
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("music"))) << shown.toStdString();
    // Measured with the button's own font, so the check holds whatever font the platform picks.
    EXPECT_LE(button->fontMetrics().horizontalAdvance(shown), button->width() - 2);
    // Wide enough: the whole path.
    browser.resize(2000, 400);
    QCoreApplication::processEvents();
    EXPECT_EQ(button->text(), deep);
}

TEST_F(BrowserTest, TheFolderChooserCancelsOrMovesTheList)
{
    ZeAudioFileBrowser browser(music.path());
    {
        // An empty answer stands for a cancelled dialog. The chooser lives only for this block, so
        // the next click gets its own script.
        ulmitest::ScriptedFileChooser chooser({QString()});
        browser.pathButton()->click();
        ASSERT_EQ(chooser.requests.size(), 1);
        EXPECT_EQ(chooser.requests[0].kind, ZeFileDialogKind::Folder);
        EXPECT_EQ(chooser.requests[0].title, QStringLiteral("Select a directory"));
        EXPECT_EQ(chooser.requests[0].folder, music.path());
    }
    EXPECT_EQ(browser.player()->rootPath(), music.path());
    EXPECT_EQ(rows(browser), QStringList({"a.wav", "b.wav"}));
    EXPECT_EQ(browser.pathButton()->toolTip(), music.path());
    {
        ulmitest::ScriptedFileChooser chooser({empty.path()});
        browser.pathButton()->click();
    }
    // The chosen folder has no files, so the old rows must go and not merely be added to.
    EXPECT_TRUE(rows(browser).isEmpty());
    EXPECT_EQ(browser.pathButton()->toolTip(), empty.path());
}

TEST_F(BrowserTest, AnOwnPlayerIsReleasedAGivenOneStays)
{
    // A QPointer turns null when its object is destroyed, so it shows whether the player is gone
    // without touching freed memory.
    QPointer<ZeAudioFilePlayer> own;
    {
        ZeAudioFileBrowser browser(music.path());
        own = browser.player();
    }
    EXPECT_TRUE(own.isNull());

    // A use taken meanwhile keeps the player alive after the browser.
    ZeAudioFilePlayer *kept = nullptr;
    {
        ZeAudioFileBrowser browser(music.path());
        kept = browser.player();
        // Adds a use beside the browser's own, so the browser's release on destruction is not the
        // last one.
        kept->retain();
        own = kept;
    }
    ASSERT_FALSE(own.isNull());
    // This drops the last use, and the player is deleted within the call: no event loop runs
    // before the check.
    kept->release();
    EXPECT_TRUE(own.isNull());

    auto *player = new ZeAudioFilePlayer();
    player->setRootPath(music.path());
    QPointer<ZeAudioFilePlayer> given = player;
    {
        // An empty root keeps the player's folder.
        ZeAudioFileBrowser browser(QString(), nullptr, player);
        EXPECT_FALSE(browser.ownsPlayer());
        EXPECT_EQ(browser.pathButton()->toolTip(), music.path());
    }
    ASSERT_FALSE(given.isNull());
    // The browser never took over this player, so the test gives back the use it has held since
    // new.
    player->release();
}

TEST_F(BrowserTest, ThePlayersEditorIsABrowserWindow)
{
    auto *player = new ZeAudioFilePlayer();
    player->setRootPath(music.path());
    player->openEditor();
    QList<ZeAudioFileBrowser *> open;
    // openEditor() hands back nothing here, so the window is searched for among all top-level
    // widgets. Exactly one may match, so a browser left open by another test would fail the count
    // below.
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *b = qobject_cast<ZeAudioFileBrowser *>(w))
            open << b;
    }
    ASSERT_EQ(open.size(), 1);
    EXPECT_TRUE(open[0]->isVisible());
    EXPECT_EQ(open[0]->player(), player);
    EXPECT_EQ(rows(*open[0]), QStringList({"a.wav", "b.wav"}));
    QPointer<ZeAudioFileBrowser> window = open[0];
    window->close();
    // A deferred delete normally waits for the event loop, which does not run here, so it is sent
    // by hand. Without this the window would still exist at the check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
    // Released only once the window that shows this player is gone.
    player->release();
}

TEST(GuiKitColors, AreStoredKitWide)
{
    setGuiKitColors(QColor(1, 2, 3), QColor(4, 5, 6), QColor(7, 8, 9), 0.5);
    EXPECT_EQ(guiKitColor(0), QColor(1, 2, 3));
    EXPECT_EQ(guiKitColor(2), QColor(7, 8, 9));
    // Only indices 0 to 2 hold colours; one past them gives an invalid QColor instead of the last
    // stored one.
    EXPECT_FALSE(guiKitColor(3).isValid());
    EXPECT_DOUBLE_EQ(guiKitNumber(), 0.5);
}

} // namespace
