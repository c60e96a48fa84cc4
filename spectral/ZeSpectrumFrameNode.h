#pragma once

#include <array>
#include <memory>

#include "audio/ZeAudioValueContainer.h"
#include "spectral/ZeSpectrum.h"

class QGuiValue;

// Base of the small spectral nodes (filter, modulator, pitcher, listener):
// 16 owned output frames, one per channel, on a stereo bus.
class ZeSpectrumFrameNode : public ZeAudioValueContainer
{
    Q_OBJECT
public:
    static constexpr int OutputCount = 16;

    ZeSpectrumFrameNode(ZeMediaDevice *device, ZeObject *owner);
    ~ZeSpectrumFrameNode() override;

    // Output frame `channel` while the channel is on the output bus, else null.
    ZeSpectrum *outputSpectrum(int channel, int index) override;

protected:
    ZeSpectrum *frame(int channel) const { return m_outputs[size_t(channel)].get(); }
    // A value's number, or the fallback when the value is missing.
    static double number(const QGuiValue *value, double fallback);

    // Runs every port-0 spectrum source and hands fn(in, out, channel) each
    // input frame of a channel below both its and this node's channel
    // count, with out already shaped like in. Frames without partials are
    // skipped: there is nothing to work on.
    template <typename Fn>
    void forEachInputFrame(Fn &&fn);

private:
    std::array<std::unique_ptr<ZeSpectrum>, OutputCount> m_outputs;
};

#include "spectral/ZeSpectrumSources.h"

template <typename Fn>
void ZeSpectrumFrameNode::forEachInputFrame(Fn &&fn)
{
    const int own = std::min(channelCount(), int(OutputCount));
    pullSpectrumSources(*this, [&](ZeAudioProcess *source) {
        const int channels = std::min(source->channelCount(), own);
        for (int c = 0; c < channels; ++c) {
            const ZeSpectrum *in = source->outputSpectrum(c, 0);
            if (!in || in->count() <= 0 || !in->partials())
                continue;
            ZeSpectrum *out = frame(c);
            if (out == in)
                continue;
            out->copyFormat(*in);
            if (out->count() != in->count() || !out->partials())
                continue;
            fn(*in, *out, c);
        }
    });
}
