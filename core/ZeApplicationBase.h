#pragma once

#include <QByteArray>
#include <QList>

// Receives the application's state changes.
class IZeApplicationListener
{
public:
    virtual ~IZeApplicationListener() = default;
    virtual void stateChanged() {}
    virtual void applicationNotify() {}
};

// An application state text with change notification.
class ZeApplicationBase
{
public:
    ZeApplicationBase() = default;
    virtual ~ZeApplicationBase() = default;
    ZeApplicationBase(const ZeApplicationBase &) = delete;
    ZeApplicationBase &operator=(const ZeApplicationBase &) = delete;

    // Stores a new state and tells every listener; answers the number of
    // listeners, or 0 when the state is unchanged.
    virtual int setState(const QByteArray &state);
    const QByteArray &state() const { return m_state; }

    // The same listener may be added more than once; null is ignored.
    void addListener(IZeApplicationListener *listener);
    // Removes every occurrence of the listener.
    void removeListener(IZeApplicationListener *listener);
    const QList<IZeApplicationListener *> &listeners() const { return m_listeners; }

private:
    QList<IZeApplicationListener *> m_listeners;
    QByteArray m_state;
};
