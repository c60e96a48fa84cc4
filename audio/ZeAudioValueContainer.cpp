/*
 * Lets an audio process answer value requests itself or hand them along a chain of proxies, whose
 * last container replies. The GUI side follows a guarded pointer, while the audio thread reads a
 * separate atomic one, swapped inside the audio system's change bracket. Saving and loading join
 * the process's own properties with the values.
 */
#include "audio/ZeAudioValueContainer.h"

#include "audio/ZeAudioSys.h"

ZeAudioValueContainer::ZeAudioValueContainer(ZeMediaDevice *device, ZeObject *owner)
    : ZeAudioProcess(device, owner), ZeValueContainer(this)
{
    setTypeName(QStringLiteral("ZeAudioValueContainer"));
}

ZeAudioValueContainer::~ZeAudioValueContainer()
{
    // A running cycle ends, and no consumer pulls us again, before the values go.
    prepareDestroy();
}

bool ZeAudioValueContainer::setValueProxy(ZeAudioValueContainer *proxy)
{
    // With A already forwarding to B, B given A walks A, then B, and refuses, keeping its old
    // proxy. Null skips the walk and clears the proxy.
    for (ZeAudioValueContainer *p = proxy; p; p = p->valueProxy()) {
        if (p == this)
            return false;
    }
    m_proxy = proxy;
    // Otherwise the old proxy's destruction would clear the new audio pointer.
    QObject::disconnect(m_proxyGone);
    if (proxy) // without an audio system no departure is told: watch it too
        m_proxyGone = QObject::connect(proxy, &QObject::destroyed, this, [this] { setAudioProxy(nullptr); });
    setAudioProxy(proxy);
    return true;
}

void ZeAudioValueContainer::setAudioProxy(ZeAudioValueContainer *proxy)
{
    // Departure and destruction may both clear the pointer; the second finds it null and opens no
    // bracket.
    if (proxy == m_audioProxy.load(std::memory_order_relaxed))
        return;
    if (m_audioSystem)
        m_audioSystem->beginChange();
    m_audioProxy.store(proxy, std::memory_order_release);
    if (m_audioSystem)
        m_audioSystem->endChange();
}

void ZeAudioValueContainer::detachDepartedProcess(IAudioNotifyReceiver *departed)
{
    // Only the audio pointer is dropped; GUI requests still reach the proxy while it exists.
    if (departed && static_cast<IAudioNotifyReceiver *>(m_audioProxy.load(std::memory_order_relaxed)) == departed)
        setAudioProxy(nullptr);
    ZeAudioProcess::detachDepartedProcess(departed);
}

QGuiValue *ZeAudioValueContainer::valueById(int id)
{
    if (ZeAudioValueContainer *proxy = valueProxy())
        return proxy->valueById(id);
    return ZeValueContainer::valueById(id);
}

QList<QGuiValue *> ZeAudioValueContainer::values()
{
    if (ZeAudioValueContainer *proxy = valueProxy())
        return proxy->values();
    return ZeValueContainer::values();
}

bool ZeAudioValueContainer::writeValues(QDomElement &nodeElement, QDomElement &propertiesElement)
{
    return writeProperties(nodeElement, propertiesElement);
}

bool ZeAudioValueContainer::readValues(const QDomElement &nodeElement, const QDomElement &propertiesElement)
{
    return readProperties(nodeElement, propertiesElement);
}

QGuiValue *ZeAudioValueContainer::guiValue(const QString &name)
{
    if (ZeAudioValueContainer *proxy = valueProxy())
        return proxy->guiValue(name);
    return ZeValueContainer::guiValue(name);
}

bool ZeAudioValueContainer::writeProperties(QDomElement &nodeElement, QDomElement &propertiesElement)
{
    ZeAudioProcess::writeProperties(nodeElement, propertiesElement);
    // Qualified, because our own writeValues leads back here and would recurse without end.
    return ZeValueContainer::writeValues(nodeElement, propertiesElement);
}

bool ZeAudioValueContainer::readProperties(const QDomElement &nodeElement, const QDomElement &propertiesElement)
{
    ZeAudioProcess::readProperties(nodeElement, propertiesElement);
    // The result tells of the values alone.
    return ZeValueContainer::readValues(nodeElement, propertiesElement);
}
