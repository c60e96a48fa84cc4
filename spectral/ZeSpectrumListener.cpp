#include "spectral/ZeSpectrumListener.h"

#include <utility>

#include "audio/ZeAudioSys.h"

namespace {
// Listeners relaying listeners could form a ring; a relay this deep is one.
constexpr int MaxRelayDepth = 16;
thread_local int t_relayDepth = 0;
}

ZeSpectrumListener::ZeSpectrumListener(ZeMediaDevice *device, ZeObject *owner) : ZeSpectrumFrameNode(device, owner)
{
    setTypeName(QStringLiteral("ZeSpectrumListener"));
    setProcessName(QStringLiteral("Spectrum Listener"));
}

ZeSpectrumListener::~ZeSpectrumListener()
{
    prepareDestroy();
    QObject::disconnect(m_relayGone);
}

void ZeSpectrumListener::setRelay(ZeAudioValueContainer *relay)
{
    if (relay == m_relay.load())
        return;
    // No cycle runs while the relay changes.
    if (m_audioSystem)
        m_audioSystem->beginChange();
    m_relay.store(relay);
    if (m_audioSystem)
        m_audioSystem->endChange();
}

bool ZeSpectrumListener::setValueProxy(ZeAudioValueContainer *proxy)
{
    if (proxy == this)
        proxy = nullptr; // relaying itself would never end
    if (!ZeAudioValueContainer::setValueProxy(proxy))
        return false; // a relay loop: keep the relay as it is
    QObject::disconnect(m_relayGone);
    if (proxy)
        m_relayGone = QObject::connect(proxy, &QObject::destroyed, this, [this] { setRelay(nullptr); });
    setRelay(proxy);
    return true;
}

void ZeSpectrumListener::detachDepartedProcess(IAudioNotifyReceiver *departed)
{
    // The proxy is on its way out of the audio system: stop relaying it now,
    // before its frames are freed.
    if (departed && static_cast<IAudioNotifyReceiver *>(m_relay.load()) == departed)
        setRelay(nullptr);
    ZeSpectrumFrameNode::detachDepartedProcess(departed);
}

ZeSpectrum *ZeSpectrumListener::outputSpectrum(int channel, int index)
{
    if (ZeAudioValueContainer *relay = m_relay.load()) {
        if (t_relayDepth >= MaxRelayDepth)
            return nullptr;
        ++t_relayDepth;
        ZeSpectrum *f = relay->outputSpectrum(channel, index);
        --t_relayDepth;
        return f;
    }
    if (channel < 0 || channel >= m_channelCount || channel >= OutputCount)
        return nullptr;
    return frame(channel);
}

void ZeSpectrumListener::setSpectrum(const ZeSpectrum *source, int channel)
{
    if (!source || channel < 0 || channel >= m_channelCount || channel >= OutputCount)
        return;
    ZeSpectrum *held = frame(channel);
    if (held == source)
        return;
    if (held->count() == source->count()) {
        lock();
        held->copy(*source); // same size: the partials are copied over, nothing allocated
        unlock();
        return;
    }
    ZeSpectrum staged(*source); // the allocation, outside the lock
    lock();
    staged.setChanged(held->changed());
    std::swap(*held, staged);
    unlock();
    // staged now holds the old array.
    retire([old = std::move(staged)] {});
}

bool ZeSpectrumListener::process()
{
    if (!beginCycle())
        return hasOutput();
    return endCycle(true);
}
