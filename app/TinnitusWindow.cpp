#include "app/TinnitusWindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QPixmapCache>
#include <QScreen>

#include "app/TinnitusProcess.h"
#include "app/TinnitusSetup.h"
#include "app/TinnitusView.h"
#include "app/UlmiFactories.h"
#include "audio/ZeAudioSys.h"
#include "core/ZeNode.h"
#include "core/ZeSettings.h"
#include "spectral/ZeOscillatorPool.h"
#include "spectral/ZeSpectrumSamplePool.h"

// Q_INIT_RESOURCE must be used outside any namespace.
static void initProgramResources()
{
    Q_INIT_RESOURCE(ulmi_program);
}

namespace {
constexpr int kMenuHeight = 20;
const QString kPosKey = QStringLiteral("appwindow/pos");
const QString kSizeKey = QStringLiteral("appwindow/size");
const QString kStateKey = QStringLiteral("appwindow/state");
const QString kLanguageKey = QStringLiteral("language/language");

void runSetupModally(TinnitusWindow *window)
{
    TinnitusSetup dialog(window);
    dialog.exec();
}
TinnitusWindow::SetupRunner g_setupRunner = runSetupModally;

// A position restored from another screen layout must not hide the window.
QPoint visiblePosition(const QPoint &pos, const QSize &size)
{
    const QRect wanted(pos, size);
    for (QScreen *screen : QGuiApplication::screens()) {
        const QRect area = screen->availableGeometry();
        const QRect common = area.intersected(wanted);
        if (common.width() >= 100 && common.height() >= 50 && area.contains(pos + QPoint(50, 10)))
            return pos;
    }
    if (QScreen *screen = QGuiApplication::primaryScreen())
        return screen->availableGeometry().topLeft() + QPoint(20, 20);
    return QPoint(20, 20);
}
} // namespace

void TinnitusWindow::setSetupRunner(SetupRunner runner) { g_setupRunner = runner ? runner : runSetupModally; }

TinnitusWindow::TinnitusWindow(ZeObject *owner) : ZeGenericPlugView(owner)
{
    initProgramResources();
    setWindowTitle(QStringLiteral("Ulmisynth"));
    ZeNode::setNodeTagName(QStringLiteral("Tinnitus"));
    ZeNode::setUseClassNameAsTag(true);

    m_language = startLanguage(QLocale::system());
    if (m_language == QLatin1String("de") && m_translator.load(QStringLiteral("translation/ulmisynth_de.qm"))) {
        QCoreApplication::installTranslator(&m_translator);
        m_translated = true;
        // The German resources (button pictures with German words) follow
        // the default locale.
        m_previousLocale = QLocale();
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        QPixmapCache::clear();
    }

    QFile sheet(QStringLiteral(":/") + QStringLiteral("stylesheet.txt"));
    if (sheet.open(QIODevice::ReadOnly)) {
        QByteArray text = sheet.read(1024 * 1024);
        const int zero = text.indexOf('\0');
        if (zero >= 0)
            text.truncate(zero);
        qApp->setStyleSheet(QString::fromUtf8(text));
    }

    setMinimumSize(1020, 600);
    setMaximumSize(16777215, 16777215);
    QMainWindow::resize(1280, 800);

    m_oscillatorPool = new ZeOscillatorPool(2, 2048);
    m_samplePool = new ZeSpectrumSamplePool();

    restoreSettings();

    ZeAudioSys *audio = ZeAudioSys::instance();
    if (audio)
        audio->beginChange();
    registerProcessNames();
    m_process = new TinnitusProcess();
    createActions();
    createMenus();
    m_view = new TinnitusView(m_process, this);
    m_view->move(0, kMenuHeight);
    m_view->resize(width(), height() - kMenuHeight);
    m_view->show();
    if (audio)
        audio->endChange();
}

TinnitusWindow::~TinnitusWindow()
{
    delete m_view;
    m_view = nullptr;
    // Left open: the program is ending and the driver renders silence.
    if (ZeAudioSys *audio = ZeAudioSys::instance())
        audio->beginChange();
    delete m_process; // writes its settings and the presets
    m_process = nullptr;
    delete m_samplePool;
    m_samplePool = nullptr;
    delete m_oscillatorPool;
    m_oscillatorPool = nullptr;
    if (m_translated) {
        QCoreApplication::removeTranslator(&m_translator);
        QLocale::setDefault(m_previousLocale);
        QPixmapCache::clear();
    }
}

QString TinnitusWindow::startLanguage(const QLocale &system)
{
    // A stored choice is kept exactly as read, so closing writes it back.
    const QVariant stored = ZeSettings().value(kLanguageKey);
    if (stored.isValid())
        return stored.toString();
    return system.language() == QLocale::German ? QStringLiteral("de") : QStringLiteral("en");
}

void TinnitusWindow::createActions()
{
    m_setupAction = new QAction(tr("Setup..."), this);
    connect(m_setupAction, &QAction::triggered, this, &TinnitusWindow::setup);
    m_exitAction = new QAction(tr("E&xit"), this);
    // Not translated: a translated key name would not parse.
    m_exitAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    m_exitAction->setStatusTip(tr("Exit the application"));
    connect(m_exitAction, &QAction::triggered, qApp, &QApplication::closeAllWindows, Qt::QueuedConnection);
}

void TinnitusWindow::createMenus()
{
    menuBar()->setFixedHeight(kMenuHeight);
    m_fileMenu = menuBar()->addMenu(tr("File"));
    m_fileMenu->addAction(m_setupAction);
    m_fileMenu->addSeparator();
    m_fileMenu->addAction(m_exitAction);
    menuBar()->show();
}

void TinnitusWindow::restoreSettings()
{
    ZeSettings settings;
    const QPoint pos = settings.value(kPosKey, QPoint(20, 20)).toPoint();
    QSize size = settings.value(kSizeKey, QSize(1400, 800)).toSize();
    if (!size.isValid())
        size = QSize(1400, 800);
    restoreState(settings.value(kStateKey).toByteArray(), 0);
    QMainWindow::resize(size);
    QMainWindow::move(visiblePosition(pos, size));
}

void TinnitusWindow::saveSettings()
{
    ZeSettings settings;
    settings.setValue(kPosKey, pos());
    settings.setValue(kSizeKey, size());
    settings.setValue(kStateKey, saveState(0));
    settings.setValue(kLanguageKey, m_language);
    settings.sync();
}

void TinnitusWindow::setup() { g_setupRunner(this); }

void TinnitusWindow::closeEvent(QCloseEvent *event)
{
    saveSettings();
    event->accept();
    QCoreApplication::quit();
}

void TinnitusWindow::resizeEvent(QResizeEvent *event)
{
    ZeGenericPlugView::resizeEvent(event);
    if (m_view)
        m_view->resize(width(), height() - kMenuHeight);
}

TinnitusWindow *createTinnitusWindow(ZeObject *owner) { return new TinnitusWindow(owner); }
