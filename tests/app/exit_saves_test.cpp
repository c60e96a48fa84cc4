// The program's exit when its files cannot be written: the settings file
// and the presets document each get one box naming the file and the
// reason, or one line on stderr when no box can be shown or the quit came
// from a signal. Headless, the window and the modules over the real driver
// host ("Silent Output"); the last tests run the whole program as main()
// does.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSettings>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <sys/resource.h>

#include "app/TinnitusMainOutput.h"
#include "app/TinnitusWindow.h"
#include "app/support/EngineRig.h"
#include "app/UlmiFactories.h"
#include "app/UlmiSynth.h"
#include "audio/ZeAudioMixer.h"
#include "audio/ZeBaseModules.h"
#include "audio/asio/drivers/ZeSilentDriver.h"
#include "audio/asio/host/ZeAsioHost.h"
#include "core/ZeSaveReport.h"
#include "core/ZeSettings.h"
#include "core/ZeSingleApplication.h"
#include "support/file_bytes.h"
#include "support/file_size_limit.h"
#include "support/platform_fakes.h"
#include "support/test_env.h"
#include "views/ZeSpectralViews.h"

namespace {

// A folder replaced by a plain file of the same name for as long as this
// lives: as root, the one kind of place no right lets a save into.
class BlockedFolder
{
public:
    explicit BlockedFolder(const QString &folder) : m_folder(folder), m_aside(folder + ".aside")
    {
        QDir().mkpath(folder);
        QDir(m_aside).removeRecursively();
        m_ok = QDir().rename(folder, m_aside);
        QFile blocker(folder);
        m_ok = m_ok && blocker.open(QIODevice::WriteOnly);
    }
    ~BlockedFolder()
    {
        QFile::remove(m_folder);
        QDir().rename(m_aside, m_folder);
    }
    bool ok() const { return m_ok; }

private:
    QString m_folder, m_aside;
    bool m_ok = false;
};

class ExitSavesTest : public ::testing::Test
{
protected:
    void SetUp() override { start(); }
    // seed: the starting settings are written first, with the window's
    // language; else the program meets the settings file as it is. Each
    // start is a run of its own.
    void start(bool seed = true, const QString &language = QStringLiteral("en"))
    {
        forgetReportedSaveFailures();
        if (seed) {
            ZeSettings s;
            s.setValue(QStringLiteral("audio/driver"), QStringLiteral("Silent Output"));
            s.setValue(QStringLiteral("language/language"), language);
        }
        app = makeProgramApplication(QStringLiteral("UlmisynthExitTest"),
                                     {{ZeSilentDriver::kName, [] { return std::make_unique<ZeSilentDriver>(); }, ""}});
        ASSERT_TRUE(app->isAudioOpen());
        installSpectralViews();
        installApplicationFactory();
        // The window finds the German texts the build made where the
        // program's folder has them. Unseeded, its language is the
        // system's.
        const QString previous = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(QCoreApplication::applicationDirPath() + QStringLiteral("/..")));
        window = new TinnitusWindow(app.get());
        QDir::setCurrent(previous);
        if (seed) {
            ASSERT_EQ(window->isTranslated(), language == QLatin1String("de"));
        }
        window->show();
        QCoreApplication::processEvents();
    }
    void TearDown() override
    {
        delete window;
        app.reset();
        ZeAsioDriverList::clearInjectedTable();
        ZeSingleApplication::setModulesFactory(nullptr);
        forgetReportedSaveFailures();
    }
    // As the program ends: the window closes, main deletes it (telling
    // failed saves after), and the single application shuts the modules
    // down.
    void exitProgram()
    {
        window->close();
        {
            ZeSaveReportHold hold;
            delete window;
            window = nullptr;
        }
        app.reset();
    }

    std::unique_ptr<ZeSingleApplication> app;
    TinnitusWindow *window = nullptr;
};

QString settingsFile() { return ZeSettings::storeFile(); }
QString presetsFile() { return UlmiSynth::defaultUserDocument(); }
QString folderOf(const QString &file) { return QFileInfo(file).absolutePath(); }

// "%1 could not be saved: %2." in the window's language.
QString failure(const QString &file, const QString &reason, bool german)
{
    return (german ? QStringLiteral("%1 konnte nicht gespeichert werden: %2.")
                   : QStringLiteral("%1 could not be saved: %2."))
        .arg(file, reason);
}

QString notAFolder(const QString &folder, bool german)
{
    return (german ? QStringLiteral("%1 ist kein Ordner") : QStringLiteral("%1 is not a folder")).arg(folder);
}

TEST_F(ExitSavesTest, EachFileThatCannotBeWrittenGetsOneBox)
{
    const QString limitReached = QStringLiteral("the file-size limit of this session (ulimit -f) was reached");
    const struct
    {
        const char *name;
        const char *language;
        // The folders made plain files while the program ends.
        std::function<QStringList(const QString &settings, const QString &presets)> blocked;
        bool limit; // a file-size limit of 16 bytes
        std::function<QStringList(const QString &settings, const QString &presets, bool german)> expected;
    } cases[] = {
        {"folders are files", "en",
         [](const QString &settings, const QString &presets) { return QStringList{folderOf(settings), folderOf(presets)}; },
         false,
         [](const QString &settings, const QString &presets, bool german) {
             return QStringList{failure(settings, notAFolder(folderOf(settings), german), german),
                                failure(presets, notAFolder(folderOf(presets), german), german)};
         }},
        {"file-size limit", "en", [](const QString &, const QString &) { return QStringList(); }, true,
         [&](const QString &settings, const QString &presets, bool german) {
             return QStringList{failure(settings, limitReached, german), failure(presets, limitReached, german)};
         }},
        // The settings were saved again after the window had gone with its
        // translation: a second box, in English.
        {"folders are files, in the German window", "de",
         [](const QString &settings, const QString &presets) { return QStringList{folderOf(settings), folderOf(presets)}; },
         false,
         [](const QString &settings, const QString &presets, bool german) {
             return QStringList{failure(settings, notAFolder(folderOf(settings), german), german),
                                failure(presets, notAFolder(folderOf(presets), german), german)};
         }},
        // Once "its folder could not be made".
        {"the documents folder is a file", "en",
         [](const QString &, const QString &presets) { return QStringList{folderOf(folderOf(presets))}; }, false,
         [](const QString &, const QString &presets, bool german) {
             return QStringList{failure(presets, notAFolder(folderOf(folderOf(presets)), german), german)};
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const bool german = QLatin1String(c.language) == QLatin1String("de");
        if (window && window->isTranslated() != german)
            exitProgram();
        if (!window) {
            ASSERT_NO_FATAL_FAILURE(start(true, QString::fromLatin1(c.language)));
        }
        const QString settings = settingsFile();
        const QString presets = presetsFile();
        ASSERT_FALSE(settings.isEmpty());
        ulmitest::WarningRecorder warnings;
        {
            std::vector<std::unique_ptr<BlockedFolder>> folders;
            for (const QString &folder : c.blocked(settings, presets)) {
                folders.push_back(std::make_unique<BlockedFolder>(folder));
                ASSERT_TRUE(folders.back()->ok()) << folder.toStdString();
            }
            std::unique_ptr<FileSizeLimit> limit;
            if (c.limit) {
                limit = std::make_unique<FileSizeLimit>(16);
                ASSERT_TRUE(limit->ok());
            }
            exitProgram();
        }
        QStringList texts;
        for (const auto &w : warnings.warnings) {
            EXPECT_EQ(w.title.toStdString(), german ? "Fehler beim Speichern" : "Save error");
            texts << w.text;
        }
        texts.sort();
        QStringList expected = c.expected(settings, presets, german);
        expected.sort();
        EXPECT_EQ(texts.join('\n').toStdString(), expected.join('\n').toStdString());
        forgetReportedSaveFailures();
    }
}

TEST_F(ExitSavesTest, WithoutABoxEachFailureIsOneLineOnStderr)
{
    const QString settings = settingsFile();
    const QString presets = presetsFile();
    ulmitest::WarningRecorder warnings(-1); // no box could be shown
    ::testing::internal::CaptureStderr();
    {
        BlockedFolder settingsFolder(folderOf(settings));
        BlockedFolder presetsFolder(folderOf(presets));
        exitProgram();
    }
    const QString err = QString::fromStdString(::testing::internal::GetCapturedStderr());
    QStringList lines = err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    lines = lines.filter(QStringLiteral("Ulmisynth: "));
    lines.sort();
    QStringList expected{
        QStringLiteral("Ulmisynth: ") + settings + QStringLiteral(" could not be saved: ") + folderOf(settings)
            + QStringLiteral(" is not a folder."),
        QStringLiteral("Ulmisynth: ") + presets + QStringLiteral(" could not be saved: ") + folderOf(presets)
            + QStringLiteral(" is not a folder."),
    };
    expected.sort();
    EXPECT_EQ(lines.join('\n').toStdString(), expected.join('\n').toStdString()) << err.toStdString();
}

TEST_F(ExitSavesTest, AnOutputChosenThatCannotBeKeptIsTold)
{
    const QString settings = settingsFile();
    ulmitest::WarningRecorder warnings;
    {
        BlockedFolder settingsFolder(folderOf(settings));
        ASSERT_TRUE(settingsFolder.ok());
        applyMainOutput(QStringLiteral("Gone: Out 9"));
    }
    ASSERT_EQ(warnings.count(), 1);
    EXPECT_EQ(warnings.warnings[0].text.toStdString(),
              (settings + QStringLiteral(" could not be saved: ") + folderOf(settings) + QStringLiteral(" is not a folder."))
                  .toStdString());
    forgetReportedSaveFailures();
}

TEST_F(ExitSavesTest, AnOversizedSettingsFileIsKeptAsideAndTheNextStartIsNormal)
{
    exitProgram();
    const QString settings = settingsFile();
    const QString bad = settings + ".bad";
    const struct
    {
        const char *name;
        qint64 size;
        bool folderAtBad; // a folder, not empty, where it would go
        const char *box;  // at the start; %1 the file, %2 its size
    } cases[] = {
        // Sparse: 3 GB on paper, a few bytes on disk. Qt read such a file
        // as empty, and the exit wrote the defaults over it.
        {"3 GB", qint64(3) << 30, false,
         "%1 is far larger than any settings file of this program (%2 bytes); it was kept aside as %1.bad, and the "
         "settings start from their defaults."},
        // Once no box at the start, and at the exit "the damaged file there
        // could not be kept aside".
        {"3 GB, a folder at .bad", qint64(3) << 30, true,
         "%1 is far larger than any settings file of this program (%2 bytes) and could not be kept aside as %1.bad: "
         "Ulmisynth.ini.bad is a folder. It stays as it is, the settings start from their defaults, and this run's "
         "settings are not saved."},
        // Read at the start and grown past the bound by the exit's first
        // writes, it was set aside by a later store of the exit, and the
        // settings written after that ([waveOutput] among them) were the
        // defaults; later it was saved past the bound, to be set aside by
        // the next start. The exit's save is refused and told now.
        {"exactly the bound", ZeSettings::MaxFileSize, false, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        {
            QFile file(settings);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            const QByteArray head = "[audio]\ndriver=Silent Output\n[waveOutput]\nfolder=/recordings\n[pad]\nfill=";
            file.write(head);
            if (c.size <= ZeSettings::MaxFileSize)
                file.write(QByteArray(int(c.size - head.size() - 1), 'x') + "\n");
            ASSERT_TRUE(file.resize(c.size));
        }
        if (c.folderAtBad) {
            ASSERT_TRUE(QDir().mkpath(bad + "/inside"));
        }
        const QByteArray original = c.size <= ZeSettings::MaxFileSize ? ulmitest::fileBytes(settings) : QByteArray();
        ulmitest::WarningRecorder warnings;
        ASSERT_NO_FATAL_FAILURE(start(false));
        QStringList told;
        for (const auto &w : warnings.warnings)
            told << w.title + ": " + w.text;
        EXPECT_EQ(told.join('\n').toStdString(),
                  c.box ? ("Settings error: " + QString::fromUtf8(c.box).arg(settings).arg(c.size)).toStdString() : "");
        const bool german = window->isTranslated(); // the system's language
        exitProgram();
        if (!original.isEmpty()) {
            ASSERT_EQ(warnings.count(), told.size() + 1) << "the exit's save is refused";
            // In the window's words, with the size it would have had.
            const QStringList words = failure(settings, QStringLiteral("%1"), german).split(QStringLiteral("%1"));
            const QString refused = warnings.warnings.last().text;
            const QString reason = refused.mid(words.first().size(), refused.size() - words.join(QString()).size());
            EXPECT_TRUE(refused.startsWith(words.first()) && refused.endsWith(words.last())) << refused.toStdString();
            const QRegularExpression tooLarge(german ? QStringLiteral("sie wäre (\\d+) Bytes lang, mehr als die 1048576 "
                                                                      "Bytes, die eine Einstellungsdatei dieses "
                                                                      "Programms haben darf")
                                                     : QStringLiteral("it would be (\\d+) bytes long, more than the "
                                                                      "1048576 bytes a settings file of this program "
                                                                      "may have"));
            const QRegularExpressionMatch match = tooLarge.match(reason);
            EXPECT_TRUE(match.hasMatch() && match.capturedStart() == 0 && match.capturedLength() == reason.size())
                << reason.toStdString();
            EXPECT_GT(match.captured(1).toLongLong(), ZeSettings::MaxFileSize);
            EXPECT_EQ(ulmitest::fileBytes(settings), original) << "the old file, byte for byte";
            EXPECT_FALSE(QFileInfo::exists(bad));
            // The next start reads it as it is, without a word.
            const int before = warnings.count();
            ASSERT_NO_FATAL_FAILURE(start(false));
            EXPECT_EQ(warnings.count(), before);
            EXPECT_EQ(ZeSettings().value("waveOutput/folder").toString().toStdString(), "/recordings");
            exitProgram();
            QFile::remove(settings);
            continue;
        }
        EXPECT_EQ(warnings.count(), told.size()) << "the exit adds no word";
        if (c.folderAtBad) {
            EXPECT_EQ(QFileInfo(settings).size(), c.size) << "left as it was";
            EXPECT_TRUE(QFileInfo(bad + "/inside").isDir());
            QDir(bad).removeRecursively();
            QFile::remove(settings);
            continue;
        }
        const QSettings written(settings, QSettings::IniFormat);
        EXPECT_EQ(written.value("audio/driver").toString().toStdString(), "Silent Output");
        EXPECT_EQ(QFileInfo(bad).size(), c.size);
        EXPECT_LT(QFileInfo(settings).size(), 4096);
        // The next start reads that file and says nothing.
        ASSERT_NO_FATAL_FAILURE(start(false));
        EXPECT_EQ(warnings.count(), 1);
        exitProgram();
        QFile::remove(bad);
    }
}

// A presets document that cannot be read nor set aside is told once in the
// run, at the start, with the cause; the exit leaves it and adds no word
// (it said the damaged file could not be kept aside, a second time).
TEST_F(ExitSavesTest, APresetsDocumentThatStaysIsToldOnceInTheRun)
{
    exitProgram();
    const QString presets = presetsFile();
    const QByteArray damaged = "<ZeDocument><UlmiSynthPresets><unclosed";
    {
        QDir().mkpath(folderOf(presets));
        QFile file(presets);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(damaged), damaged.size());
    }
    ASSERT_TRUE(QDir().mkpath(presets + ".bad/inside")); // a folder, not empty, where it would go
    ulmitest::WarningRecorder warnings;
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(warnings.count(), 1);
    EXPECT_EQ(warnings.warnings[0].title.toStdString(), "Load project error");
    EXPECT_TRUE(warnings.warnings[0].text.contains(
        QStringLiteral("It could not be kept beside itself as UlmiSynthPresets.xml.bad (UlmiSynthPresets.xml.bad is "
                       "a folder), so it stays as it is")))
        << warnings.warnings[0].text.toStdString();
    exitProgram();
    EXPECT_EQ(warnings.count(), 1) << warnings.warnings.back().text.toStdString();
    QFile file(presets);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), damaged) << "left as it was";
    file.close();
    QDir(presets + ".bad").removeRecursively();
    QFile::remove(presets);
}

using ulmitest::fileBytes;
using ulmitest::writeFile;

// The user's settings as the start meets them.
const QByteArray kUserSettings = "[audio]\ndriver=Silent Output\n[kept]\nvalue=41\n[language]\nlanguage=en\n";

TEST_F(ExitSavesTest, UnderAFileSizeLimitTheSettingsFileStaysWholeAndIsTold)
{
    // Once cut at the limit in the middle of a line, [kept] and [language]
    // gone, and not a word about it. Qt's lock file fits under the limit,
    // the settings of the exit do not.
    exitProgram();
    const QString settings = settingsFile();
    ASSERT_NO_FATAL_FAILURE(writeFile(settings, kUserSettings));
    ASSERT_NO_FATAL_FAILURE(start(false));
    ulmitest::WarningRecorder warnings;
    {
        FileSizeLimit limit(200);
        ASSERT_TRUE(limit.ok());
        exitProgram();
    }
    EXPECT_EQ(fileBytes(settings).toStdString(), kUserSettings.toStdString()) << "the old file, whole";
    QStringList texts;
    for (const auto &w : warnings.warnings)
        texts << w.text;
    EXPECT_EQ(texts.filter(settings).join('\n').toStdString(),
              failure(settings, QStringLiteral("the file-size limit of this session (ulimit -f) was reached"), false)
                  .toStdString());
    // Without the limit the next exit keeps the run and the old keys.
    forgetReportedSaveFailures();
    ASSERT_NO_FATAL_FAILURE(start(false));
    exitProgram();
    const QSettings written(settings, QSettings::IniFormat);
    EXPECT_EQ(written.value("kept/value").toInt(), 41);
    EXPECT_TRUE(written.contains("appwindow/size"));
    QFile::remove(presetsFile());
}

TEST_F(ExitSavesTest, ASettingsFileWithLinesThatAreNoSettingsIsKeptAsideAtTheStart)
{
    // A stray line: "could not be saved: the system refused to write it" at
    // the exit, for a file that was written. All junk: rewritten with no copy.
    exitProgram();
    const QString settings = settingsFile();
    const struct
    {
        const char *name;
        QByteArray bytes;
        bool readable;
    } cases[] = {
        {"stray line", kUserSettings + "just some words\n", true},
        {"all junk", QByteArray("\x01\x02 not a setting \xff\xfe\n[[[\n"), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(writeFile(settings, c.bytes));
        ulmitest::WarningRecorder warnings;
        ASSERT_NO_FATAL_FAILURE(start(false));
        ASSERT_EQ(warnings.count(), 1);
        EXPECT_EQ(warnings.warnings[0].title.toStdString(), "Settings error");
        EXPECT_EQ(warnings.warnings[0].text.toStdString(),
                  QStringLiteral("%1 has lines that cannot be read as settings; it was kept aside as %1.bad, and the "
                                 "settings that could be read from it are kept.")
                      .arg(settings)
                      .toStdString());
        EXPECT_EQ(fileBytes(settings + ".bad"), c.bytes);
        exitProgram();
        EXPECT_EQ(warnings.count(), 1) << "the exit adds no word";
        const QSettings written(settings, QSettings::IniFormat);
        EXPECT_EQ(written.value("kept/value").toInt(), c.readable ? 41 : 0);
        EXPECT_EQ(written.value("audio/driver").toString().toStdString(), "Silent Output");
        EXPECT_TRUE(written.contains("appwindow/size"));
        EXPECT_EQ(fileBytes(settings).indexOf("just some words"), -1);
        QFile::remove(settings + ".bad");
        QFile::remove(presetsFile());
    }
}

TEST_F(ExitSavesTest, AnExitThatSavesSaysNothing)
{
    ulmitest::WarningRecorder warnings;
    exitProgram();
    EXPECT_EQ(warnings.count(), 0);
    EXPECT_TRUE(QFileInfo(presetsFile()).isFile());
}

// Each warning as a real modal box, answered by a click from inside its
// own event loop once it is on screen: a box whose loop ends at once is
// never seen nor answered (it then answers that it showed nothing). Kept
// with each: whether something was half taken down around it (a main
// window that is closed but not yet gone, modules without their mixer).
class ShownBoxes
{
public:
    struct Box
    {
        QString text;
        bool onScreen = false;
        bool amidShutDown = false;
    };

    ShownBoxes()
    {
        m_previous = setWarningPresenter([this](QWidget *parent, const QString &title, const QString &text,
                                                QMessageBox::StandardButtons buttons, QMessageBox::StandardButton) {
            Box seen;
            seen.text = text;
            const ZeGenericPlugView *window = ZeGenericPlugView::mainWindow();
            seen.amidShutDown = (window && !window->isVisible()) || (ZeBaseModules::instance() && !ZeAudioMixer::instance());
            QMessageBox box(QMessageBox::Warning, title, text, buttons, parent);
            QTimer look;
            QElapsedTimer clock;
            clock.start();
            QObject::connect(&look, &QTimer::timeout, &box, [&] {
                if (box.isVisible()) {
                    seen.onScreen = true;
                    box.button(QMessageBox::Ok)->click();
                } else if (clock.elapsed() > 10000) {
                    box.reject(); // only a guard against waiting for ever
                }
            });
            look.start(10);
            box.exec();
            boxes.append(seen);
            return box.clickedButton() ? int(box.standardButton(box.clickedButton())) : -1;
        });
    }
    ~ShownBoxes() { setWarningPresenter(m_previous); }
    ShownBoxes(const ShownBoxes &) = delete;
    ShownBoxes &operator=(const ShownBoxes &) = delete;

    QVector<Box> boxes;

private:
    ZeWarningPresenter m_previous;
};

enum class Quit { ExitShortcut, Signal };

// The whole program in this process over "Silent Output": once its window
// is up, both folders of its files are made unwritable, then the quit
// comes (by signal: signalNumber). Answers the exit code; *quitAt is when
// the quit came (ms).
int runProgramAndQuit(Quit how, std::unique_ptr<BlockedFolder> &settingsFolder,
                      std::unique_ptr<BlockedFolder> &presetsFolder, qint64 *quitAt, const QElapsedTimer &clock,
                      int signalNumber = SIGTERM)
{
    resetProgramSettings(QStringLiteral("en"));
    ZeAsioDriverList::injectTable({{ZeSilentDriver::kName, [] { return std::make_unique<ZeSilentDriver>(); }, ""}});
    forgetReportedSaveFailures();
    *quitAt = -1;
    QTimer script;
    QObject::connect(&script, &QTimer::timeout, [&] {
        auto *window = qobject_cast<TinnitusWindow *>(ZeGenericPlugView::mainWindow());
        if (*quitAt >= 0 || !window || !window->isVisible())
            return;
        settingsFolder = std::make_unique<BlockedFolder>(folderOf(settingsFile()));
        presetsFolder = std::make_unique<BlockedFolder>(folderOf(presetsFile()));
        *quitAt = clock.elapsed();
        if (how == Quit::Signal) {
            std::raise(signalNumber);
        } else {
            window->activateWindow();
            QApplication::setActiveWindow(window);
            QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
        }
    });
    script.start(10);
    const int result = runGuardedProgramMain();
    script.stop();
    return result;
}

QStringList expectedFailures()
{
    QStringList expected;
    for (const QString &file : {settingsFile(), presetsFile()})
        expected << file + QStringLiteral(" could not be saved: ") + folderOf(file) + QStringLiteral(" is not a folder.");
    expected.sort();
    return expected;
}

TEST(ProgramExitSaves, AtAQuitFromTheWindowEachFailedSaveIsABoxOnScreen)
{
    // The presets are written while the window is taken down, after the
    // event loop has ended: their box must still come up, and only once
    // the window is gone.
    const QString settings = settingsFile();
    const QString presets = presetsFile();
    std::unique_ptr<BlockedFolder> settingsFolder, presetsFolder;
    ShownBoxes shown;
    QElapsedTimer clock;
    clock.start();
    qint64 quitAt = -1;
    const int result = runProgramAndQuit(Quit::ExitShortcut, settingsFolder, presetsFolder, &quitAt, clock);
    settingsFolder.reset();
    presetsFolder.reset();
    EXPECT_EQ(result, 0);
    ASSERT_GE(quitAt, 0) << "the window never came up";
    QStringList texts;
    for (const ShownBoxes::Box &b : shown.boxes) {
        SCOPED_TRACE(b.text.toStdString());
        EXPECT_TRUE(b.onScreen) << "the box never ran";
        EXPECT_FALSE(b.amidShutDown) << "a box ran while the window or the modules were half taken down";
        texts << b.text;
    }
    texts.sort();
    EXPECT_EQ(texts.join('\n').toStdString(), expectedFailures().join('\n').toStdString());
    QFile::remove(presets);
}

TEST(ProgramExitSaves, AtAQuitBySignalEachFailedSaveIsOneLineOnStderrAndTheProgramEnds)
{
    // SIGHUP: the terminal that ran the program closed, or the session ended.
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signalNumber));
        std::unique_ptr<BlockedFolder> settingsFolder, presetsFolder;
        ShownBoxes shown;
        QElapsedTimer clock;
        clock.start();
        qint64 quitAt = -1;
        ::testing::internal::CaptureStderr();
        const int result =
            runProgramAndQuit(Quit::Signal, settingsFolder, presetsFolder, &quitAt, clock, signalNumber);
        const qint64 ended = clock.elapsed();
        const QString err = QString::fromStdString(::testing::internal::GetCapturedStderr());
        settingsFolder.reset();
        presetsFolder.reset();
        EXPECT_EQ(result, 0);
        ASSERT_GE(quitAt, 0) << "the window never came up";
        std::printf("ended %lld ms after the signal\n", static_cast<long long>(ended - quitAt));
        // The fade is bounded by 2 s and nothing else waits: generous for a
        // loaded machine, far below a wait for a click.
        EXPECT_LT(ended - quitAt, 8000);
        EXPECT_EQ(shown.boxes.size(), 0) << shown.boxes.value(0).text.toStdString();
        QStringList lines = err.split(QLatin1Char('\n'), Qt::SkipEmptyParts).filter(QStringLiteral("Ulmisynth: "));
        lines.sort();
        QStringList expected;
        for (const QString &e : expectedFailures())
            expected << QStringLiteral("Ulmisynth: ") + e;
        EXPECT_EQ(lines.join('\n').toStdString(), expected.join('\n').toStdString()) << err.toStdString();
        setSaveFailuresToStderr(false);
        QFile::remove(presetsFile());
    }
    // The handlers stay for the process; the test program goes back to the
    // default ones.
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGHUP, SIG_DFL);
}

} // namespace
