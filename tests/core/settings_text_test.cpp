// The settings file's text is Qt's INI text: what Qt's own store
// (QSettings, IniFormat) reads from a file, ours reads, and what ours
// writes is what Qt writes, byte for byte, over a table of the values and
// keys the program stores and odd ones, the files of the store's other
// tests and random texts. Where Qt's reader would take gigabytes for a few
// bytes of text, ours reads nothing and keeps the text.
#include <gtest/gtest.h>

#include <QColor>
#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPoint>
#include <QRect>
#include <QRectF>
#include <QSettings>
#include <QSize>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimeZone>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "core/ZeIniText.h"
#include "core/support/HostileSettings.h"
#include "support/fifo_watchdog.h"
#include "support/file_bytes.h"

namespace {

using ulmitest::fileBytes;
using ulmitest::writeFile;

// Two values are the same when they are of one type and stream the same.
QByteArray streamed(const QVariant &v)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << v;
    return bytes;
}

std::string shown(const QVariant &v)
{
    return std::string(v.typeName() ? v.typeName() : "invalid") + " "
        + (v.canConvert<QStringList>() ? v.toStringList().join("|") : v.toString()).toStdString() + " "
        + streamed(v).toHex().toStdString();
}

// A folder for Qt's files: each one a new name, as Qt keeps what it read of
// a file by its name.
class QtFiles
{
public:
    QString next()
    {
        return m_dir.filePath(QStringLiteral("f%1.ini").arg(++m_count));
    }
    QString make(const QByteArray &text)
    {
        const QString path = next();
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(text);
        return path;
    }

private:
    QTemporaryDir m_dir;
    int m_count = 0;
};

// What Qt's store reads from text: every key with its value, and whether
// it found lines that are no settings. Keys Qt's lookup cannot name (it
// tidies slashes in what it is asked) count by name alone.
struct QtReading
{
    QStringList keys;
    QMap<QString, QVariant> values;
    bool damaged = false;
};
QtReading qtReads(QtFiles &files, const QByteArray &text)
{
    QtReading reading;
    QSettings qt(files.make(text), QSettings::IniFormat);
    reading.keys = qt.allKeys(); // every section, as before any write
    for (const QString &key : reading.keys) {
        if (!key.isEmpty() && ZeIniText::normalizedKey(key) == key)
            reading.values.insert(key, qt.value(key));
    }
    reading.damaged = qt.status() == QSettings::FormatError;
    return reading;
}

// Ours and Qt's reading of text agree; false (with the first difference in
// *why) when not. A text with a value ours does not decode is not given to
// Qt (its reader might die of it): true, with *unread.
bool readsAsQt(QtFiles &files, const QByteArray &text, std::string *why, bool *unread = nullptr)
{
    ZeIniText::Map ours;
    const bool ok = ZeIniText::read(text, &ours);
    const bool kept = std::any_of(ours.cbegin(), ours.cend(), [](const ZeIniText::Value &v) { return !v.kept.isEmpty(); });
    if (unread)
        *unread = kept;
    if (kept)
        return true;
    const QtReading qt = qtReads(files, text);
    if (ok == qt.damaged) {
        *why = ok ? "Qt found damage" : "we found damage";
        return false;
    }
    if (ours.keys() != qt.keys) {
        *why = "keys: " + ours.keys().join(" | ").toStdString() + " / Qt: " + qt.keys.join(" | ").toStdString();
        return false;
    }
    for (auto value = qt.values.cbegin(); value != qt.values.cend(); ++value) {
        const QVariant mine = ours.value(value.key()).value;
        if (mine.userType() != value->userType() || streamed(mine) != streamed(*value)) {
            *why = value.key().toStdString() + ": " + shown(mine) + " / Qt: " + shown(*value);
            return false;
        }
    }
    return true;
}

// A change a run makes: a value set, or (invalid name) a key removed.
struct Change
{
    QString key;
    QVariant value;
    bool remove = false;
};

// Ours and Qt's text after the changes to the file that holds text.
QByteArray qtWrites(QtFiles &files, const QByteArray &text, const std::vector<Change> &changes)
{
    const QString path = files.make(text);
    {
        QSettings qt(path, QSettings::IniFormat);
        qt.allKeys(); // every section read, as our store reads them
        for (const Change &c : changes) {
            if (c.remove)
                qt.remove(c.key);
            else
                qt.setValue(c.key, c.value);
        }
    }
    return fileBytes(path);
}
QByteArray weWrite(const QByteArray &text, const std::vector<Change> &changes)
{
    ZeIniText::Map map;
    ZeIniText::read(text, &map);
    for (const Change &c : changes) {
        const QString key = ZeIniText::normalizedKey(c.key);
        if (!c.remove) {
            ZeIniText::Value value;
            value.value = c.value;
            map.insert(key, value);
            continue;
        }
        for (auto k = map.begin(); k != map.end();)
            k = k.key() == key || k.key().startsWith(key + '/') ? map.erase(k) : std::next(k);
    }
    return ZeIniText::write(map);
}

// The values the program stores (texts, figures, a point, a size, the
// window's state), and every other form Qt writes.
QVariant stateLike()
{
    QByteArray bytes;
    for (int i = 0; i < 256; ++i)
        bytes.append(char(i));
    return bytes + QByteArray("\0\0\0\xff\x01" "1a", 7);
}

const std::vector<std::pair<const char *, QVariant>> &valueTable()
{
    static const std::vector<std::pair<const char *, QVariant>> table = {
        {"plain", QStringLiteral("Silent Output")},
        {"empty", QString()},
        {"spaces around", QStringLiteral("  both  ")},
        {"separators", QStringLiteral("a,b;c=d")},
        {"quote and backslash", QStringLiteral("say \"hi\" C:\\dir\\")},
        {"controls", QStringLiteral("tab\tline\nreturn\rbell\a")},
        {"NUL inside", QString::fromLatin1("a\0" "1b", 4)},
        {"escape then digit", QString::fromUtf8("\xc3\xa4" "1f")},
        {"non-ASCII", QString::fromUtf8("/home/M\xc3\xbcller/Kl\xc3\xa4nge \xe6\x97\xa5\xe6\x9c\xac")},
        {"beyond the plane", QString::fromUtf8("\xf0\x9f\x8e\xa7 ear")},
        {"an at", QStringLiteral("@home")},
        {"two ats", QStringLiteral("@@x")},
        {"looks like a size", QStringLiteral("@Size(1 2)")},
        {"a path", QStringLiteral("/home/someone/Music")},
        {"a figure", 0.666},
        {"a third", 1.0 / 3.0},
        {"tiny", 1e-300},
        {"minus zero", -0.0},
        {"not a number", std::numeric_limits<double>::quiet_NaN()},
        {"infinite", std::numeric_limits<double>::infinity()},
        {"an int", 7},
        {"a large one", qint64(1) << 50},
        {"a bool", true},
        {"a point", QPoint(20, 20)},
        {"far out", QPoint(-30000, 40000)},
        {"a size", QSize(1400, 800)},
        {"no size", QSize()},
        {"a rectangle", QRect(1, -2, 3, 4)},
        {"the window's state", stateLike()},
        {"no bytes", QByteArray()},
        {"list", QStringList{QStringLiteral("one"), QStringLiteral("two, three")}},
        {"list of one", QStringList{QStringLiteral("one")}},
        {"empty list", QStringList()},
        {"list of empties", QStringList{QString(), QString()}},
        {"list with ats", QStringList{QStringLiteral("@a"), QStringLiteral("@@b")}},
        {"mixed list", QVariantList{1, QStringLiteral("a"), QSize(3, 4)}},
        {"list of a size", QVariantList{QSize(3, 4)}},
        {"a map", QVariantMap{{QStringLiteral("k"), 2.5}, {QStringLiteral("l"), QStringList{"x", "y"}}}},
        {"a colour", QColor(10, 20, 30)},
        {"a time", QDateTime(QDate(2024, 2, 29), QTime(13, 14, 15), Qt::UTC)},
        {"nothing", QVariant()},
    };
    return table;
}

const char *const kKeys[] = {
    "plain",          "section/key",      "a/b/c/d",      "with space/and more", "M\xc3\xbcller/\xc3\xa4",
    "\xe6\x97\xa5/\xe8\xaa\x9e", "per%cent",  "semi;colon/x", "equals=/x",         "General/x",
    "general/y",      "%General/z",       "back\\slash",  "dot.dash-under_score", "[brackets]/x",
    "\"quoted\"/k",   "tab\there/k",
};

TEST(SettingsText, EveryValueAndKeyIsWrittenAsQtWritesItAndReadsAsQtReadsIt)
{
    // Every value under one key, every key with a text and a size; each
    // with a key of a section of its own beside it.
    std::vector<std::pair<std::string, std::pair<QString, QVariant>>> rows;
    for (const auto &row : valueTable())
        rows.push_back({row.first, {QStringLiteral("section/key"), row.second}});
    for (const char *key : kKeys) {
        rows.push_back({std::string(key) + " = text", {QString::fromUtf8(key), QStringLiteral("v")}});
        rows.push_back({std::string(key) + " = size", {QString::fromUtf8(key), QSize(3, 4)}});
    }
    QtFiles files;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.first);
        const QString &key = row.second.first;
        const std::vector<Change> changes = {{key, row.second.second}, {QStringLiteral("audio/driver"), "x"}};
        // Our text is Qt's.
        const QByteArray qt = qtWrites(files, QByteArray(), changes);
        const QByteArray ours = weWrite(QByteArray(), changes);
        EXPECT_EQ(ours.toStdString(), qt.toStdString());
        // Qt's text reads here as in Qt, ours reads in Qt as here.
        std::string why;
        EXPECT_TRUE(readsAsQt(files, qt, &why)) << why;
        ZeIniText::Map read;
        ASSERT_TRUE(ZeIniText::read(ours, &read));
        const QVariant again = QSettings(files.make(ours), QSettings::IniFormat).value(key);
        EXPECT_EQ(streamed(read.value(key).value), streamed(again)) << shown(read.value(key).value);
    }
}

// The files of the store's other tests, and texts people write by hand.
const char *const kFiles[] = {
    "[kept]\nvalue=41\n[language]\nlanguage=en\n",
    "top=1\n[General]\nplain=2\n[%General]\nliteral=3\n[My Section]\nSome Key=a, b, c\nquoted=\"x, y\"\nempty=\n"
    "path=/home/someone/M\xc3\xbcsik\n; a comment\n[a%2Fb]\nslash=4\n[list]\nitems=one, two\nsize=@Size(3 4)\n"
    "bytes=@ByteArray(\\0\\x1)\n",
    "[kept]\nvalue=41\na//b=1\n",
    "[kept]\nvalue=41\n=5\n",
    "[kept]\nvalue=41\n/lead=2\n",
    "[kept]\nvalue=41\nx\\\\y=3\n",
    "[kept]\nvalue=41\n[sec/]\nk=4\n",
    "[kept]\r\nvalue=41\r\n[language]\r\nlanguage=en\r\n",
    "[kept]\nvalue=41\n[language]\nlanguage=en\njust some words\n",
    "\x01\x02 not a setting \xff\xfe\n[[[\n",
    "[kept]\nvalue=7\n[pad]\nfill=xxxx\n",
    "[audio]\ndriver=Silent Output\nmainOutput=PortAudio Default Output: Stereo\n[appwindow]\n"
    "pos=@Point(20 20)\nsize=@Size(1400 800)\nstate=@ByteArray(\\0\\0\\0\\xff\\0\\0\\0\\0\\xfd\\0\\0\\0\\0)\n"
    "[process]\nleftFrequency=0.666\nlink=0\n[language]\nlanguage=de\n",
    "[General]\nlanguage/language=de\n[language]\nlanguage=en\n",
    "[language]\nlanguage=en\n[General]\nlanguage\\language=de\n",
    "[a]\nk=1\n[b]\nk=2\n[a]\nk=3\nk=4\n",
    "k = \"  quoted  \" tail  \nl=\\x41\\x42z\\101\\1010\nm=a\\\nb\nn=\"multi\nline\"\n",
    "[%U00e4%zz%4]\n%U00DF=1\n%=2\n%4=3\n",
    "[language]\nlanguage=de ; a comment\n; language=en\n",
    "[language]\nlanguage",
    "",
    "\n\n  \n",
};

TEST(SettingsText, TheStoresFilesReadAndRewriteAsInQt)
{
    QtFiles files;
    for (const char *text : kFiles) {
        SCOPED_TRACE(text);
        std::string why;
        EXPECT_TRUE(readsAsQt(files, QByteArray(text), &why)) << why;
        const std::vector<Change> changes = {{QStringLiteral("audio/driver"), QStringLiteral("Silent Output")},
                                             {QStringLiteral("kept/value"), 42},
                                             {QStringLiteral("appwindow/size"), QSize(640, 480)},
                                             {QStringLiteral("language"), QVariant(), true}};
        EXPECT_EQ(weWrite(text, changes).toStdString(), qtWrites(files, text, changes).toStdString());
    }
}

TEST(SettingsText, AByteOrderMarkIsTakenOffAndMakesTheValuesUtf8AsInQt)
{
    // Qt reads the first line as damage when a byte-order mark begins it;
    // every other line reads as in Qt, in UTF-8.
    const QByteArray text = "\xef\xbb\xbf[kept]\nvalue=41\nname=M\xc3\xbcller\n";
    ZeIniText::Map ours;
    EXPECT_TRUE(ZeIniText::read(text, &ours));
    QtFiles files;
    QSettings qt(files.make(text), QSettings::IniFormat);
    EXPECT_EQ(ours.keys(), qt.allKeys());
    EXPECT_EQ(ours.value("kept/name").value.toString(), qt.value("kept/name").toString());
    EXPECT_EQ(ours.value("kept/name").value.toString(), QString::fromUtf8("M\xc3\xbcller"));
    EXPECT_EQ(ZeIniText::write(ours), QByteArray("[kept]\nname=M\\xfcller\nvalue=41\n"));
}

TEST(SettingsText, AVariantQtWouldDieOfOrWaitForIsKeptAsTextUnread)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("zone"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const auto &row : hostileSettingsValues(fifo)) {
        SCOPED_TRACE(row.first);
        const QByteArray text = "[kept]\nvalue=41\nodd=" + row.second + "\nlist=a, " + row.second + "\n";
        FifoWatchdog watchdog(fifo, 3000);
        ZeIniText::Map map;
        EXPECT_TRUE(ZeIniText::read(text, &map));
        EXPECT_FALSE(watchdog.freedAReader()) << "the reader waited on the FIFO";
        EXPECT_EQ(map.value("kept/value").value.toInt(), 41);
        EXPECT_FALSE(map.value("kept/odd").value.isValid());
        EXPECT_FALSE(map.value("kept/list").value.isValid());
        // Written back as it stood.
        ZeIniText::Map again;
        ASSERT_TRUE(ZeIniText::read(ZeIniText::write(map), &again));
        EXPECT_EQ(again.value("kept/odd").kept, map.value("kept/odd").kept);
        EXPECT_EQ(again.value("kept/list").kept, map.value("kept/list").kept);
        EXPECT_EQ(again.value("kept/list").kept.size(), 2);
    }
}

// Random INI texts of the pieces Qt's reader tells apart.
QByteArray randomText(std::mt19937 &random)
{
    static const char *const names[] = {"language", "Language", "general", "General", "%General", "a", "a b",
                                        "%61", "%U0061", "%", "%4", "%zz", "%U00e4", "x/", "/x", "a//b",
                                        "\"q\"", "", " language ", "language/", "lang%75age", "\xc3\xa4"};
    static const char *const keys[] = {"language", "Language", "language/language", "language\\language", "a",
                                       "a b", "%61", "%U0061", "%", "%U00DF", "x/", "/x", "a//b", "\"q\"=x", "k;c",
                                       "", " k ", "\\", "a\\\nb", "\t", "\xc3\xa4", "k\"=\"v"};
    static const char *const values[] = {
        "de",        "en",          " ",          "\t",         "\"",          ",",          "\\",
        "\\x41",     "\\x",         "\\101",      "\\n",        "\\\n",        ";",          "=",
        "@String(",  "@ByteArray(", "@Size(1 2)", "@Size(1  2)", "@Point(3 4)", "@Rect(1 2 3 4)", "@Invalid()",
        "@@",        ")",           "@",          "\xc3\xbc",   "\xff",        "0",          "7",
        "a",         "\\\"",        "\\\r\n",     "\\xffffff1", "\\0",         "\\t",        "@Variant(",
        "\\?",       "\\q",         "\\x4g",      "\\1234567",  "\"a,b\"",     "\r",         "\n",
    };
    // Variants as Qt writes them, cut anywhere.
    static const QList<QByteArray> variants = [] {
        QList<QByteArray> texts;
        const QVariant values[] = {QVariantList{1, QStringLiteral("a")}, QVariantList{QSize(1, 2)},
                                   QVariantMap{{QStringLiteral("k"), QStringList{"x"}}}, QColor(1, 2, 3),
                                   QDateTime(QDate(2020, 1, 2), QTime(3, 4), Qt::UTC), QRectF(1, 2, 3, 4)};
        for (const QVariant &v : values) {
            ZeIniText::Map map;
            map.insert(QStringLiteral("k"), ZeIniText::Value{v, {}, false});
            texts.append(ZeIniText::write(map).mid(12).chopped(1)); // after "[General]\nk="
        }
        return texts;
    }();
    const auto pick = [&](int n) { return int(random() % unsigned(n)); };
    const auto piece = [&](const char *const *list, int n) {
        if (list == values && pick(12) == 0) {
            const QByteArray &v = variants.at(pick(variants.size()));
            return v.left(pick(2) ? v.size() : pick(v.size() + 1));
        }
        return QByteArray(list[pick(n)]);
    };
    static const char *const ends[] = {"\n", "\n", "\n", "\r\n", "\r", "\n\r", "\\\n"};
    QByteArray text;
    const int lines = pick(10);
    for (int l = 0; l < lines; ++l) {
        switch (pick(8)) {
        case 0:
        case 1: {
            QByteArray name = piece(names, int(std::size(names)));
            text += '[' + name + (pick(6) ? "]" : "") + (pick(8) ? "" : " tail");
            break;
        }
        case 2:
            text += pick(2) ? "; a comment = x" : "";
            break;
        case 3: { // raw characters
            static const char raw[] = "ab =;\"\\,[]%@()\t\xc3\xbc\x01";
            for (int n = pick(12); n > 0; --n)
                text += raw[pick(int(sizeof raw) - 1)];
            break;
        }
        default: {
            text += piece(keys, int(std::size(keys)));
            text += pick(3) ? "" : " ";
            text += '=';
            for (int n = pick(6); n > 0; --n)
                text += piece(values, int(std::size(values)));
        }
        }
        text += (l + 1 < lines || pick(2)) ? piece(ends, int(std::size(ends))) : QByteArray();
    }
    return text;
}

TEST(SettingsText, RandomTextsReadAndRewriteAsInQt)
{
    // Qt's warnings of the variants it cannot make are many, and no news.
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    struct Restore
    {
        QtMessageHandler handler;
        ~Restore() { qInstallMessageHandler(handler); }
    } restore{previous};
    std::mt19937 random(20240611);
    QtFiles files;
    int differ = 0, rewrites = 0, unreadTexts = 0;
    // Qt syncs each file it writes: only every 80th text is rewritten.
    for (int n = 0; n < 20000; ++n) {
        const QByteArray text = randomText(random);
        std::string why;
        bool unread = false;
        if (!readsAsQt(files, text, &why, &unread)) {
            if (++differ <= 5)
                ADD_FAILURE() << "read differently: " << QByteArray(text).toPercentEncoding(" =;[]@()\"\\,").constData()
                              << "\n" << why;
            continue;
        }
        unreadTexts += unread;
        if (n % 80 != 0)
            continue;
        ++rewrites;
        const std::vector<Change> changes = {{QStringLiteral("language/language"), QStringLiteral("de")},
                                             {QStringLiteral("audio/new"), 1},
                                             {QStringLiteral("a"), QVariant(), true}};
        const QByteArray qt = qtWrites(files, text, changes);
        const QByteArray ours = weWrite(text, changes);
        if (ours != qt && ++differ <= 5) {
            ADD_FAILURE() << "written differently: " << QByteArray(text).toPercentEncoding(" =;[]@()\"\\,").constData()
                          << "\nours: " << ours.toPercentEncoding(" =;[]@()\"\\,\n").constData()
                          << "\nQt:   " << qt.toPercentEncoding(" =;[]@()\"\\,\n").constData();
        }
    }
    EXPECT_EQ(differ, 0);
    EXPECT_EQ(rewrites, 250);
    EXPECT_LT(unreadTexts, 200) << "texts Qt was not given";
    RecordProperty("undecoded", unreadTexts);
}

} // namespace
