#include "core/ZeApplicationBase.h"

int ZeApplicationBase::setState(const QByteArray &state)
{
    if (state == m_state)
        return 0;
    m_state = state;
    // A listener may add or remove listeners: walk a copy, and skip those
    // removed meanwhile (they may be gone).
    const QList<IZeApplicationListener *> listeners = m_listeners;
    for (IZeApplicationListener *listener : listeners) {
        if (m_listeners.contains(listener))
            listener->stateChanged();
    }
    return listeners.size();
}

void ZeApplicationBase::addListener(IZeApplicationListener *listener)
{
    if (listener)
        m_listeners.append(listener);
}

void ZeApplicationBase::removeListener(IZeApplicationListener *listener)
{
    if (listener)
        m_listeners.removeAll(listener);
}
