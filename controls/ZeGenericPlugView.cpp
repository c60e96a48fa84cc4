/*
 * Base of the main window, which sets up process-wide state when built and undoes part of it when
 * destroyed. The constructor installs the kit, registers as a listener, retains the owner object
 * and publishes itself as mainWindow(). Later events reach subclasses through the empty hooks:
 * showEvent() calls onShow(), applicationNotify() calls onStateChanged(), and initOnce() calls
 * onInit(). The destructor stops notifications first and releases the owner near the end.
 */
#include "controls/ZeGenericPlugView.h"

#include <QApplication>
#include <QFile>
#include <QShowEvent>

#include "audio/ZeAudioSys.h"
#include "controls/ZeControlKit.h"
#include "controls/ZeGuiKit.h"
#include "controls/ZeGuiPanel.h"
#include "core/ZeNode.h"
#include "core/ZeObject.h"
#include "core/ZeSingleApplication.h"

namespace {
QPointer<ZeGenericPlugView> &mainWindowPointer()
{
    // The guarded pointer turns null by itself once the window is deleted, so mainWindow() does
    // not return a dead window.
    static QPointer<ZeGenericPlugView> window;
    return window;
}

// The application object keeps one skin; its number starts at 0.
constexpr int SkinNumber = 0;
} // namespace

ZeGenericPlugView *ZeGenericPlugView::mainWindow() { return mainWindowPointer().data(); }
void ZeGenericPlugView::setMainWindow(ZeGenericPlugView *window) { mainWindowPointer() = window; }

ZeGenericPlugView::ZeGenericPlugView(ZeObject *owner) : QMainWindow(nullptr), ZeApplication(owner), m_ownerObject(owner)
{
    installControlKit();
    if (ZeSingleApplication *app = ZeSingleApplication::instance())
        app->addListener(this);
    // This retain is matched by the release in the destructor; the owner may be null in both
    // places.
    if (m_ownerObject)
        m_ownerObject->retain();
    setTypeName(QStringLiteral("ZeGenericPlugView"));
    setMainWindow(this);

    setDefaultLabelShadowColor(QColor(QStringLiteral("#f0f0f0")));
    setDefaultLabelTextColor(QColor(QStringLiteral("#204080")));
    setMenuArrowPicture(QStringLiteral(":/menuarrow.png"));
    installKeyHook();
    // Qt 5 has no style of this name; asking for it then changes nothing.
    if (qobject_cast<QApplication *>(QCoreApplication::instance()))
        QApplication::setStyle(QStringLiteral("clearlooks"));
    QFile sheet(QStringLiteral(":/images/stylesheet.txt"));
    if (sheet.open(QIODevice::ReadOnly)) {
        // At most 1 MiB is read, and the text ends at the first zero byte: "ab", a zero, then "cd"
        // leaves "ab".
        QByteArray text = sheet.read(1024 * 1024);
        const int zero = text.indexOf('\0');
        if (zero >= 0)
            text.truncate(zero);
        qApp->setStyleSheet(QString::fromUtf8(text));
    }
    setWindowTitle(QStringLiteral("App"));
    ZeNode::setNodeTagName(QStringLiteral("ZeGenericPlugNode"));
    ZeNode::setUseClassNameAsTag(true);
    // The window cannot be resized by the user; resize(w, h) replaces this fixed size with
    // another.
    setFixedSize(1600, 800);
}

ZeGenericPlugView::~ZeGenericPlugView()
{
    // Unregistered first, so no notification arrives while the rest is being taken down.
    if (ZeSingleApplication *app = ZeSingleApplication::instance())
        app->removeListener(this);
    removeKeyHook();
    if (ZeAudioSys *audio = ZeAudioSys::instance()) {
        // Queued events run between beginChange() and endChange(), and before the main window
        // pointer is cleared, so their handlers can still find this window.
        audio->beginChange();
        // Only what is already queued: a click now would reach a window
        // that is half taken down.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        // The pointer is cleared only if it still names this window; one registered since then
        // stays.
        if (mainWindow() == this)
            setMainWindow(nullptr);
        audio->endChange();
    } else if (mainWindow() == this) {
        setMainWindow(nullptr);
    }
    if (m_ownerObject)
        m_ownerObject->release();
    m_ownerObject = nullptr;
    ZeGuiPanel::clearCache();
}

void ZeGenericPlugView::activate(bool on)
{
    if (on)
        QApplication::setActiveWindow(this);
}

void ZeGenericPlugView::start() { onStateChanged(true); }

void ZeGenericPlugView::initOnce(int arg)
{
    if (m_initialised)
        return;
    onInit(arg);
    // Set after onInit() returns, so isInitialised() is still false while onInit() runs.
    m_initialised = true;
}

void ZeGenericPlugView::onInit(int) {}
void ZeGenericPlugView::onShow() {}
void ZeGenericPlugView::onStateChanged(bool) {}

void ZeGenericPlugView::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // Runs on every show event, so an override must cope with being called more than once.
    onShow();
}

void ZeGenericPlugView::applicationNotify()
{
    if (ZeSingleApplication *app = ZeSingleApplication::instance())
        onStateChanged(app->windowFlag());
}

QString ZeGenericPlugView::systemFolderPath(const QString &name)
{
    // The base class's answer wins; the embedded resources below serve only names it returns empty
    // for.
    const QString path = ZeApplication::systemFolderPath(name);
    if (!path.isEmpty())
        return path;
    if (name == QLatin1String("Style"))
        return QStringLiteral(":/stylesheet.txt");
    if (name == QLatin1String("Image"))
        return QStringLiteral(":/images");
    // Skin numbers start at 0 but file names at 1, so skin 0 gives ":/skin1.xml".
    if (name == QLatin1String("Skin"))
        return QStringLiteral(":/skin%1.xml").arg(SkinNumber + 1);
    return QString();
}
