/*
 * Lends pool voices to one spectrum source, one block per channel, and returns them on
 * destruction. Blocks are taken in acquireChannel and given back in releaseChannel, which keep
 * m_count equal to the number of filled entries in m_blocks. The public calls that take or return
 * voices first check that the lending pool still exists, and otherwise drop their pointers
 * untouched. During a cycle voicesFor is the way in: it fills missing channels and swaps a block
 * whose size no longer fits the frame.
 */
#include "spectral/ZeSpectrumProcessor.h"

#include <algorithm>

#include "audio/ZeAudioProcess.h"
#include "spectral/ZeOscillatorPool.h"
#include "spectral/ZeSpectrum.h"

ZeSpectrumProcessor::ZeSpectrumProcessor(ZeAudioProcess *source) : m_source(source)
{
    if ((m_pool = ZeOscillatorPool::instance()))
        m_poolSerial = m_pool->serial();
    acquireVoices();
}

ZeSpectrumProcessor::~ZeSpectrumProcessor()
{
    releaseVoices();
}

bool ZeSpectrumProcessor::poolAlive() const
{
    ZeOscillatorPool *current = ZeOscillatorPool::instance();
    // The address alone is not enough, since a later pool could be created at the same place, so
    // the serial must match too.
    return m_pool && current == m_pool && current->serial() == m_poolSerial;
}

void ZeSpectrumProcessor::forgetBlocksOfAGonePool()
{
    m_blocks.fill(nullptr);
    m_count = 0;
}

int ZeSpectrumProcessor::sourceChannels() const
{
    return m_source ? std::min(m_source->channelCount(), int(MaxChannels)) : 0;
}

ZeOscillatorVoiceBlock *ZeSpectrumProcessor::block(int channel) const
{
    return channel >= 0 && channel < MaxChannels ? m_blocks[size_t(channel)] : nullptr;
}

bool ZeSpectrumProcessor::acquireChannel(int channel, const ZeSpectrum *frame)
{
    if (!frame || !poolAlive())
        return false;
    ZeOscillatorVoiceBlock *b = m_pool->acquire(frame->count(), channel);
    if (!b)
        return false;
    m_blocks[size_t(channel)] = b;
    ++m_count;
    return true;
}

void ZeSpectrumProcessor::releaseChannel(int channel)
{
    ZeOscillatorVoiceBlock *&b = m_blocks[size_t(channel)];
    if (!b)
        return;
    if (poolAlive())
        m_pool->release(b);
    b = nullptr;
    --m_count;
}

void ZeSpectrumProcessor::acquireVoices()
{
    if (!poolAlive()) {
        forgetBlocksOfAGonePool();
        return;
    }
    const int channels = sourceChannels();
    for (int i = 0; i < channels; ++i) {
        if (m_blocks[size_t(i)])
            continue;
        // Stopping here keeps the blocks contiguous: if channel 2 of 4 has no frame, only channels
        // 0 and 1 get voices.
        if (!acquireChannel(i, m_source->outputSpectrum(i, 0)))
            break;
    }
}

ZeOscillatorVoiceBlock *ZeSpectrumProcessor::voicesFor(int channel, const ZeSpectrum *frame)
{
    if (!poolAlive()) {
        forgetBlocksOfAGonePool();
        return nullptr;
    }
    if (channel < 0 || channel >= sourceChannels())
        return nullptr;
    if (!m_blocks[size_t(channel)]) {
        // The channels below it first, in order, as acquireVoices does.
        for (int i = 0; i <= channel; ++i) {
            if (m_blocks[size_t(i)])
                continue;
            // The caller's frame sizes its own channel only; lower channels are sized by what the
            // source holds now.
            const ZeSpectrum *f = (i == channel && frame) ? frame : m_source->outputSpectrum(i, 0);
            if (!acquireChannel(i, f))
                return nullptr;
        }
    }
    ZeOscillatorVoiceBlock *b = m_blocks[size_t(channel)];
    const ZeSpectrum *f = frame ? frame : m_source->outputSpectrum(channel, 0);
    // A frame that goes from 64 to 128 partials fails this test and gets a new block, while an
    // equal count keeps the voices it has.
    if (!f || b->count == f->count())
        return b;
    // The old block goes back first, so the pool can use its voices for the new request. If that
    // request fails, the entry stays null and the caller gets no block.
    releaseChannel(channel);
    acquireChannel(channel, f);
    return m_blocks[size_t(channel)];
}

bool ZeSpectrumProcessor::reacquire(int channel)
{
    if (channel < 0 || channel >= MaxChannels)
        return false;
    if (!poolAlive()) {
        forgetBlocksOfAGonePool();
        return false;
    }
    releaseChannel(channel);
    // A channel the source no longer has is only released, so the result is false.
    if (channel < sourceChannels())
        acquireChannel(channel, m_source->outputSpectrum(channel, 0));
    return m_blocks[size_t(channel)] != nullptr;
}

void ZeSpectrumProcessor::releaseVoices()
{
    if (!poolAlive()) {
        forgetBlocksOfAGonePool();
        return;
    }
    for (int c = 0; c < MaxChannels; ++c)
        releaseChannel(c);
    m_count = 0;
}
