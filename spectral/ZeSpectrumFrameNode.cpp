/*
 * Creates a node's output frames once, at construction, and lends them out by channel as pointers
 * the node still owns.
 */
#include "spectral/ZeSpectrumFrameNode.h"

#include <algorithm>

#include "audio/ZeAudioBuffer.h"
#include "core/QGuiValue.h"

ZeSpectrumFrameNode::ZeSpectrumFrameNode(ZeMediaDevice *device, ZeObject *owner)
    : ZeAudioValueContainer(device, owner)
{
    setProducesSpectrum(true);
    for (auto &f : m_outputs)
        f = std::make_unique<ZeSpectrum>();
    setBusType(ZeBusStereo, 0);
}

ZeSpectrumFrameNode::~ZeSpectrumFrameNode()
{
    // Out of every consumer's ports before the frames go.
    prepareDestroy();
}

ZeSpectrum *ZeSpectrumFrameNode::outputSpectrum(int channel, int)
{
    // The bus may be narrower than the array: with a channelCount() of 2, channel 2 gets null
    // although its frame exists.
    if (channel < 0 || channel >= std::min(channelCount(), int(OutputCount)))
        return nullptr;
    return m_outputs[size_t(channel)].get();
}

double ZeSpectrumFrameNode::number(const QGuiValue *value, double fallback)
{
    return value ? value->value() : fallback;
}
