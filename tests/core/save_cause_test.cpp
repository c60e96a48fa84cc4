// A save whose data does not reach the disk keeps the old file, and every
// failed save tells the failed call's own error, not a guess from the folder.
#include <gtest/gtest.h>

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStringList>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>

#include <sys/resource.h>
#include <unistd.h>

#include "core/ZeNode.h"
#include "core/ZeSaveReport.h"
#include "core/ZeUtilities.h"
#include "support/file_bytes.h"
#include "support/file_size_limit.h"

namespace {

using ulmitest::fileBytes;
using ulmitest::writeFile;

// The sync fails with this error while one of these lives, as a failing
// disk makes it fail.
int g_syncError = 0;
int g_syncsSeen = 0;
int failingSync(int)
{
    ++g_syncsSeen;
    return g_syncError;
}

class FailingSync
{
public:
    explicit FailingSync(int error)
    {
        g_syncError = error;
        g_syncsSeen = 0;
        setSyncHook(failingSync);
    }
    ~FailingSync() { setSyncHook(nullptr); }
    FailingSync(const FailingSync &) = delete;
    FailingSync &operator=(const FailingSync &) = delete;
    int seen() const { return g_syncsSeen; }
};

QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

// The savers: each writes bytes to path its own way and gives its reason.
struct Saver
{
    const char *name;
    std::function<bool(const QString &path, const QByteArray &bytes, QString *reason)> save;
};

const Saver kSavers[] = {
    // The settings file is written this way.
    {"saveBytes", [](const QString &path, const QByteArray &bytes,
                     QString *reason) { return saveBytes(path, bytes, ZeLinks::Refuse, reason); }},
    // Documents and the presets file.
    {"node document",
     [](const QString &path, const QByteArray &, QString *reason) {
         ZeNode node(QStringLiteral("ZeNode"));
         node.setObjectName(QStringLiteral("kept"));
         const bool saved = node.saveToFile(path, QStringLiteral("UlmiSynthPresets"));
         *reason = node.saveError();
         return saved;
     }},
    // A writer that streams into the save file and commits it itself (the
    // waveform files, spectrum samples and exports).
    {"stream and commitWhole",
     [](const QString &path, const QByteArray &bytes, QString *reason) {
         QSaveFile file;
         if (!openSaveFile(file, path, ZeLinks::Refuse, reason))
             return false;
         QDataStream out(&file);
         for (char c : bytes)
             out << qint8(c);
         return commitWhole(file, reason);
     }},
};

TEST(SaveSync, AFailedSyncKeepsTheOldFileWholeAndSaysWhy)
{
    const QByteArray old = "the old file, byte for byte\n";
    for (const Saver &saver : kSavers) {
        SCOPED_TRACE(saver.name);
        QTemporaryDir dir;
        const QString path = dir.path() + "/file.xml";
        ASSERT_NO_FATAL_FAILURE(writeFile(path, old));
        QString reason;
        bool saved = true;
        {
            FailingSync sync(EIO);
            saved = saver.save(path, QByteArray(300, 'n'), &reason);
            EXPECT_EQ(sync.seen(), 1) << "the data is synced before it replaces the file";
        }
        EXPECT_FALSE(saved);
        EXPECT_EQ(fileBytes(path), old);
        EXPECT_EQ(reason.toStdString(), "the disk reported an input/output error");
        EXPECT_EQ(entriesOf(dir.path()), QStringList{"file.xml"}) << "no temporary file is left";

        // A sync that works lets the new file in.
        {
            FailingSync sync(0);
            EXPECT_TRUE(saver.save(path, QByteArray(300, 'n'), &reason)) << reason.toStdString();
            EXPECT_EQ(sync.seen(), 1);
        }
        EXPECT_NE(fileBytes(path), old);
    }
}

TEST(SaveCause, EachErrorIsToldInItsOwnWords)
{
    const struct
    {
        int error;
        const char *reason;
    } cases[] = {
        {ENOSPC, "the disk is full"},
        {EDQUOT, "the disk quota is used up"},
        {EIO, "the disk reported an input/output error"},
        {EROFS, "the disk is read-only"},
        {EACCES, "there is no permission to write there"},
        {EPERM, "there is no permission to write there"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.error);
        QTemporaryDir dir;
        const QString path = dir.path() + "/Ulmisynth.ini";
        ASSERT_NO_FATAL_FAILURE(writeFile(path, "[old]\nkey=1\n"));
        QString reason;
        {
            FailingSync sync(c.error);
            EXPECT_FALSE(saveBytes(path, "[new]\nkey=2\n", ZeLinks::Refuse, &reason));
        }
        EXPECT_EQ(reason.toStdString(), c.reason);
        EXPECT_EQ(fileBytes(path), QByteArray("[old]\nkey=1\n"));
    }
    // An error without words of ours names the system's.
    EXPECT_EQ(saveErrorReason(ENOLCK).toStdString(),
              "writing it failed (" + std::string(std::strerror(ENOLCK)) + ")");
    EXPECT_EQ(saveErrorReason(0).toStdString(), "the system refused to write it") << "nobody knows why";
}

TEST(SaveCause, TheFileSizeLimitIsToldOnlyWhereThereIsOne)
{
    const std::string limitText = "the file-size limit of this session (ulimit -f) was reached";
    {
        FileSizeLimit limit(1 << 20);
        ASSERT_TRUE(limit.ok());
        EXPECT_EQ(saveErrorReason(EFBIG).toStdString(), limitText);
    }
    FileSizeLimit none(int64_t(RLIM_INFINITY));
    if (none.ok()) { // the hard limit may be lower
        EXPECT_EQ(saveErrorReason(EFBIG).toStdString(), "the file is larger than this disk allows");
    }
}

TEST(SaveCause, AWriteCutShortByTheFileSizeLimitSaysSo)
{
    // Files just past the limit and far past it; once the settings at 67 to
    // 69 bytes were told as "the system refused to write it".
    const std::string limitText = "the file-size limit of this session (ulimit -f) was reached";
    const int bound = 64;
    const int sizes[] = {bound + 1, 67, 69, 5000, 40000};
    for (const Saver &saver : kSavers) {
        for (int size : sizes) {
            SCOPED_TRACE(std::string(saver.name) + " " + std::to_string(size));
            QTemporaryDir dir;
            const QString path = dir.path() + "/file.xml";
            const QByteArray old = "old";
            ASSERT_NO_FATAL_FAILURE(writeFile(path, old));
            QString reason;
            bool saved = true;
            {
                FileSizeLimit limit(bound);
                ASSERT_TRUE(limit.ok());
                // The node document is its own size: well past the bound.
                saved = saver.save(path, QByteArray(size, 'x'), &reason);
            }
            EXPECT_FALSE(saved);
            EXPECT_EQ(reason.toStdString(), limitText);
            EXPECT_EQ(fileBytes(path), old);
            EXPECT_EQ(entriesOf(dir.path()), QStringList{"file.xml"});
        }
    }
}

TEST(SaveCause, AStreamWriterThatMeetsAFailedWriteGetsItsCause)
{
    // A writer that sees its write fail halfway gives up with abandonSave.
    QTemporaryDir dir;
    const QString path = dir.path() + "/sample.sssamp";
    ASSERT_NO_FATAL_FAILURE(writeFile(path, "old"));
    QString reason;
    {
        FileSizeLimit limit(1000);
        ASSERT_TRUE(limit.ok());
        QSaveFile file;
        ASSERT_TRUE(openSaveFile(file, path, ZeLinks::Refuse, &reason));
        const QByteArray block(4000, 'b');
        bool failed = false;
        // Qt keeps 16 KiB before it writes.
        for (int i = 0; i < 400 && !failed; ++i)
            failed = file.write(block.constData(), 100) != 100 || file.error() != QFileDevice::NoError;
        ASSERT_TRUE(failed);
        abandonSave(file, &reason);
    }
    EXPECT_EQ(reason.toStdString(), "the file-size limit of this session (ulimit -f) was reached");
    EXPECT_EQ(fileBytes(path), QByteArray("old"));
    EXPECT_EQ(entriesOf(dir.path()), QStringList{"sample.sssamp"});
}

TEST(SaveCause, AFileInTheWayOfTheFolderIsNamed)
{
    QTemporaryDir dir;
    ASSERT_NO_FATAL_FAILURE(writeFile(dir.path() + "/folder", "a file"));
    for (const Saver &saver : kSavers) {
        SCOPED_TRACE(saver.name);
        QString reason;
        EXPECT_FALSE(saver.save(dir.path() + "/folder/inner/file.xml", "new", &reason));
        EXPECT_EQ(reason.toStdString(), (dir.path() + "/folder is not a folder").toStdString());
    }
}

// Every descriptor number from the lowest free one up is refused while one
// of these lives: the next open fails with EMFILE, whoever runs it.
class NoFreeDescriptor
{
public:
    NoFreeDescriptor()
    {
        const int lowest = ::dup(0);
        m_ok = lowest >= 0 && ::getrlimit(RLIMIT_NOFILE, &m_saved) == 0;
        if (lowest >= 0)
            ::close(lowest);
        struct rlimit none = m_saved;
        none.rlim_cur = rlim_t(lowest);
        m_ok = m_ok && ::setrlimit(RLIMIT_NOFILE, &none) == 0;
    }
    ~NoFreeDescriptor() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }
    NoFreeDescriptor(const NoFreeDescriptor &) = delete;
    NoFreeDescriptor &operator=(const NoFreeDescriptor &) = delete;
    bool ok() const { return m_ok; }

private:
    struct rlimit m_saved {};
    bool m_ok = false;
};

// Set at the moment a save opens its file: no free descriptor from then
// until the save has told its reason. Outside that, a sanitizer build's
// check of a call on an object of ours, which opens a pipe to look at
// memory, would fail instead.
std::unique_ptr<NoFreeDescriptor> g_noneFromTheOpen;
void takeEveryDescriptor(const QString &)
{
    g_noneFromTheOpen = std::make_unique<NoFreeDescriptor>();
}
// Whether there were none to take, and the descriptors back.
bool giveTheDescriptorsBack()
{
    const bool taken = g_noneFromTheOpen && g_noneFromTheOpen->ok();
    g_noneFromTheOpen.reset();
    return taken;
}

TEST(SaveCause, AnOpenThatFailsTellsItsOwnError)
{
    // Told as root too, where no folder refuses a write: the open's own
    // error, one Qt's words would not give back. The savers of kSavers,
    // each giving the descriptors back as soon as it has its reason.
    const struct
    {
        const char *name;
        std::function<bool(const QString &path, QString *reason, bool *taken)> save;
    } savers[] = {
        {"saveBytes",
         [](const QString &path, QString *reason, bool *taken) {
             const bool saved = saveBytes(path, "new", ZeLinks::Refuse, reason);
             *taken = giveTheDescriptorsBack();
             return saved;
         }},
        {"node document",
         [](const QString &path, QString *reason, bool *taken) {
             ZeNode node(QStringLiteral("ZeNode"));
             node.setObjectName(QStringLiteral("kept"));
             const bool saved = node.saveToFile(path, QStringLiteral("UlmiSynthPresets"));
             *taken = giveTheDescriptorsBack();
             *reason = node.saveError();
             return saved;
         }},
        {"stream and commitWhole",
         [](const QString &path, QString *reason, bool *taken) {
             QSaveFile file;
             const bool opened = openSaveFile(file, path, ZeLinks::Refuse, reason);
             *taken = giveTheDescriptorsBack();
             if (!opened)
                 return false;
             QDataStream out(&file);
             out << qint8('n');
             return commitWhole(file, reason);
         }},
    };
    for (const auto &saver : savers) {
        SCOPED_TRACE(saver.name);
        QTemporaryDir dir;
        const QString path = dir.path() + "/file.xml";
        ASSERT_NO_FATAL_FAILURE(writeFile(path, "old"));
        QString reason;
        bool taken = false;
        setWriteOpenHook(&takeEveryDescriptor);
        const bool saved = saver.save(path, &reason, &taken);
        setWriteOpenHook(nullptr);
        EXPECT_TRUE(taken) << "the save opened no file, or descriptors were left";
        EXPECT_FALSE(saved);
        EXPECT_EQ(reason.toStdString(), "writing it failed (" + std::string(std::strerror(EMFILE)) + ")");
        EXPECT_EQ(fileBytes(path), QByteArray("old"));
        EXPECT_EQ(entriesOf(dir.path()), QStringList{"file.xml"});
    }
}

// A file whose last call failed with Qt's words for it.
class ToldFile : public QFile
{
public:
    explicit ToldFile(const QString &told) { setErrorString(told); }
};

TEST(SaveCause, QtsWordsForAFailedCallGiveItsErrorBack)
{
    // Where the call's own error was lost on the way through Qt, Qt's words
    // for it (its own English ones, or the system's) stand for it.
    const struct
    {
        int error;
        const char *qtWords; // null: the system's words
    } cases[] = {
        {ENOSPC, "No space left on device"}, {EACCES, "Permission denied"}, {ENOENT, "No such file or directory"},
        {ENOSPC, nullptr}, {EACCES, nullptr}, {ENOENT, nullptr}, {EFBIG, nullptr}, {EIO, nullptr},
        {EROFS, nullptr}, {EPERM, nullptr}, {ENOTDIR, nullptr}, {EDQUOT, nullptr},
    };
    for (const auto &c : cases) {
        const QString words = c.qtWords ? QString::fromLatin1(c.qtWords) : QString::fromLocal8Bit(std::strerror(c.error));
        SCOPED_TRACE(words.toStdString());
        const ToldFile file(words);
        EXPECT_EQ(failedCallError(file, 0), c.error);
        EXPECT_EQ(failedCallError(file, EINTR), c.error) << "an interrupted call tells nothing";
        EXPECT_EQ(failedCallError(file, EMFILE), EMFILE) << "the call's own error comes first";
    }
    EXPECT_EQ(failedCallError(ToldFile(QString::fromLocal8Bit(std::strerror(EMFILE))), 0), 0)
        << "no error a save meets";
    EXPECT_EQ(failedCallError(ToldFile(QStringLiteral("Unknown error")), 0), 0);
}

TEST(SaveCause, AFolderThatMayNotBeWrittenSaysSo)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes everywhere";
    QTemporaryDir dir;
    const QString folder = dir.path() + "/closed";
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_NO_FATAL_FAILURE(writeFile(folder + "/file.xml", "old"));
    ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
    for (const Saver &saver : kSavers) {
        SCOPED_TRACE(saver.name);
        QString reason;
        EXPECT_FALSE(saver.save(folder + "/file.xml", "new", &reason));
        EXPECT_EQ(reason.toStdString(), "there is no permission to write there");
    }
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(fileBytes(folder + "/file.xml"), QByteArray("old"));
}

} // namespace
