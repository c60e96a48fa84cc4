// Setting a user's file aside as ".bad": it is only ever renamed, so an
// older ".bad" goes only when the move is sure, nothing is opened (a FIFO
// would block for ever), and a move that fails says why.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

#include "core/ZeBadFile.h"
#include "support/fifo_watchdog.h"
#include "support/test_env.h"

namespace {

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
}

// What is at path, looked at without following a link or opening it.
QString kindAt(const QString &path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return QStringLiteral("nothing");
    if (S_ISFIFO(st.st_mode))
        return QStringLiteral("fifo");
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("link");
    if (S_ISDIR(st.st_mode))
        return QStringLiteral("folder");
    return QStringLiteral("file ") + QString::fromLatin1(readFile(path));
}

void makeFifo(const QString &path) { ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); }

TEST(BadFile, ItIsOnlyEverRenamed)
{
    // A name too long to take ".bad" is a rename that fails for root too,
    // as it fails in a folder that takes no renames (read-only, or another
    // user's): before, the copy that followed opened the FIFO and waited.
    const QString longName = QString(250, QLatin1Char('n')) + QStringLiteral(".xml");
    const struct
    {
        const char *name;
        QString file; // in the case's folder
        std::function<void(const QString &file)> plant;
        bool moved;
        const char *reason; // %1: the name of the .bad
        const char *leftAtFile, *leftAtBad;
    } cases[] = {
        {"an older .bad is replaced", "doc.xml",
         [](const QString &f) {
             writeFile(f, "new");
             writeFile(f + ".bad", "old");
         },
         true, "", "nothing", "file new"},
        {"a FIFO is moved unopened", "doc.xml", [](const QString &f) { makeFifo(f); }, true, "", "nothing", "fifo"},
        {"a link is moved as it is", "doc.xml",
         [](const QString &f) {
             writeFile(f + ".target", "aim");
             QFile::link(f + ".target", f);
         },
         true, "", "nothing", "link"},
        {"a folder at .bad", "doc.xml",
         [](const QString &f) {
             writeFile(f, "doc");
             QDir().mkpath(f + ".bad/inside");
         },
         false, "%1 is a folder", "file doc", "folder"},
        {"a folder to go where an older .bad file is", "doc.xml",
         [](const QString &f) {
             QDir().mkpath(f);
             writeFile(f + ".bad", "old");
         },
         false, "%1 is not a folder, and a folder cannot take its place", "folder", "file old"},
        {"a FIFO in a folder that takes no renames", longName, [](const QString &f) { makeFifo(f); }, false,
         "the name %1 is too long", "fifo", "nothing"},
        {"nothing there", "doc.xml", [](const QString &) {}, false, "it is no longer there", "nothing", "nothing"},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = ulmitest::tempRoot() + QStringLiteral("/badfile-%1").arg(n++);
        QDir(folder).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString file = folder + "/" + c.file;
        c.plant(file);
        QString reason = QStringLiteral("(untouched)");
        bool moved = false;
        bool freed = false;
        {
            FifoWatchdog watch(file, 3000);
            moved = keepAsBad(file, &reason);
            freed = watch.freedAReader();
        }
        EXPECT_FALSE(freed) << "it opened what it moves and waited";
        EXPECT_EQ(moved, c.moved);
        EXPECT_EQ(reason.toStdString(),
                  c.moved ? "(untouched)" : QString::fromLatin1(c.reason).arg(c.file + ".bad").toStdString());
        EXPECT_EQ(kindAt(file).toStdString(), c.leftAtFile);
        EXPECT_EQ(kindAt(file + ".bad").toStdString(), c.leftAtBad);
        if (QLatin1String(c.leftAtBad) == QLatin1String("link")) {
            EXPECT_EQ(QFile::symLinkTarget(file + ".bad"), file + ".target");
            EXPECT_EQ(readFile(file + ".target"), "aim");
        }
    }
}

} // namespace
