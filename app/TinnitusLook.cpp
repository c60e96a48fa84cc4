#include "app/TinnitusLook.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QPixmapCache>

#include "core/ZeSettings.h"
#include "core/ZeUtilities.h"

// Q_INIT_RESOURCE must be used outside any namespace.
static void initLookResources()
{
    Q_INIT_RESOURCE(ulmi_program);
}

namespace {

QString g_translationFolder;
TinnitusLook *g_startLook = nullptr;

// Qt's reading of a key or section name: %XX and %UXXXX stand for one
// character.
QString iniKey(const QByteArray &raw)
{
    QString key;
    for (int i = 0; i < raw.size(); ++i) {
        const char c = raw.at(i);
        if (c == '%') {
            const bool wide = i + 1 < raw.size() && raw.at(i + 1) == 'U';
            const int digits = wide ? 4 : 2;
            const QByteArray hex = raw.mid(i + (wide ? 2 : 1), digits);
            bool ok = false;
            const uint code = hex.toUInt(&ok, 16);
            if (ok && hex.size() == digits) {
                key += QChar(ushort(code));
                i += (wide ? 1 : 0) + digits;
                continue;
            }
        }
        key += QLatin1Char(c);
    }
    return key;
}

// Qt's reading of a value, as far as a language name needs: spaces around
// it dropped, quotes and the plain backslash escapes undone. False for a
// list (a comma outside quotes), which is no language name.
bool iniText(const QByteArray &raw, QString *text)
{
    QByteArray out;
    bool quoted = false;
    int kept = 0; // the end of what trailing spaces may not take
    int i = 0;
    const auto skipSpaces = [&] {
        while (i < raw.size() && (raw.at(i) == ' ' || raw.at(i) == '\t'))
            ++i;
    };
    skipSpaces();
    while (i < raw.size()) {
        const char c = raw.at(i++);
        if (c == '\\') {
            static const char codes[][2] = {{'a', '\a'}, {'b', '\b'}, {'f', '\f'},  {'n', '\n'},
                                            {'r', '\r'}, {'t', '\t'}, {'v', '\v'},  {'"', '"'},
                                            {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
            // Any other escaped character is dropped, as Qt drops it.
            const char next = i < raw.size() ? raw.at(i++) : '\0';
            for (const auto &code : codes) {
                if (code[0] == next) {
                    out += code[1];
                    break;
                }
            }
            kept = out.size();
        } else if (c == '"') {
            quoted = !quoted;
            kept = out.size();
            if (!quoted)
                skipSpaces();
        } else if (c == ',' && !quoted) {
            return false;
        } else {
            out += c;
            if (quoted || (c != ' ' && c != '\t'))
                kept = out.size();
        }
    }
    out.truncate(kept);
    *text = QString::fromUtf8(out);
    return true;
}

// Where the name of a key line ends: its first '=' outside quotes.
int iniEquals(const QByteArray &line)
{
    bool quoted = false;
    for (int i = 0; i < line.size(); ++i) {
        if (line.at(i) == '"')
            quoted = !quoted;
        else if (line.at(i) == '\\')
            ++i;
        else if (line.at(i) == '=' && !quoted)
            return i;
    }
    return -1;
}

// The lines of INI text as Qt splits them: a ';' that begins a line makes
// it a comment, one outside quotes ends it; quotes and a backslash carry a
// line break along.
QList<QByteArray> iniLines(const QByteArray &ini)
{
    QList<QByteArray> lines;
    QByteArray line;
    bool quoted = false, comment = false;
    const auto end = [&] {
        line = line.trimmed();
        if (!line.isEmpty())
            lines.append(line);
        line.clear();
        quoted = comment = false;
    };
    for (int i = ini.startsWith("\xef\xbb\xbf") ? 3 : 0; i < ini.size(); ++i) {
        const char c = ini.at(i);
        if ((c == '\n' || c == '\r') && !quoted) {
            end();
            continue;
        }
        if (comment)
            continue;
        if (c == ';' && !quoted) {
            comment = true;
            continue;
        }
        line += c;
        if (c == '"')
            quoted = !quoted;
        else if (c == '\\' && i + 1 < ini.size())
            line += ini.at(++i);
    }
    end();
    return lines;
}

} // namespace

bool TinnitusLook::storedLanguage(const QByteArray &ini, QString *language)
{
    const QString wanted = QStringLiteral("language/language");
    QString section;
    QVariant value; // the last line of the key counts, as in Qt
    for (const QByteArray &line : iniLines(ini)) {
        if (line.startsWith('[')) {
            const int close = line.indexOf(']');
            const QByteArray name = (close < 0 ? line.mid(1) : line.mid(1, close - 1)).trimmed();
            if (name.compare("general", Qt::CaseInsensitive) == 0)
                section.clear();
            else if (name.compare("%general", Qt::CaseInsensitive) == 0)
                section = QString::fromLatin1(name.mid(1)) + QLatin1Char('/');
            else
                section = iniKey(name) + QLatin1Char('/');
            continue;
        }
        const int equals = iniEquals(line);
        if (equals < 0 || section + iniKey(line.left(equals).trimmed()) != wanted)
            continue;
        QString text;
        if (!iniText(line.mid(equals + 1), &text)) {
            value = QStringList(); // a list: no language name
        } else if (text == QLatin1String("@Invalid()")) {
            value = QVariant();
        } else if (text.startsWith(QLatin1String("@String(")) && text.endsWith(QLatin1Char(')'))) {
            value = text.mid(8, text.size() - 9);
        } else if (text.startsWith(QLatin1String("@ByteArray(")) && text.endsWith(QLatin1Char(')'))) {
            value = text.mid(11, text.size() - 12);
        } else if (text.startsWith(QLatin1String("@@"))) {
            value = text.mid(1);
        } else if (text.startsWith(QLatin1Char('@')) && text.endsWith(QLatin1Char(')'))) {
            value = QStringList(); // a point, a size, a variant: no language name
        } else {
            value = text;
        }
    }
    if (!value.isValid())
        return false;
    *language = value.type() == QVariant::String ? value.toString() : QString();
    return true;
}

QString TinnitusLook::languageBeforeSettings(const QLocale &system)
{
    QString language;
    QFile file(ZeSettings::storeFile());
    if (!file.fileName().isEmpty() && openRegularFile(file) == ZeFileOpen::Opened
        && file.size() <= ZeSettings::MaxFileSize
        && storedLanguage(file.read(ZeSettings::MaxFileSize), &language))
        return language;
    return system.language() == QLocale::German ? QStringLiteral("de") : QStringLiteral("en");
}

TinnitusLook::TinnitusLook(const QString &language, const QString &translationFile)
    : m_german(language == QLatin1String("de"))
{
    initLookResources();
    if (m_german && m_translator.load(translationFile)) {
        // Qt's own texts (file and message dialogs, key names such as
        // "Strg" in the menu) come from Qt's translation; ours is installed
        // last, so it is asked first.
        m_qtTranslated = m_qtTranslator.load(QStringLiteral("qtbase_de"),
                                             QLibraryInfo::location(QLibraryInfo::TranslationsPath));
        if (m_qtTranslated)
            QCoreApplication::installTranslator(&m_qtTranslator);
        QCoreApplication::installTranslator(&m_translator);
        m_translated = true;
    }
    // The default locale is the window's language: the German resources
    // (button pictures with German words) follow it, and so do the figures
    // that fields show and read (a decimal comma in German), whatever the
    // system's own locale is.
    m_previousLocale = QLocale();
    QLocale::setDefault(m_translated ? QLocale(QLocale::German, QLocale::Germany)
                                     : QLocale(QLocale::English, QLocale::UnitedStates));
    QPixmapCache::clear();

    QFile sheet(QStringLiteral(":/") + QStringLiteral("stylesheet.txt"));
    if (qobject_cast<QApplication *>(QCoreApplication::instance()) && sheet.open(QIODevice::ReadOnly)) {
        QByteArray text = sheet.read(1024 * 1024);
        const int zero = text.indexOf('\0');
        if (zero >= 0)
            text.truncate(zero);
        qApp->setStyleSheet(QString::fromUtf8(text));
    }
}

TinnitusLook::~TinnitusLook()
{
    if (g_startLook == this)
        g_startLook = nullptr;
    if (m_qtTranslated)
        QCoreApplication::removeTranslator(&m_qtTranslator);
    if (m_translated)
        QCoreApplication::removeTranslator(&m_translator);
    QLocale::setDefault(m_previousLocale);
    QPixmapCache::clear();
}

QString TinnitusLook::startTranslationFile()
{
    const QString folder =
        g_translationFolder.isEmpty() ? QCoreApplication::applicationDirPath() : g_translationFolder;
    return QDir(folder).filePath(QStringLiteral("translation/ulmisynth_de.qm"));
}

void TinnitusLook::setStartTranslationFolder(const QString &folder) { g_translationFolder = folder; }

void TinnitusLook::setStartLook(std::unique_ptr<TinnitusLook> look)
{
    delete g_startLook;
    g_startLook = look.release();
}

std::unique_ptr<TinnitusLook> TinnitusLook::takeStartLook()
{
    std::unique_ptr<TinnitusLook> look(g_startLook);
    g_startLook = nullptr;
    return look;
}
