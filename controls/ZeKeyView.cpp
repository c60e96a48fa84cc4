#include "controls/ZeKeyView.h"

#include <QApplication>
#include <QKeyEvent>
#include <QObject>
#include <QPointer>
#include <QWidget>

namespace {
// Sees every event the application delivers; acts only on the first
// delivery of a key from the window system, which goes to a window object
// before Qt passes it on (spontaneously) to the focus widget and its parents.
class KeyHookFilter : public QObject
{
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if ((type != QEvent::KeyPress && type != QEvent::KeyRelease) || !event->spontaneous()
            || !watched->isWindowType())
            return false;
        return ZeKeyView::offerKey(static_cast<QKeyEvent *>(event));
    }
};

struct HookState
{
    QList<ZeKeyView *> views;
    QPointer<KeyHookFilter> filter;
};

HookState &hook()
{
    static HookState state;
    return state;
}

void removeHook()
{
    HookState &h = hook();
    if (!h.filter)
        return;
    if (QCoreApplication *app = QCoreApplication::instance())
        app->removeEventFilter(h.filter);
    delete h.filter.data();
    h.filter = nullptr;
}

// The key as the views see it.
int viewKey(const QKeyEvent *e)
{
    const bool keypad = e->modifiers() & Qt::KeypadModifier;
    const int key = e->key();
    if (keypad && (key == Qt::Key_Period || key == Qt::Key_Comma))
        return Qt::Key_Comma;
    return key;
}

QString viewText(const QKeyEvent *e, int key)
{
    if (key == Qt::Key_Comma && (e->modifiers() & Qt::KeypadModifier))
        return QStringLiteral(",");
    const QString text = e->text();
    return text.size() == 1 ? text : QString();
}
} // namespace

ZeKeyView::ZeKeyView() = default;

ZeKeyView::~ZeKeyView()
{
    // A view that is destroyed while registered must not stay in the list.
    hook().views.removeAll(this);
    if (hook().views.isEmpty())
        removeHook();
}

bool ZeKeyView::filtered(QKeyEvent *) { return false; }
bool ZeKeyView::wantsKeys() { return false; }
int ZeKeyView::keyViewReserved() { return 0; }

bool ZeKeyView::deliverKey(QKeyEvent *event)
{
    QWidget *receiver = QApplication::focusWidget();
    if (receiver && receiver->focusWidget())
        receiver = receiver->focusWidget();
    if (!receiver)
        receiver = QApplication::activeWindow();
    if (!receiver) {
        const QWidgetList tops = QApplication::topLevelWidgets();
        receiver = tops.isEmpty() ? nullptr : tops.first();
    }
    if (!receiver)
        return false;
    // Sent, not posted: the event is not spontaneous, so the hook lets it pass.
    QCoreApplication::sendEvent(receiver, event);
    return event->isAccepted();
}

void ZeKeyView::installKeyHook()
{
    HookState &h = hook();
    h.views.append(this);
    if (!h.filter) {
        if (QCoreApplication *app = QCoreApplication::instance()) {
            h.filter = new KeyHookFilter;
            app->installEventFilter(h.filter);
        }
    }
    m_registered = true;
}

void ZeKeyView::removeKeyHook()
{
    if (!m_registered)
        return;
    hook().views.removeAll(this);
    m_registered = false;
}

bool ZeKeyView::isKeyHookInstalled() { return !hook().filter.isNull(); }
QList<ZeKeyView *> ZeKeyView::registeredKeyViews() { return hook().views; }

bool ZeKeyView::offerKey(const QKeyEvent *original)
{
    const QList<ZeKeyView *> views = hook().views;
    if (views.isEmpty())
        return false;
    const int key = viewKey(original);
    Qt::KeyboardModifiers mods;
    const Qt::KeyboardModifiers in = original->modifiers();
    if (in & Qt::ShiftModifier)
        mods |= Qt::ShiftModifier;
    if (in & Qt::ControlModifier)
        mods |= Qt::ControlModifier;
    if (in & Qt::AltModifier)
        mods |= Qt::AltModifier;
    QKeyEvent event(original->type(), key, mods, viewText(original, key), false, 1);
    const bool press = original->type() == QEvent::KeyPress;
    bool result = false;
    for (ZeKeyView *view : views) {
        // A view may have left the list while an earlier one handled the key.
        if (!hook().views.contains(view) || !view->wantsKeys())
            continue;
        // Accepted until a receiver says otherwise, as Qt delivers keys: a
        // widget that handles the key leaves it accepted, so it is not
        // delivered a second time on the normal path.
        event.setAccepted(true);
        result = view->filtered(&event) ? false : view->deliverKey(&event);
        if (press && result)
            break;
    }
    return result;
}
