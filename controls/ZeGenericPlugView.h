#pragma once

#include <QMainWindow>
#include <QPointer>

#include "controls/ZeKeyView.h"
#include "core/ZeApplication.h"
#include "core/ZeApplicationBase.h"

class ZeObject;

// What a host would use to embed a window of ours.
class ZePluginUserInterface
{
public:
    virtual ~ZePluginUserInterface() = default;
    virtual QWidget *widget() = 0;
    virtual void setOwner(int owner) { m_owner = owner; }
    virtual void setParent(QWidget *parent) = 0;
    virtual void attached() = 0;
    virtual void resize(int w, int h) = 0;
    virtual void move(int x, int y) = 0;
    virtual bool isActive() = 0;
    virtual bool isResizable() { return false; }
    virtual QWidget *hostWidget() = 0;
    virtual void idle() {}
    virtual bool canClose() { return true; }
    virtual void detached() {}

    int owner() const { return m_owner; }

private:
    int m_owner = 0;
};

// The base of the application's main window: at once the main window, the
// process's application object (progress, folders), a key view, a plug-in
// interface and a listener of the single application. Its constructor puts
// the kit into a known state (kit set-up, label colours, key hook, node
// tags) and its destructor takes it down again.
class ZeGenericPlugView : public QMainWindow,
                          public ZeApplication,
                          public ZeKeyView,
                          public ZePluginUserInterface,
                          public IZeApplicationListener
{
    Q_OBJECT
public:
    explicit ZeGenericPlugView(ZeObject *owner);
    ~ZeGenericPlugView() override;

    virtual void activate(bool on);
    virtual void start();
    virtual bool isStartable() { return true; }
    virtual void initOnce(int arg = 0);
    virtual void beforeInit() {}
    virtual void afterInit() {}
    virtual void onInit(int arg = 0);
    virtual void onShow();
    virtual void onStateChanged(bool state);
    virtual void onActivated() {}
    virtual void onMessage(int message) { (void)message; }
    virtual void onIdle() {}

    bool isInitialised() const { return m_initialised; }
    ZeObject *ownerObject() const { return m_ownerObject; }

    QString systemFolderPath(const QString &name) override;

    // ZePluginUserInterface. Its resize(w, h) fixes the window's size; the
    // toolkit's other forms (resize(QSize), move(QPoint), setParent with
    // flags) stay as they are.
    using QMainWindow::move;
    using QMainWindow::resize;
    using QMainWindow::setParent;
    QWidget *widget() override { return this; }
    void setParent(QWidget *parent) override { QWidget::setParent(parent); }
    void attached() override {}
    void resize(int w, int h) override { setFixedSize(w, h); }
    void move(int x, int y) override { QWidget::move(x, y); }
    bool isActive() override { return isActiveWindow(); }
    QWidget *hostWidget() override { return this; }

    // IZeApplicationListener
    void applicationNotify() override;
    void stateChanged() override {}

    // The living main window, or null.
    static ZeGenericPlugView *mainWindow();
    static void setMainWindow(ZeGenericPlugView *window);

public slots:
    void aboutCloseRequest() {}

protected:
    void showEvent(QShowEvent *event) override;

private:
    ZeObject *m_ownerObject;
    bool m_initialised = false;
};
