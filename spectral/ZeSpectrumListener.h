#pragma once

#include <atomic>

#include "spectral/ZeSpectrumFrameNode.h"

// Holds frames that others put into it (setSpectrum, GUI thread), or, while
// it has a value proxy, relays that node's frames.
//
// The audio thread never reads the proxy through its guarded pointer: the
// listener keeps a plain copy, changed inside the audio system's change
// bracket and dropped when the proxy leaves the audio system or is destroyed.
class ZeSpectrumListener : public ZeSpectrumFrameNode
{
    Q_OBJECT
public:
    explicit ZeSpectrumListener(ZeMediaDevice *device = nullptr, ZeObject *owner = nullptr);
    ~ZeSpectrumListener() override;

    bool setValueProxy(ZeAudioValueContainer *proxy) override;
    ZeSpectrum *outputSpectrum(int channel, int index) override;
    // Copies the frame into held frame `channel` (0 <= channel < channelCount).
    // Any allocation happens before the node is locked; under the lock the
    // partials are only copied or the arrays swapped.
    void setSpectrum(const ZeSpectrum *frame, int channel);
    bool process() override;

    int heldChannelCount() const { return m_channelCount; }
    void detachDepartedProcess(IAudioNotifyReceiver *departed) override;

private:
    void setRelay(ZeAudioValueContainer *relay);

    std::atomic<ZeAudioValueContainer *> m_relay{nullptr};
    QMetaObject::Connection m_relayGone;
    int32_t m_channelCount = 2;
};
