// The shipped layouts in German: every caption has a German text in the
// built translation and shows it, and every button picture with a word on
// it is German where the German word differs. Then the German window: Qt's
// own texts in it (the folder chooser, the menu's key names) and the
// progress dialogs of a tone's first analysis are German too. Headless.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QPixmapCache>
#include <QPushButton>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>
#include <QTranslator>

#include <map>
#include <memory>
#include <utility>

#include "app/TinnitusWindow.h"
#include "app/support/EngineRig.h"
#include "app/UlmiFactories.h"
#include "audio/ZeBaseModules.h"
#include "audio/asio/drivers/ZeSilentDriver.h"
#include "audio/asio/host/ZeAsioHost.h"
#include "controls/QGuiButtons.h"
#include "controls/QGuiLabel.h"
#include "controls/ZeAudioFileBrowser.h"
#include "controls/ZeControlKit.h"
#include "controls/ZeGuiPanel.h"
#include "core/ZeSettings.h"
#include "core/ZeSingleApplication.h"
#include "core/platform/ZeDialogs.h"
#include "spectral/ZeSpectrumSample.h"
#include "support/dialog_fakes.h"
#include "support/test_env.h"
#include "views/ZeSpectralViews.h"
#include "core/ZeUtilities.h"

namespace {

const char *const kLayoutContext = "ZeGuiPanelItem";
const char *const kLayouts[] = {":/tinnitus.xml", ":/Ulmisynth.xml", ":/skin1.xml"};

// The button pictures the layouts name, and whether their word differs in
// German (START and AUTO read the same; the frequency presets are numbers).
const std::map<QString, bool> kButtonPictures = {
    {"metalStart.png", false}, {"metalAuto.png", false}, {"metalLoop.png", true},
    {"metal1k.png", false},    {"metal2k.png", false},   {"metal4k.png", false},
    {"metal8k.png", false},    {"roundbutton.png", false},
};

QString builtTranslation()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../translation/ulmisynth_de.qm");
}

// The program's German set-up for as long as it lives: the translation
// installed and the locale German (which picks the German pictures).
class German
{
public:
    German()
    {
        loaded = translator.load(builtTranslation());
        if (loaded)
            QCoreApplication::installTranslator(&translator);
        previous = QLocale();
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        QPixmapCache::clear();
    }
    ~German()
    {
        if (loaded)
            QCoreApplication::removeTranslator(&translator);
        QLocale::setDefault(previous);
        QPixmapCache::clear();
    }
    German(const German &) = delete;
    German &operator=(const German &) = delete;

    QTranslator translator;
    bool loaded = false;
    QLocale previous;
};

struct Item
{
    QString type;
    QPoint pos;
    QString text;
    QString fileName;
};

// The items of every object block of one layout, by block name.
std::vector<std::pair<QString, std::vector<Item>>> blocksOf(const QString &layout)
{
    std::vector<std::pair<QString, std::vector<Item>>> blocks;
    QFile file(layout);
    if (!file.open(QIODevice::ReadOnly))
        return blocks;
    QDomDocument doc;
    if (!doc.setContent(&file))
        return blocks;
    const QDomNodeList objects = doc.elementsByTagName(QStringLiteral("object"));
    for (int i = 0; i < objects.count(); ++i) {
        const QDomElement object = objects.at(i).toElement();
        std::vector<Item> items;
        for (QDomElement e = object.firstChildElement(QStringLiteral("item")); !e.isNull();
             e = e.nextSiblingElement(QStringLiteral("item")))
            items.push_back({e.attribute(QStringLiteral("type")),
                             QPoint(e.attribute(QStringLiteral("x")).toInt(), e.attribute(QStringLiteral("y")).toInt()),
                             e.attribute(QStringLiteral("text")), e.attribute(QStringLiteral("fileName"))});
        blocks.emplace_back(object.attribute(QStringLiteral("name")), std::move(items));
    }
    return blocks;
}

template <class T>
T *childAt(QWidget *panel, const QPoint &pos)
{
    for (T *w : panel->findChildren<T *>())
        if (w->pos() == pos)
            return w;
    return nullptr;
}

std::unique_ptr<ZeGuiPanel> buildBlock(const QString &layout, const QString &block)
{
    auto panel = std::make_unique<ZeGuiPanel>(nullptr);
    if (!panel->loadPanel(layout, block, true))
        return nullptr;
    return panel;
}

class GermanLayoutTexts : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { installControlKit(); }
};

} // namespace

TEST_F(GermanLayoutTexts, EveryCaptionAndButtonOfEveryShippedLayoutShowsInGerman)
{
    ASSERT_TRUE(QFile::exists(builtTranslation())) << "the build compiles translation/ulmisynth_de.ts";
    int captions = 0, germanButtons = 0;
    for (const char *layoutName : kLayouts) {
        const QString layout = QString::fromLatin1(layoutName);
        const auto blocks = blocksOf(layout);
        ASSERT_FALSE(blocks.empty()) << layoutName;
        for (const auto &block : blocks) {
            const QString where = layout + QLatin1Char('/') + block.first;
            // The English pictures first, to see which ones change.
            std::map<int, QImage> english;
            {
                auto panel = buildBlock(layout, block.first);
                ASSERT_TRUE(panel) << where.toStdString();
                for (size_t i = 0; i < block.second.size(); ++i)
                    if (QWidget *b = childAt<QGuiOnOffButton>(panel.get(), block.second[i].pos))
                        english[int(i)] = b->grab().toImage();
            }
            German german;
            ASSERT_TRUE(german.loaded);
            auto panel = buildBlock(layout, block.first);
            ASSERT_TRUE(panel) << where.toStdString();
            for (size_t i = 0; i < block.second.size(); ++i) {
                const Item &item = block.second[i];
                if (!item.text.isEmpty()) {
                    const QString de = german.translator.translate(kLayoutContext, item.text.toUtf8().constData());
                    EXPECT_FALSE(de.isEmpty()) << "no German for \"" << item.text.toStdString() << "\" in " << where.toStdString();
                    QGuiLabel *label = childAt<QGuiLabel>(panel.get(), item.pos);
                    ASSERT_TRUE(label) << item.text.toStdString() << " in " << where.toStdString();
                    EXPECT_EQ(label->text().toStdString(), de.toStdString()) << where.toStdString();
                    ++captions;
                }
                if (item.type == QLatin1String("QGuiOnOffButton")) {
                    const auto known = kButtonPictures.find(item.fileName);
                    ASSERT_NE(known, kButtonPictures.end())
                        << "decide whether " << item.fileName.toStdString() << " needs a German picture";
                    QGuiOnOffButton *button = childAt<QGuiOnOffButton>(panel.get(), item.pos);
                    ASSERT_TRUE(button && english.count(int(i)));
                    const QImage shown = button->grab().toImage();
                    ASSERT_FALSE(shown.isNull());
                    if (known->second) {
                        EXPECT_NE(shown, english[int(i)]) << item.fileName.toStdString() << " in " << where.toStdString();
                        ++germanButtons;
                    } else {
                        EXPECT_EQ(shown, english[int(i)]) << item.fileName.toStdString();
                    }
                }
            }
        }
    }
    EXPECT_GE(captions, 50);
    EXPECT_GE(germanButtons, 2); // LOOP in both player blocks
}

namespace {

// The program's window in German over the silent driver, started from the
// build folder, where the built translation lies.
class GermanWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        resetProgramSettings(QStringLiteral("de"));
        app = makeProgramApplication(QStringLiteral("UlmisynthGermanTest"),
                                     {{ZeSilentDriver::kName, [] { return std::make_unique<ZeSilentDriver>(); }, ""}});
        ASSERT_TRUE(app->isAudioOpen());
        installSpectralViews();
        installApplicationFactory();
        previousFolder = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(QCoreApplication::applicationDirPath() + QStringLiteral("/..")));
        window = new TinnitusWindow(app.get());
        window->show();
        QCoreApplication::processEvents();
        ASSERT_TRUE(window->isTranslated());
    }
    void TearDown() override
    {
        delete window;
        QDir::setCurrent(previousFolder);
        ZeSettings().remove(QStringLiteral("language"));
        app.reset();
        ZeAsioDriverList::clearInjectedTable();
        ZeSingleApplication::setModulesFactory(nullptr);
    }

    std::unique_ptr<ZeSingleApplication> app;
    TinnitusWindow *window = nullptr;
    QString previousFolder;
};

// Every text a dialog shows: labels, buttons (without their & marks) and
// the items of its lists to pick from.
QSet<QString> shownTexts(QWidget *dialog)
{
    QSet<QString> texts;
    for (QLabel *label : dialog->findChildren<QLabel *>())
        texts << label->text();
    for (QAbstractButton *button : dialog->findChildren<QAbstractButton *>())
        texts << button->text().remove(QLatin1Char('&'));
    for (QComboBox *box : dialog->findChildren<QComboBox *>())
        for (int i = 0; i < box->count(); ++i)
            texts << box->itemText(i);
    return texts;
}

} // namespace

TEST_F(GermanWindow, FolderChooserAndMenuKeysSpeakGerman)
{
    // The Player's folder button opens the program's own chooser (the
    // toolkit's, not a stand-in), here the widget dialog Qt gives where the
    // desktop has none of its own. A timer reads it once it is up and closes
    // it, so nothing waits for a click; should the chooser never come, the
    // button returns at once and the test fails.
    QSet<QString> texts;
    QString title;
    bool grabbed = false;
    bool opened = false;
    QElapsedTimer since;
    since.start();
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget *modal = QApplication::activeModalWidget();
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        if (!dialog) {
            // Something else in the way: closed, so the test ends.
            if (modal && since.elapsed() > 30000)
                modal->close();
            return;
        }
        poll.stop();
        opened = true;
        grabbed = !dialog->grab().isNull();
        texts = shownTexts(dialog);
        title = dialog->windowTitle();
        EXPECT_TRUE(dialog->testOption(QFileDialog::ShowDirsOnly));
        dialog->reject();
    });
    const ZeFileChooser previous = setFileChooser(ZeFileChooser());
    struct Restore
    {
        ZeFileChooser chooser;
        ~Restore() { setFileChooser(chooser); }
    } restore{previous};

    ZeAudioFileBrowser *browser = window->findChild<ZeAudioFileBrowser *>();
    ASSERT_TRUE(browser);
    ASSERT_TRUE(browser->pathButton());
    poll.start();
    browser->pathButton()->click();
    poll.stop();
    ASSERT_TRUE(opened) << "the program's folder chooser did not open";
    EXPECT_TRUE(grabbed);
    EXPECT_EQ(title, QStringLiteral("Ordner auswählen"));
    const QStringList shown = texts.values();
    for (const char *de : {"Suchen in:", "Verzeichnis:", "Dateien des Typs:", "Verzeichnisse", "Auswählen", "Abbrechen"})
        EXPECT_TRUE(texts.contains(QString::fromUtf8(de))) << de << " not among: " << shown.join(" | ").toStdString();
    for (const char *en : {"Look in:", "Directory:", "Files of type:", "Directories", "Choose", "Cancel"})
        EXPECT_FALSE(texts.contains(QString::fromUtf8(en))) << en;

    // The menu shows the exit entry's key in German; the key itself stays
    // Ctrl+Q.
    EXPECT_EQ(window->exitAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    EXPECT_EQ(window->exitAction()->shortcut().toString(QKeySequence::NativeText), QStringLiteral("Strg+Q"));

    // Gone with the window: Qt's texts are English again.
    delete window;
    window = nullptr;
    EXPECT_EQ(QKeySequence(Qt::CTRL | Qt::Key_Q).toString(QKeySequence::NativeText), QStringLiteral("Ctrl+Q"));
}

TEST_F(GermanWindow, ProgressOfAFirstToneAnalysisSpeaksGerman)
{
    // A tone's first use reads and scales it and stores its analysis, each
    // step under a progress dialog.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString tone = folder.filePath(QStringLiteral("Accordion.wav"));
    ASSERT_TRUE(QFile::copy(ulmitest::testsSourceDir() + QStringLiteral("/../sound/tones/Accordion.wav"), tone));
    ulmitest::ScriptedProgress progress;
    ZeSpectrumSample sample;
    ASSERT_TRUE(sample.importAudio(tone, 220.0, 64));
    ASSERT_TRUE(sample.save(folder.filePath(QStringLiteral("Accordion.sssamp"))));
    const std::map<QString, QString> german = {
        {QStringLiteral("Reading..."), QStringLiteral("Lesen...")},
        {QStringLiteral("Normalizing..."), QStringLiteral("Normalisieren...")},
        {QStringLiteral("Exporting..."), QStringLiteral("Exportieren...")},
    };
    ASSERT_EQ(progress.dialogs.size(), 3);
    QStringList labels;
    for (const auto &dialog : progress.dialogs) {
        labels << dialog.label;
        EXPECT_EQ(dialog.cancelText.toStdString(), "Abbrechen") << dialog.label.toStdString();
    }
    for (const auto &[english, de] : german) {
        EXPECT_TRUE(labels.contains(de)) << de.toStdString() << " not among: " << labels.join(" | ").toStdString();
        EXPECT_FALSE(labels.contains(english)) << english.toStdString();
    }
}

TEST(GermanSaveReasons, ARefusedSaveSaysWhyInGerman)
{
    // The reason may end up in a box: it follows the language like the rest.
    QTemporaryDir dir;
    const QString link = dir.path() + "/link";
    ASSERT_TRUE(QFile::link(dir.path() + "/nothing", link));
    QString english, german;
    EXPECT_FALSE(checkWriteTarget(link, ZeLinks::Refuse, nullptr, &english));
    {
        German de;
        ASSERT_TRUE(de.loaded);
        EXPECT_FALSE(checkWriteTarget(link, ZeLinks::Refuse, nullptr, &german));
        EXPECT_EQ(german.toStdString(), "An der Stelle der Datei liegt ein symbolischer Link; durch ihn wird nicht "
                                        "geschrieben.");
        QString followed;
        EXPECT_FALSE(checkWriteTarget(link, ZeLinks::FollowToRegular, nullptr, &followed));
        EXPECT_EQ(followed.toStdString(), "Der symbolische Link an der Stelle der Datei führt zu keiner Datei.");
        EXPECT_EQ(hardLinkReason().toStdString(), "an der Stelle der Datei liegt ein harter Link (die Datei hat noch "
                                                  "andere Namen); durch ihn wird nicht geschrieben");
    }
    EXPECT_EQ(english.toStdString(), "A symbolic link is in the file's place; it is not written through.");
}
