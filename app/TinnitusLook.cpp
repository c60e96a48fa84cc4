#include "app/TinnitusLook.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QPixmapCache>

#include "core/ZeSettings.h"

// Q_INIT_RESOURCE must be used outside any namespace.
static void initLookResources()
{
    Q_INIT_RESOURCE(ulmi_program);
}

namespace {

QString g_translationFolder;
TinnitusLook *g_startLook = nullptr;

} // namespace

QString TinnitusLook::languageBeforeSettings(const QLocale &system)
{
    // As the window reads it from its store (TinnitusWindow::startLanguage).
    const QVariant stored = ZeSettings::valueBeforeStore(QStringLiteral("language/language"));
    if (stored.isValid())
        return stored.toString();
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
