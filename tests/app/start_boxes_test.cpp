// The boxes of the start speak the window's language and wear its style:
// the whole program in this process, over a damaged or oversized settings
// file, with the boxes recorded through the warning seam. Then the early
// look at the stored language, against the store's and Qt's own reading of
// the same text.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QTranslator>

#include <functional>
#include <iterator>
#include <random>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "app/TinnitusLook.h"
#include "app/TinnitusWindow.h"
#include "app/UlmiFactories.h"
#include "app/support/EngineRig.h"
#include "audio/asio/drivers/ZeSilentDriver.h"
#include "audio/asio/host/ZeAsioHost.h"
#include "controls/ZeGenericPlugView.h"
#include "core/ZeSaveReport.h"
#include "core/ZeSettings.h"
#include "core/ZeSingleApplication.h"
#include "core/platform/ZeWarning.h"
#include "support/fifo_watchdog.h"
#include "support/platform_fakes.h"
#include "views/ZeSpectralViews.h"

namespace {

struct StartBox
{
    QString title;
    QString text;
    QString styleSheet; // the application's at the moment the box came
};

// Runs the program as main() does over the settings file as it is, closes
// the window once it shows, and gives back the boxes of the run.
QVector<StartBox> boxesOfAStart()
{
    QVector<StartBox> boxes;
    const ZeWarningPresenter previous = setWarningPresenter(
        [&](QWidget *, const QString &title, const QString &text, QMessageBox::StandardButtons,
            QMessageBox::StandardButton) {
            boxes.append({title, text, qApp->styleSheet()});
            return int(QMessageBox::Ok);
        });
    ZeAsioDriverList::injectTable({{ZeSilentDriver::kName, [] { return std::make_unique<ZeSilentDriver>(); }, ""}});
    forgetReportedSaveFailures();
    // The look of an earlier run stays with the application: each run
    // starts without it.
    qApp->setStyleSheet(QString());
    QTimer script;
    QObject::connect(&script, &QTimer::timeout, [] {
        QWidget *window = ZeGenericPlugView::mainWindow();
        if (window && window->isVisible())
            window->close();
    });
    script.start(10);
    EXPECT_EQ(runGuardedProgramMain(), 0);
    script.stop();
    setWarningPresenter(previous);
    return boxes;
}

// A source text of ours in German (from the built translation) or as it is.
class Texts
{
public:
    Texts() { m_loaded = m_german.load(QCoreApplication::applicationDirPath() + "/../translation/ulmisynth_de.qm"); }
    bool loaded() const { return m_loaded; }
    QString text(bool german, const char *context, const char *source) const
    {
        return german ? m_german.translate(context, source) : QString::fromUtf8(source);
    }

private:
    QTranslator m_german;
    bool m_loaded = false;
};

bool writeSettingsFile(const QString &path, const QByteArray &bytes, qint64 size = -1)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    // Sparse: only the size of an oversized file matters.
    return size < 0 || ::truncate(QFile::encodeName(path).constData(), off_t(size)) == 0;
}

TEST(StartBoxes, TheSettingsBoxOfAStartIsInTheWindowsLanguageAndStyle)
{
    const Texts texts;
    ASSERT_TRUE(texts.loaded()) << "the build makes the German texts";
    // The program's folder has no German texts in a test; the build's has.
    TinnitusLook::setStartTranslationFolder(QCoreApplication::applicationDirPath() + QStringLiteral("/.."));
    const bool germanSystem = QLocale::system().language() == QLocale::German;
    const QByteArray driver = "[audio]\ndriver=Silent Output\n";
    const struct
    {
        const char *name;
        QByteArray bytes;
        qint64 size;       // > 0: the file is made that large
        bool folderAtBad;  // a folder where the file would be kept aside
        bool german;       // the language the window and its boxes speak
    } cases[] = {
        {"a stray line, German stored", driver + "[language]\nlanguage=de\njust some words\n", -1, false, true},
        {"a stray line, English stored", driver + "[language]\nlanguage=en\njust some words\n", -1, false, false},
        {"a stray line, a folder at .bad", driver + "[language]\nlanguage=de\njust some words\n", -1, true, true},
        {"a stray line, English stored, a folder at .bad", driver + "[language]\nlanguage=en\nwords\n", -1, true,
         false},
        // Nothing stored that can be read: the system's language.
        {"all junk", QByteArray("\x01\x02 not a setting\n[[[\n"), -1, false, germanSystem},
        {"far too large, German inside", driver + "[language]\nlanguage=de\n", ZeSettings::MaxFileSize + 1, false,
         germanSystem},
    };
    const QString file = ZeSettings::storeFile();
    ASSERT_FALSE(file.isEmpty());
    const QString bad = file + QStringLiteral(".bad");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(bad).removeRecursively();
        QFile::remove(bad);
        ASSERT_TRUE(writeSettingsFile(file, c.bytes, c.size));
        if (c.folderAtBad) {
            ASSERT_TRUE(QDir().mkpath(bad + QStringLiteral("/inside")));
        }
        const QVector<StartBox> boxes = boxesOfAStart();
        const QString style = qApp->styleSheet();
        EXPECT_FALSE(style.isEmpty()) << "the window has its style";
        const QString title = texts.text(c.german, "ZeSettings", "Settings error");
        QString expected;
        if (c.size > 0) {
            expected = texts
                           .text(c.german, "ZeSettings",
                                 "%1 is far larger than any settings file of this program (%2 bytes); it was kept "
                                 "aside as %3, and the settings start from their defaults.")
                           .arg(file)
                           .arg(c.size)
                           .arg(bad);
        } else if (c.folderAtBad) {
            expected = texts
                           .text(c.german, "ZeSettings",
                                 "%1 has lines that cannot be read as settings and could not be kept aside as %2: "
                                 "%3. It stays as it is, the settings that could be read from it are used, and "
                                 "this run's settings are not saved.")
                           .arg(file, bad,
                                texts.text(c.german, "ZeBadFile", "%1 is a folder")
                                    .arg(QStringLiteral("Ulmisynth.ini.bad")));
        } else {
            expected = texts
                           .text(c.german, "ZeSettings",
                                 "%1 has lines that cannot be read as settings; it was kept aside as %2, and the "
                                 "settings that could be read from it are kept.")
                           .arg(file, bad);
        }
        int settingsBoxes = 0;
        for (const StartBox &box : boxes) {
            // Every box of the start, the settings box and any other.
            EXPECT_TRUE(box.styleSheet == style) << "without the window's style: " << box.title.toStdString()
                                                 << ": " << box.text.toStdString();
            if (box.title != title)
                continue;
            ++settingsBoxes;
            EXPECT_EQ(box.text.toStdString(), expected.toStdString());
        }
        EXPECT_EQ(settingsBoxes, 1) << (boxes.isEmpty() ? std::string("no box")
                                                        : boxes.first().title.toStdString() + ": " +
                                                              boxes.first().text.toStdString());
        QDir(bad).removeRecursively();
        QFile::remove(bad);
    }
    TinnitusLook::setStartTranslationFolder(QString());
    QFile::remove(file);
    qApp->setStyleSheet(QString());
}

// Random settings texts around the stored language: the sections, keys
// and values Qt's reader tells apart, lines that are no settings, comments
// and line ends of every kind.
QByteArray randomLanguageText(std::mt19937 &random)
{
    static const char *const sections[] = {"[language]", "[Language]", "[General]", "[general]", "[%General]",
                                           "[language ]", "[lang%75age]", "[language/]", "[language", "[audio]",
                                           "[language] tail", "[%6Canguage]"};
    static const char *const keys[] = {"language", "Language", "language/language", "language\\language",
                                       " language ", "language\\", "lang%75age", "language;x", "\"language\""};
    static const char *const values[] = {"de", "en", "\"de\"", " de ", "\" de\"", "@String(de)", "@ByteArray(en)",
                                         "de,en", "@Invalid()", "@@de", "\\x64e", "d\\e", "de ; comment", "",
                                         "\"d\"e", "@Size(1 2)", "\\\"de\\\"", "de\\\nen", "\"de\nen\""};
    static const char *const others[] = {"driver=x", "just some words", "; language=en", "=5", ""};
    static const char *const ends[] = {"\n", "\n", "\r\n", "\r", "\n\r"};
    const auto pick = [&](const auto &list) { return QByteArray(list[random() % std::size(list)]); };
    QByteArray text;
    for (int lines = int(random() % 8); lines > 0; --lines) {
        switch (random() % 4) {
        case 0:
            text += pick(sections);
            break;
        case 1:
            text += pick(others);
            break;
        default:
            text += pick(keys) + (random() % 3 ? "=" : " = ") + pick(values);
        }
        text += pick(ends);
    }
    return text;
}

// The early look reads the stored language as the window's store reads it,
// and both as Qt reads it, whatever way the line is written: a table of
// such texts and random ones, Qt's own reader of each text the measure.
TEST(StartLanguage, TheEarlyLookReadsTheStoredLanguageAsTheStoreAndQtDo)
{
    std::vector<QByteArray> texts = {
        "[language]\nlanguage=de\n",
        "[language]\r\nlanguage=de\r\n",
        "[language]\n  language  =   de   \n",
        "[language]\nlanguage=\" de\"\n",
        "[language]\nlanguage=de ; a comment\n",
        "[language]\n; language=en\nlanguage=de\n",
        "[language]\nlanguage=@String(de)\n",
        "[language]\nlanguage=@ByteArray(de)\n",
        "[language]\nlanguage=@Invalid()\n",
        "[language]\nlanguage=de,en\n",
        "[language]\nlanguage=\n",
        "[language]\nlanguage=en\nlanguage=de\n",
        "[language]\nlanguage=de\n[language]\nlanguage=en\n",
        // The key in its section and under [General] as well, either way
        // round: the section's counts, as in Qt.
        "[General]\nlanguage/language=de\n[language]\nlanguage=en\n",
        "[language]\nlanguage=en\n[General]\nlanguage/language=de\n",
        "language\\language=de\n[language]\nlanguage=en\n",
        "[General]\nlanguage\\language=de\n",
        "[%6Canguage]\nlanguage=de\n",
        "[Language]\nlanguage=de\n",
        "[language]\nlanguage=de\njust some words\n",
        "just some words\n[language]\nlanguage=de\n",
        "[language]\nlanguage=\\x64e\n",
        "[language]\nlanguage=@@de\n",
        "[language]\nlanguage",
        "",
    };
    std::mt19937 random(55);
    for (int n = 0; n < 10000; ++n)
        texts.push_back(randomLanguageText(random));
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString file = ZeSettings::storeFile();
    ASSERT_FALSE(file.isEmpty());
    const QString system = QLocale::system().language() == QLocale::German ? "de" : "en";
    int n = 0, differ = 0;
    for (const QByteArray &text : texts) {
        // A new name each time: Qt keeps what it read of a file by its name.
        const QString path = folder.filePath(QStringLiteral("case-%1.ini").arg(++n));
        ASSERT_TRUE(writeSettingsFile(path, text));
        QVariant stored;
        {
            QSettings qt(path, QSettings::IniFormat);
            qt.allKeys(); // every section read, as the store reads them
            stored = qt.value(QStringLiteral("language/language"));
        }
        QFile::remove(path);
        const QString expected = stored.isValid() ? stored.toString() : system;
        QFile::remove(file); // made anew: a file cut short is flushed to the disk first
        ASSERT_TRUE(writeSettingsFile(file, text));
        const QString look = TinnitusLook::languageBeforeSettings(QLocale::system());
        if (look != expected && ++differ <= 5)
            ADD_FAILURE() << text.toPercentEncoding(" =;[]@()\"\\,").constData() << ": the look reads "
                          << look.toStdString() << ", Qt " << expected.toStdString();
        if (n > 40)
            continue;
        // The window's store, a run of its own, reads it the same way.
        SCOPED_TRACE(text.toStdString());
        ulmitest::WarningRecorder boxes; // a damaged file's
        {
            ZeSettingsRun run;
            EXPECT_EQ(TinnitusWindow::startLanguage(QLocale::system()).toStdString(), look.toStdString());
        }
        QFile::remove(file + QStringLiteral(".bad"));
    }
    EXPECT_EQ(differ, 0) << "of " << texts.size();
    QFile::remove(file);
}

// The early look reads only what a store would read: a regular file, or
// one a link leads to, no larger than a store reads; anything else leaves
// the system's language, at once and without a word.
TEST(StartLanguage, TheEarlyLookReadsOnlyWhatAStoreWouldRead)
{
    const QString file = ZeSettings::storeFile();
    ASSERT_FALSE(file.isEmpty());
    const QString system = QLocale::system().language() == QLocale::German ? "de" : "en";
    QTemporaryDir own;
    ASSERT_TRUE(own.isValid());
    const QString target = own.filePath(QStringLiteral("dotfiles-Ulmisynth.ini"));
    const QByteArray english = "[language]\nlanguage=en\n";
    const struct
    {
        const char *name;
        std::function<bool()> make;
        QString language;
    } cases[] = {
        {"no file", [&] { return !QFileInfo::exists(file); }, system},
        {"a file", [&] { return writeSettingsFile(file, english); }, "en"},
        {"a link to a file", [&] {
             return writeSettingsFile(target, english)
                 && QFile::link(target, file);
         }, "en"},
        {"a link to nothing", [&] { return QFile::link(target + QStringLiteral(".gone"), file); }, system},
        {"a FIFO", [&] { return ::mkfifo(QFile::encodeName(file).constData(), 0600) == 0; }, system},
        {"a folder", [&] { return QDir().mkpath(file); }, system},
        {"far too large", [&] { return writeSettingsFile(file, english, ZeSettings::MaxFileSize + 1); }, system},
        {"as large as a store reads",
         [&] { return writeSettingsFile(file, english + QByteArray(int(ZeSettings::MaxFileSize) - english.size(), '\n')); },
         "en"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(file);
        QDir(file).removeRecursively();
        ASSERT_TRUE(c.make());
        FifoWatchdog watchdog(file, 5000);
        EXPECT_EQ(TinnitusLook::languageBeforeSettings(QLocale::system()).toStdString(), c.language.toStdString());
        EXPECT_FALSE(watchdog.freedAReader()) << "the look waited on the FIFO";
        QFile::remove(file);
        QDir(file).removeRecursively();
    }
}

// The window takes the start's look over when the store reads the same
// choice, and puts its own in place of it when the store reads another
// (the look of a start is a first reading of the file); either way its
// going takes the German texts with it.
TEST(StartLanguage, TheWindowTakesTheStartsLookOverOrReplacesIt)
{
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/..");
    const struct
    {
        const char *start;  // the start's look
        const char *stored; // what the store reads
    } cases[] = {{"de", "de"}, {"de", "en"}, {"en", "de"}, {"en", "en"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.start) + " at the start, " + c.stored + " stored");
        resetProgramSettings(QString::fromLatin1(c.stored));
        auto app = makeProgramApplication(QStringLiteral("UlmisynthLookTest"),
                                          {{ZeSilentDriver::kName, [] { return std::make_unique<ZeSilentDriver>(); }, ""}});
        ASSERT_TRUE(app->isAudioOpen());
        installSpectralViews();
        installApplicationFactory();
        TinnitusLook::setStartLook(std::make_unique<TinnitusLook>(
            QString::fromLatin1(c.start), folder + QStringLiteral("/translation/ulmisynth_de.qm")));
        const bool german = QLatin1String(c.stored) == QLatin1String("de");
        // The window finds the German texts where the build put them.
        const QString previous = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(folder));
        auto *window = new TinnitusWindow(app.get());
        QDir::setCurrent(previous);
        EXPECT_FALSE(TinnitusLook::takeStartLook()) << "taken over or undone";
        EXPECT_EQ(window->isTranslated(), german);
        EXPECT_EQ(window->fileMenu()->title().toStdString(), german ? "Datei" : "File");
        EXPECT_EQ(QLocale().language(), german ? QLocale::German : QLocale::English);
        delete window;
        EXPECT_EQ(QCoreApplication::translate("TinnitusWindow", "File").toStdString(), "File");
        app.reset();
        ZeAsioDriverList::clearInjectedTable();
        ZeSingleApplication::setModulesFactory(nullptr);
    }
}

} // namespace
