#pragma once

#include <QList>

class QKeyEvent;

// A receiver of keys ahead of the widgets. The first key view installs an
// application-wide key hook (an event filter) and the last one destroyed
// removes it; while installed, every key that arrives from the window
// system is offered to the registered views that want keys, and a view
// that accepts it swallows it.
class ZeKeyView
{
public:
    ZeKeyView();
    virtual ~ZeKeyView();

    // True keeps the key from this view (it is then reported as not taken).
    virtual bool filtered(QKeyEvent *event);
    // Sends the key to the focus widget (or the active window, or the first
    // top-level widget); true when the receiver accepted it.
    virtual bool deliverKey(QKeyEvent *event);
    virtual bool wantsKeys();
    virtual void removeKeyHook();
    virtual void installKeyHook();
    virtual int keyViewReserved();

    bool isRegistered() const { return m_registered; }

    // Whether the hook is installed, and the views it serves in order.
    static bool isKeyHookInstalled();
    static QList<ZeKeyView *> registeredKeyViews();
    // The hook's step for one key from the window system: the key as the
    // views see it (keypad Enter stays Enter, the keypad decimal becomes a
    // comma) offered to the wanting views; true swallows the key.
    static bool offerKey(const QKeyEvent *original);

    ZeKeyView(const ZeKeyView &) = delete;
    ZeKeyView &operator=(const ZeKeyView &) = delete;

private:
    bool m_registered = false;
};
