/*
 * Exercises the free helpers for texts, paths, folders, files and settings by running them on real
 * entries in temporary folders and comparing what they answer and what is left on disk. Tables of
 * cases drive much of it, with a trace naming the row that failed. The race tests install a hook
 * that runs inside the helper between its first look at a path and its open, and hand the hook its
 * instructions through globals, so hook and globals have to be set before the call. The settings
 * tests share one store file with the whole process: they move it aside, put something else in its
 * place and must move it back before they end.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <utility>

#include "core/ZeConstants.h"
#include "core/ZeSettings.h"
#include "core/ZeUtilities.h"
#include "support/file_size_limit.h"
#include "support/planted_links.h"
#include "support/read_denied.h"
#include "support/test_env.h"

namespace {

// Both strings are UTF-8 and are decoded with fromUtf8 before use, so a case may hold characters
// outside ASCII as escaped bytes.
struct TextCase
{
    const char *input;
    const char *expected;
};

// Each end gets (max - 3) / 2 characters, rounded down, so both ends stay equally long. For 11
// that is 4 + 3 + 4 = 11, for 12 it is again 4 on each side and one character stays unused, and
// for 19 it is 8 + 3 + 8.
TEST(ElideMiddle, KeepsBothEndsAroundThreeDots)
{
    const QString text = QStringLiteral("abcdefghijklmnopqrst"); // 20 characters
    struct Case
    {
        // An upper bound for the result, except below 8, where the text comes back whole even
        // though it is longer.
        int max;
        const char *expected;
    } cases[] = {
        {11, "abcd...qrst"}, // max - 3 even: max characters
        {12, "abcd...qrst"}, // max - 3 odd: max - 1
        {8, "ab...st"},
        {7, "abcdefghijklmnopqrst"}, // below 8: unchanged
        {0, "abcdefghijklmnopqrst"},
        {-5, "abcdefghijklmnopqrst"},
        {20, "abcdefghijklmnopqrst"}, // fits
        {19, "abcdefgh...mnopqrst"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(elideMiddle(text, c.max), QString::fromUtf8(c.expected)) << "max " << c.max;
    // QString compares a null and an empty string as equal, so this asks only for a result without
    // characters.
    EXPECT_EQ(elideMiddle(QString(), 10), QString());
}

// The rule works per segment, between slashes: blanks at its front go, blanks at its end stay.
TEST(TrimPathSegments, RemovesLeadingBlanksOfEverySegment)
{
    // In "  a/  b/  " the last segment is nothing but blanks and becomes empty while the slash
    // before it stays, which gives "a/b/". Empty segments are not merged either, so "a//b" keeps
    // both slashes.
    const TextCase cases[] = {
        {"music/ new /take.wav", "music/new /take.wav"}, // trailing blanks stay
        {"a/b/", "a/b/"},
        {"  a", "a"},
        {"", ""},
        {"a//b", "a//b"},
        {"  a/  b/  ", "a/b/"},
        // An absolute path keeps exactly one leading slash.
        {"/a", "/a"},
        {"/ a/ b", "/a/b"},
        {"  / home/x/", "/home/x/"},
        {"/", "/"},
    };
    for (const TextCase &c : cases)
        EXPECT_EQ(trimPathSegments(QString::fromUtf8(c.input)), QString::fromUtf8(c.expected)) << c.input;
    // Only spaces count as blanks.
    EXPECT_EQ(trimPathSegments(QStringLiteral("\ta")), QStringLiteral("\ta"));
}

// The name part is what follows the last slash. There, outer blanks are cut, characters outside
// the permitted set become hyphens, and a dot directly after a kept dot becomes a hyphen.
TEST(SanitizeFileName, CleansOnlyTheNamePart)
{
    // "..." turns into ".-." because the second dot is replaced first and the third then follows a
    // hyphen. "untitled" is used for a name of blanks without a folder, whereas "x/ " and "" keep
    // an empty name. One literal is written in two pieces because a "b" right after \x80 would be
    // read as another hex digit.
    const TextCase cases[] = {
        {"dir/my:file?.wav", "dir/my-file-.wav"},
        {"a..b", "a.-b"},
        {"...", ".-."},
        {"....", ".-.-"},
        {"   ", "untitled"},
        {"x/ ", "x/"},
        {"", ""},
        {"b\xC3\xA4r.wav", "b-r.wav"},           // non-ASCII letter
        {"a\xF0\x9F\x98\x80" "b", "a-b"},        // one hyphen per character, also outside the BMP
        {"a\tb", "a-b"},
        {"a\\b", "a-b"},
        {"  take 1 .wav  ", "take 1 .wav"},
        {"^'@{}[],$=!-#()%.+~ _Az09", "^'@{}[],$=!-#()%.+~ _Az09"},
        {"../../x/..", "../../x/.-"}, // folder untouched, ".." never survives in the name
        {"a/b/c", "a/b/c"},
        {"/", "/"},
    };
    for (const TextCase &c : cases)
        EXPECT_EQ(sanitizeFileName(QString::fromUtf8(c.input)), QString::fromUtf8(c.expected)) << c.input;
    // The zero character needs a QString built from a QChar: a C string in the table would end at
    // it.
    EXPECT_EQ(sanitizeFileName(QString(QChar(0)) + "x"), QStringLiteral("-x"));
}

// The formula is 440 * 2^((n - 69) / 12). Note 57 lies 12 below 69 and gives 440 / 2 = 220, note
// 81 lies 12 above and gives 880.
TEST(NoteFrequency, EqualTemperamentAroundA440)
{
    EXPECT_DOUBLE_EQ(noteFrequency(69), 440.0);
    EXPECT_DOUBLE_EQ(noteFrequency(57), 220.0);
    EXPECT_DOUBLE_EQ(noteFrequency(81), 880.0);
    // The two ends of the valid range, 0 and 127. The tolerances follow from the digits written
    // here.
    EXPECT_NEAR(noteFrequency(0), 8.1757989, 1e-6);
    EXPECT_NEAR(noteFrequency(127), 12543.8539, 1e-3);
    EXPECT_NEAR(noteFrequency(60), 261.6255653, 1e-6);
    // Anything outside 0 to 127 answers exactly 0.0, both right beside the range and far from it.
    for (int n : {-1, 128, -1000, 100000})
        EXPECT_EQ(noteFrequency(n), 0.0) << n;
}

// The answer tells whether a folder is there afterwards, not whether one was created.
TEST(Folders, EnsureDirectory)
{
    const QString base = ulmitest::tempRoot() + "/ensure";
    EXPECT_FALSE(ensureDirectory(QString()));

    // None of the parents exists yet, base included, so the whole chain has to be created in one
    // call.
    const QString deep = base + "/a/b/c";
    EXPECT_TRUE(ensureDirectory(deep));
    EXPECT_TRUE(QDir(deep).exists());

    // An existing folder: true, nothing new inside.
    const QStringList before = QDir(base).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    // The listing taken before has the single entry "a"; a call that created or removed something
    // would change it.
    EXPECT_TRUE(ensureDirectory(base));
    EXPECT_EQ(QDir(base).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);

    // A plain file in the way cannot become a folder.
    QFile file(base + "/plain");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_FALSE(ensureDirectory(base + "/plain"));
    // Here the file stands in for a parent, so creation fails one level higher than in the line
    // before.
    EXPECT_FALSE(ensureDirectory(base + "/plain/sub"));
}

TEST(Folders, ApplicationAndDocuments)
{
    EXPECT_EQ(applicationDir(), QCoreApplication::applicationDirPath());
    EXPECT_FALSE(applicationDir().isEmpty());
    // Holds the run inside its temporary root: code that saves to the documents folder would
    // otherwise write among the user's own files.
    EXPECT_TRUE(documentsDir().startsWith(ulmitest::tempRoot())) << documentsDir().toStdString();
}

// The values are spelled out again so that a changed constant fails here. The colours are tied to
// the background (80, 90, 120): the highlight is twice, the shadow one and a half times and the
// dark tone half of it, so one of them should not be changed alone.
TEST(SharedConstants, Values)
{
    EXPECT_EQ(notConnectedName, QStringLiteral("<nc>"));
    EXPECT_EQ(paletteBackground, QColor(80, 90, 120));
    EXPECT_EQ(paletteHighlight, QColor(160, 180, 240));
    EXPECT_EQ(paletteShadow, QColor(120, 135, 180));
    EXPECT_EQ(paletteDark, QColor(40, 45, 60));
    EXPECT_EQ(paletteLight, QColor(235, 245, 255));
    EXPECT_EQ(paletteLight.alpha(), 255);
}

// Opening a FIFO for reading normally waits for a writer, and reading /dev/zero never ends, so the
// kind of entry has to be settled before a caller reads from it.
TEST(RegularFiles, OnlyRegularFilesOpenAndNothingBlocks)
{
    const QString base = ulmitest::tempRoot() + "/regular";
    ASSERT_TRUE(ensureDirectory(base));
    const QString plain = base + "/plain.txt";
    {
        // The inner block closes the file, which flushes the text to disk before the cases read
        // it.
        QFile f(plain);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("text");
    }
    const QString fifo = base + "/fifo";
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString link = base + "/link-to-fifo";
    ASSERT_TRUE(QFile::link(fifo, link));

    // A link is judged by what it leads to, so the link to the FIFO counts like the FIFO. A path
    // below a plain file and an empty path are both Missing, the same answer as for a name that is
    // not there.
    const struct
    {
        QString path;
        ZeFileOpen expected;
    } cases[] = {
        {plain, ZeFileOpen::Opened},
        {base + "/missing", ZeFileOpen::Missing},
        {plain + "/below-a-file", ZeFileOpen::Missing},
        {QString(), ZeFileOpen::Missing},
        {fifo, ZeFileOpen::NotRegular},
        {link, ZeFileOpen::NotRegular},
        {base, ZeFileOpen::NotRegular},
        {"/dev/zero", ZeFileOpen::NotRegular},
        {":/no-such-resource", ZeFileOpen::Missing},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        QFile file(c.path);
        EXPECT_EQ(openRegularFile(file), c.expected);
        // Every answer but Opened must leave the QFile closed, so that a caller may rely on either
        // of the two.
        EXPECT_EQ(file.isOpen(), c.expected == ZeFileOpen::Opened);
    }
    QFile file(plain);
    ASSERT_EQ(openRegularFile(file), ZeFileOpen::Opened);
    EXPECT_EQ(file.readAll(), QByteArray("text")) << "reads block again once open";
}

namespace {
// What the seam puts at the path between openRegularFile's look and its
// open: another file moved over it, a folder, or nothing.
enum class SwapIn { Nothing, OtherFile, Folder, Gone };
// The hook is given nothing but the path, so the test passes the kind of swap and the replacement
// file through these two globals.
SwapIn g_swapIn = SwapIn::Nothing;
QString g_otherFile;
// Runs in the middle of openRegularFile, at the moment when the path has been looked at but not
// yet opened.
void swapInAtPath(const QString &path)
{
    switch (g_swapIn) {
    case SwapIn::Nothing:
        return;
    // The system's rename is used because it replaces an existing entry in one step, while
    // QFile::rename refuses when the new name is taken.
    case SwapIn::OtherFile:
        ::rename(QFile::encodeName(g_otherFile).constData(), QFile::encodeName(path).constData());
        return;
    case SwapIn::Folder:
        // The file has to go first, since mkdir fails on a name that exists.
        QFile::remove(path);
        QDir().mkdir(path);
        return;
    case SwapIn::Gone:
        QFile::remove(path);
        return;
    }
}

// Replaces whatever the file held; the text is on disk on return because the destructor closes the
// file. A failed ASSERT leaves only this helper, and the calling test goes on.
void writeText(const QString &path, const QByteArray &text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}
} // namespace

// Two promises are checked: the QFile still answers to the name it was given, and the content read
// belongs to the file that was examined.
TEST(RegularFiles, AnOpenedFileKeepsItsNameAndIsTheFileJudged)
{
    QTemporaryDir dir;
    const QString plain = dir.path() + "/plain.txt";
    writeText(plain, "text");
    const QString link = dir.path() + "/link.txt";
    ASSERT_TRUE(QFile::link(plain, link));
    // Open and closed again, the file answers its own name: Qt's, not a copy.
    for (const QString &path : {plain, link}) {
        SCOPED_TRACE(path.toStdString());
        QFile file(path);
        ASSERT_EQ(openRegularFile(file), ZeFileOpen::Opened);
        // For the link this must be the link's own path, not the path of the file it leads to.
        EXPECT_EQ(file.fileName(), path);
        EXPECT_TRUE(file.exists());
        EXPECT_EQ(file.readAll(), QByteArray("text"));
        file.close();
        EXPECT_EQ(file.fileName(), path);
        EXPECT_TRUE(file.exists());
    }

    // Whatever came in between the look and the open is not read.
    const QString path = dir.path() + "/doc.txt";
    g_otherFile = dir.path() + "/other.txt";
    // The hook stays in force for later calls until it is replaced, hence the reset after the
    // loop.
    setReadOpenHook(&swapInAtPath);
    for (const SwapIn swap : {SwapIn::OtherFile, SwapIn::Folder, SwapIn::Gone}) {
        SCOPED_TRACE(int(swap));
        // Clears what the round before left at the path. After the Folder round that is a
        // directory, which QFile::remove cannot delete.
        QDir(path).removeRecursively();
        QFile::remove(path);
        writeText(path, "judged");
        // Written anew in each round, because the OtherFile round moves this file away.
        writeText(g_otherFile, "swapped in");
        g_swapIn = swap;
        QFile file(path);
        // Starts at a value that is not expected, so that the 0 below proves the call wrote it.
        int error = -1;
        EXPECT_EQ(openRegularFile(file, QIODevice::ReadOnly, &error), ZeFileOpen::Failed);
        EXPECT_FALSE(file.isOpen());
        // A swap is a failure without a system error behind it, even in the Gone round, where the
        // path no longer exists. Callers can thereby tell it from a refusal by the system, which
        // carries an errno value.
        EXPECT_EQ(error, 0);
        EXPECT_EQ(file.fileName(), path);
    }
    setReadOpenHook(nullptr);
    g_swapIn = SwapIn::Nothing;
}

TEST(RegularFiles, AFileThatMayNotBeReadSaysSo)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/locked.txt";
    writeText(path, "text");
    // Placed after writeText, which needs to open the file, and kept in scope until the end so
    // that it covers the open below.
    ulmitest::ReadDenied denied(path);
    QFile file(path);
    int error = 0;
    EXPECT_EQ(openRegularFile(file, QIODevice::ReadOnly, &error), ZeFileOpen::Failed);
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(error, EACCES);
    // The specific sentence depends on the errno value being passed on; without it the same result
    // gives only the general one.
    EXPECT_EQ(readRefusal(ZeFileOpen::Failed, error), "Reading the file is not permitted.");
    EXPECT_EQ(readRefusal(ZeFileOpen::Failed), "The file cannot be opened.");
}

// An unusable store has to behave like an absent one: an empty path, default values, and saves
// that change nothing on disk.
TEST(SettingsStore, SomethingOtherThanAFileAtItsPathIsUnreadable)
{
    const QString path = ZeSettings::storeFile();
    // An ASSERT, because the test goes on to rename and replace the file at this path and must
    // stop before it could touch a store outside the temporary root.
    ASSERT_TRUE(path.startsWith(ulmitest::tempRoot())) << path.toStdString();
    EXPECT_TRUE(path.endsWith("/Kestrova/Ulmisynth.ini"));
    // The temporary object has to write its value by the end of this statement, as the rename
    // below needs the file on disk.
    ZeSettings().setValue("store/kept", 7);
    const QString aside = path + ".aside";
    ASSERT_TRUE(QFile::rename(path, aside));
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    {
        // A FIFO there blocked every start for ever.
        EXPECT_TRUE(ZeSettings::storeFile().isEmpty());
        // Lives in an inner block so that a write at its destruction would also happen before the
        // FIFO is checked.
        ZeSettings settings;
        // The fallback 1 differs from the stored 7, so the answer shows which of the two was used.
        EXPECT_EQ(settings.value("store/kept", 1).toInt(), 1) << "the defaults";
        settings.setValue("store/new", 2);
        settings.save();
    }
    // A FIFO is no regular file for QFileInfo, so true here would mean that saving had replaced
    // it.
    EXPECT_FALSE(QFileInfo(path).isFile()) << "nothing written in its place";
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::rename(aside, path));
    EXPECT_EQ(ZeSettings().value("store/kept").toInt(), 7);
    // The value set while the store was unusable must not turn up once the real file is back.
    EXPECT_FALSE(ZeSettings().contains("store/new"));
    // Takes the keys of this test out of the store again, since other tests in the process use the
    // same file.
    ZeSettings().remove("store");
}

// pathKind names what is at a path, and checkWriteTarget turns that into permission, a path to
// write and a reason, depending on the link policy.
TEST(WriteTargets, LinksAreFollowedOnlyToRegularFilesAndOnlyWhenAllowed)
{
    QTemporaryDir dir;
    const QString base = dir.path();
    const QString plain = base + "/plain.txt";
    {
        QFile f(plain);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("text");
    }
    const QString fifo = base + "/fifo";
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString folder = base + "/folder";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString toPlain = base + "/to-plain";
    const QString toFifo = base + "/to-fifo";
    const QString toNothing = base + "/to-nothing";
    const QString toFolder = base + "/to-folder";
    // A chain of two links, to show that the target is resolved to its end and not by a single
    // step.
    const QString toLink = base + "/to-link";
    ASSERT_TRUE(QFile::link(plain, toPlain));
    ASSERT_TRUE(QFile::link(fifo, toFifo));
    ASSERT_TRUE(QFile::link(base + "/nothing", toNothing));
    ASSERT_TRUE(QFile::link(folder, toFolder));
    ASSERT_TRUE(QFile::link(toPlain, toLink));
    // Following a link yields the canonical path, which can differ from plain when the temporary
    // folder is itself reached through a link.
    const QString canonicalPlain = QFileInfo(plain).canonicalFilePath();

    // An absent parent folder still counts as Missing and may be written, but a plain file used as
    // a parent makes the path Unreachable. An empty path is Missing too and is refused
    // nevertheless, so the kind alone does not decide.
    const struct
    {
        QString path;
        ZePathKind kind;
        // The expected answer of the call, where true means that writing is allowed.
        bool refuse;         // under ZeLinks::Refuse
        bool follow;         // under ZeLinks::FollowToRegular
        // Without a link the path comes back exactly as given; only a followed link is replaced by
        // its canonical target.
        QString followTarget; // what the follower writes
    } cases[] = {
        {base + "/new.txt", ZePathKind::Missing, true, true, base + "/new.txt"},
        {base + "/new-folder/new.txt", ZePathKind::Missing, true, true, base + "/new-folder/new.txt"},
        {plain, ZePathKind::Regular, true, true, plain},
        {toPlain, ZePathKind::LinkToRegular, false, true, canonicalPlain},
        {toLink, ZePathKind::LinkToRegular, false, true, canonicalPlain},
        {toFifo, ZePathKind::LinkToOther, false, false, QString()},
        {toNothing, ZePathKind::DanglingLink, false, false, QString()},
        {toFolder, ZePathKind::LinkToOther, false, false, QString()},
        {fifo, ZePathKind::Other, false, false, QString()},
        {folder, ZePathKind::Other, false, false, QString()},
        {plain + "/below-a-file", ZePathKind::Unreachable, false, false, QString()},
        {QString(), ZePathKind::Missing, false, false, QString()},
    };
    {
        // Looking must open nothing: an open of the FIFO would wait for a
        // writer. The watch lets such a wait go on after its bound, and
        // the test then fails instead of hanging.
        ulmitest::FifoWatch watch(fifo, 5000);
        for (const auto &c : cases) {
            SCOPED_TRACE(c.path.toStdString());
            EXPECT_EQ(pathKind(c.path), c.kind);
            // A marker text that no case uses as a path, which shows whether a call wrote to
            // target.
            QString target = "unchanged", reason;
            EXPECT_EQ(checkWriteTarget(c.path, ZeLinks::Refuse, &target, &reason), c.refuse);
            EXPECT_EQ(reason.isEmpty(), c.refuse) << "a refusal says why";
            if (c.refuse) {
                EXPECT_EQ(target, c.path);
            }
            // The refusal before may have left its text here, and the check below must not see it.
            reason.clear();
            target = "unchanged";
            EXPECT_EQ(checkWriteTarget(c.path, ZeLinks::FollowToRegular, &target, &reason), c.follow);
            EXPECT_EQ(reason.isEmpty(), c.follow);
            if (c.follow) {
                EXPECT_EQ(target, c.followTarget);
            } else {
                // A refusal leaves the caller's target untouched.
                EXPECT_EQ(target, "unchanged");
            }
        }
        EXPECT_FALSE(watch.fired()) << "a check opened the FIFO and waited";
    }

    // The save writes the file a followed link leads to; the link stays.
    QSaveFile file;
    QString reason;
    // QSaveFile finishes by renaming a temporary file over its target. The links survive only if
    // that target is the file at the end of the chain.
    ASSERT_TRUE(openSaveFile(file, toLink, ZeLinks::FollowToRegular, &reason)) << reason.toStdString();
    file.write("new text");
    ASSERT_TRUE(file.commit());
    EXPECT_TRUE(QFileInfo(toLink).isSymLink());
    EXPECT_TRUE(QFileInfo(toPlain).isSymLink());
    // Read through the plain path, so the new text must have arrived in the original file and not
    // in a new one at the link's place.
    QFile written(plain);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), QByteArray("new text"));

    QSaveFile refused;
    EXPECT_FALSE(openSaveFile(refused, toPlain, ZeLinks::Refuse, &reason));
    EXPECT_FALSE(refused.isOpen());
    EXPECT_FALSE(reason.isEmpty());
}

// Guards the gap between opening a file and trusting its name: the descriptor and the entry now at
// the path must be the same file, reached directly and without a second name.
TEST(WriteTargets, AnOpenFileIsCheckedAgainstWhatIsAtItsPath)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/file";
    QFile file(path);
    // NewOnly fails if the file exists, so the descriptor surely belongs to a file created here.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite | QIODevice::NewOnly));
    QString reason;
    EXPECT_TRUE(isOpenAt(file.handle(), path, &reason)) << reason.toStdString();
    // A second name elsewhere: writing it would change that file too.
    ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(path + ".second").constData()), 0);
    // The path still names the very same file; the second name alone, which raises its link count
    // to 2, is the reason for the refusal.
    EXPECT_FALSE(isOpenAt(file.handle(), path, &reason));
    EXPECT_TRUE(reason.contains("hard link")) << reason.toStdString();
    ASSERT_TRUE(QFile::remove(path + ".second"));
    // With the extra name gone the same descriptor passes again, so each call has to look afresh.
    EXPECT_TRUE(isOpenAt(file.handle(), path, &reason)) << reason.toStdString();
    // Swapped for another file, or for a link to the very same file.
    ASSERT_TRUE(QFile::rename(path, path + ".moved"));
    ASSERT_TRUE(QFile::link(path + ".moved", path));
    // Looking through the link would find the same file and wrongly agree; the entry at the path
    // must be examined without following it.
    EXPECT_FALSE(isOpenAt(file.handle(), path, &reason));
    EXPECT_FALSE(reason.isEmpty());
    EXPECT_FALSE(isOpenAt(-1, path));
}

// What the seam plants at the path between a writer's first look and its
// open: a link to a file of the user's outside the writer's folder.
QString g_plantedLinkTarget;
// The old entry is removed first, because a link cannot be created on a name that is taken.
void plantLinkAtPath(const QString &path)
{
    QFile::remove(path);
    QFile::link(g_plantedLinkTarget, path);
}

// Under ZeLinks::Refuse one look before the open is not enough, since the path can change in
// between.
TEST(WriteTargets, ALinkPlantedBeforeTheSaveOpensCancelsIt)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/doc.xml";
    const QString outside = dir.path() + "/outside.txt";
    for (const auto &[at, bytes] : {std::pair<QString, QByteArray>{path, "old"}, {outside, "the user's"}}) {
        QFile f(at);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    g_plantedLinkTarget = outside;
    setWriteOpenHook(&plantLinkAtPath);
    QSaveFile file;
    QString reason;
    const bool opened = openSaveFile(file, path, ZeLinks::Refuse, &reason);
    // Taken out directly after the call and ahead of all checks, so that a failing ASSERT cannot
    // leave it in place for later tests.
    setWriteOpenHook(nullptr);
    // The first look saw a plain file; only the look after the open sees
    // the link, through which the save would have replaced the user's file.
    EXPECT_FALSE(opened);
    EXPECT_FALSE(file.isOpen());
    EXPECT_FALSE(reason.isEmpty());
    // Even a caller that ignores the refusal and commits anyway must not replace anything.
    EXPECT_FALSE(file.commit());
    EXPECT_TRUE(ulmitest::isLinkTo(path, outside));
    QFile kept(outside);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("the user's"));
    // A temporary file of the save would lie beside the target and show up as a third entry. The
    // listing is sorted by name, so it can be compared as a whole.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
              (QStringList{"doc.xml", "outside.txt"}))
        << "no temporary file is left";
}

// For a writer, success has to mean that all bytes arrived; in every other outcome the old file
// stays as it was.
TEST(WriteTargets, OnlyAWholeNewFileIsCommitted)
{
    // Writes below 16 KiB stay in the save file's buffer until the end:
    // what does not fit under the limit fails only at the last flush.
    struct Case
    {
        const char *name;
        // All counts are far below 16 KiB, so no row fails at write itself. With a limit of 1000
        // bytes, 1000 passes and 1001 fails at the flush.
        int bytes;      // written before the commit
        // In this row the 10 bytes would fit, so only the cancelling can stop the commit.
        bool cancelled; // the writer gave up itself
        bool whole;
    } const cases[] = {
        {"fits under the limit", 900, false, true},
        {"just fits", 1000, false, true},
        {"one byte too many", 1001, false, false},
        {"end still buffered", 3000, false, false},
        {"given up by the writer", 10, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.path() + "/doc.xml";
        const QByteArray old = "the old file";
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            ASSERT_EQ(f.write(old), old.size());
        }
        const QByteArray bytes(c.bytes, 'x');
        QString reason;
        bool committed = false;
        {
            // Declared before the save file and therefore ended after it. The block closes before
            // the checks, so the limit does not reach into the next round's setup.
            FileSizeLimit limit(1000);
            ASSERT_TRUE(limit.ok());
            QSaveFile file;
            ASSERT_TRUE(openSaveFile(file, path, ZeLinks::Refuse));
            // The result is not checked: the buffer accepts bytes that the disk will refuse later,
            // so it would say nothing here.
            file.write(bytes);
            if (c.cancelled)
                file.cancelWriting();
            // The one place where a late failure can show, and where the reason has to come from.
            committed = commitWhole(file, &reason);
        }
        EXPECT_EQ(committed, c.whole);
        EXPECT_EQ(reason.isEmpty(), c.whole) << reason.toStdString();
        QFile kept(path);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        // Either all the new bytes or all the old ones; a shortened file matches neither.
        EXPECT_EQ(kept.readAll(), c.whole ? bytes : old);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList{"doc.xml"})
            << "no temporary file is left";
    }
}

// QFileInfo::exists follows links and answers false for one that leads nowhere, so a name check
// built on it would call such a name free.
TEST(WriteTargets, ANameIsTakenByAnyEntryADanglingLinkToo)
{
    QTemporaryDir dir;
    const QString dangling = dir.path() + "/dangling";
    ASSERT_TRUE(QFile::link(dir.path() + "/nothing", dangling));
    EXPECT_TRUE(isNameTaken(dangling));
    EXPECT_TRUE(isNameTaken(dir.path()));
    EXPECT_FALSE(isNameTaken(dir.path() + "/free"));
}

// Runs the store against each kind of planted link. One kind is followed for reading and writing;
// for the others the store has to give a reason and leave link and target alone.
TEST(SettingsStore, ALinkIsFollowedOnlyToARegularFile)
{
    const QString path = ZeSettings::storeFile();
    ASSERT_TRUE(path.endsWith("/Kestrova/Ulmisynth.ini")) << path.toStdString();
    ZeSettings().setValue("store/kept", 7);
    const QString aside = path + ".aside";
    ASSERT_TRUE(QFile::rename(path, aside));
    QTemporaryDir dir;
    int row = 0;
    for (const ulmitest::Planted kind : ulmitest::kEveryPlantedLink) {
        // Each round gets its own target, dotfiles1, dotfiles2 and so on, so nothing left by one
        // kind can affect the next.
        const QString outside = dir.path() + QString("/dotfiles%1").arg(++row);
        const ulmitest::PlantedLink link = ulmitest::plantLink(kind, path, outside, "[store]\nkept=9\n");
        SCOPED_TRACE(link.name());
        {
            ulmitest::FifoWatch watch(link.target);
            // The block ends the settings object before the checks, so whatever it writes at its
            // end is judged too.
            ZeSettings settings;
            settings.setValue("store/new", 2);
            settings.save();
            EXPECT_FALSE(watch.fired()) << "the store waited on the FIFO";
        }
        if (kind == ulmitest::Planted::LinkToOutsideFile) {
            // Kept in a folder of the user's: that file is read and written.
            EXPECT_EQ(ZeSettings::storeFile(), QFileInfo(link.target).canonicalFilePath());
            EXPECT_TRUE(ulmitest::isLinkTo(path, link.target)) << "still a link";
            // Read with plain QSettings straight from the target, so the result does not depend on
            // the store class under test. The 9 shows that the existing content was kept and the 2
            // that the new value was added.
            QSettings written(link.target, QSettings::IniFormat);
            EXPECT_EQ(written.value("store/kept").toInt(), 9);
            EXPECT_EQ(written.value("store/new").toInt(), 2);
        } else {
            QString reason;
            EXPECT_TRUE(ZeSettings::storeFile(&reason).isEmpty());
            EXPECT_FALSE(reason.isEmpty());
            EXPECT_TRUE(ulmitest::leftAlone(link));
        }
        // Removes the link and not its target, which frees the name for the next round and for
        // moving the real store back.
        ASSERT_TRUE(QFile::remove(path));
    }
    ASSERT_TRUE(QFile::rename(aside, path));
    // 7 and not 9: the store that was set aside took nothing from the linked file.
    EXPECT_EQ(ZeSettings().value("store/kept").toInt(), 7);
    ZeSettings().remove("store");
}

} // namespace
