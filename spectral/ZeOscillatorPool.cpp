/*
 * Lends oscillator voices in blocks out of storage that the constructor builds in full. Free
 * blocks sit on one stack and each channel's free voices on another, so lending pops from both and
 * taking back pushes onto both. A voice keeps its slot and number for life; what moves between a
 * channel's stack and a block is the pointer to it. A pool registers itself on construction in the
 * global pointer that instance() reads.
 */
#include "spectral/ZeOscillatorPool.h"

#include "audio/ZeAudioSys.h"

namespace {
std::atomic<ZeOscillatorPool *> g_pool{nullptr};
std::atomic<uint64_t> g_serials{0};
}

ZeOscillatorPool::ZeOscillatorPool(int channels, int frameSize)
{
    // The first pool gets serial 1, so 0 names none.
    m_serial = g_serials.fetch_add(1) + 1;
    if (ZeAudioSys *sys = ZeAudioSys::instance())
        m_sampleRate.store(sys->sampleRate(), std::memory_order_relaxed);
    g_pool.store(this);

    const bool valid = channels >= 1 && channels <= MaxChannels && frameSize >= 2 && frameSize <= MaxFrameSize;
    if (valid) {
        // In a refused pool the channel count stays 0, which is enough for acquire() to turn down
        // every channel.
        m_channelCount = channels;
        m_frameSize = frameSize;
        m_voicesPerGroup = frameSize / 2;

        m_blockStore.reset(new ZeOscillatorVoiceBlock[BlockCount]);
        m_blockVoiceStore.reset(new ZeOscillatorVoice *[size_t(BlockCount) * size_t(frameSize)]());
        for (int b = 0; b < BlockCount; ++b) {
            ZeOscillatorVoiceBlock &block = m_blockStore[size_t(b)];
            // Each block has its own fixed run of frameSize pointers: at frame size 1024, block 2
            // starts at pointer 2048.
            block.voices = &m_blockVoiceStore[size_t(b) * size_t(frameSize)];
            m_blocks[size_t(b)] = &block;
        }
        m_freeBlocks = m_freeTop = BlockCount;

        const size_t perGroup = size_t(m_voicesPerGroup);
        m_voiceStore.reset(new ZeOscillatorVoice[perGroup * Groups]);
        m_stackStore.reset(new ZeOscillatorVoice *[perGroup * Groups]());
        // Both groups are built even for a one-channel pool, where acquire() still refuses channel
        // 1.
        for (int g = 0; g < Groups; ++g) {
            m_groupPartials[size_t(g)].reset(new ZeSpectrum::Partial[perGroup]());
            ZeOscillatorVoiceStack &stack = m_stacks[size_t(g)];
            stack.voices = &m_stackStore[size_t(g) * perGroup];
            stack.capacity = stack.available = stack.top = m_voicesPerGroup;
            for (size_t j = 0; j < perGroup; ++j) {
                ZeOscillatorVoice &voice = m_voiceStore[size_t(g) * perGroup + j];
                voice.slot = &m_groupPartials[size_t(g)][j];
                // At frame size 1024 a group has 512 voices, so voice 3 of group 1 gets number
                // 515.
                voice.index = int(j) + g * m_voicesPerGroup;
                stack.voices[j] = &voice;
            }
        }
    }
    if (ZeAudioSys *sys = ZeAudioSys::instance())
        m_blockSize.store(sys->blockSize(), std::memory_order_relaxed);
}

ZeOscillatorPool::~ZeOscillatorPool()
{
    ZeOscillatorPool *self = this;
    // Clears the pointer only while it still names this pool; one made later stays registered.
    g_pool.compare_exchange_strong(self, nullptr);
}

ZeOscillatorPool *ZeOscillatorPool::instance()
{
    return g_pool.load();
}

bool ZeOscillatorPool::ownsBlock(const ZeOscillatorVoiceBlock *block) const
{
    if (!m_blockStore || !block)
        return false;
    const ZeOscillatorVoiceBlock *first = &m_blockStore[0];
    // Compares addresses without reading the block, so release() can reject a foreign pointer
    // before it looks at inUse.
    return block >= first && block < first + BlockCount;
}

ZeOscillatorVoiceBlock *ZeOscillatorPool::acquire(int count, int channel)
{
    if (channel < 0 || channel >= m_channelCount || count <= 0 || count > m_frameSize)
        return nullptr;
    ZeOscillatorVoiceStack &stack = m_stacks[size_t(channel)];
    // A group holds half the frame size: at 1024, a count of 600 passes the check above and fails
    // here. Nothing has been changed yet, so a refusal leaves the pool as it was.
    if (m_freeTop <= 0 || stack.top < count)
        return nullptr;

    ZeOscillatorVoiceBlock *block = m_blocks[size_t(--m_freeTop)];
    m_blocks[size_t(m_freeTop)] = nullptr;
    --m_freeBlocks;
    m_voicesInUse += count;
    block->count = count;
    block->channel = channel;
    block->inUse = true;
    for (int j = 0; j < count; ++j) {
        // Voices come off the top, so the last ones returned are the first lent again.
        block->voices[j] = stack.voices[--stack.top];
        stack.voices[stack.top] = nullptr;
    }
    stack.available -= count;
    return block;
}

void ZeOscillatorPool::release(ZeOscillatorVoiceBlock *block)
{
    if (!ownsBlock(block) || !block->inUse)
        return;
    ZeOscillatorVoiceStack &stack = m_stacks[size_t(block->channel)];
    for (int j = 0; j < block->count; ++j) {
        ZeOscillatorVoice *voice = block->voices[j];
        block->voices[j] = nullptr;
        if (!voice || stack.top >= stack.capacity)
            continue;
        // The slot keeps its last frequency; zero amplitude is what silences it.
        voice->slot->amplitude = 0.0f;
        stack.voices[stack.top++] = voice;
    }
    stack.available += block->count;
    m_voicesInUse -= block->count;
    block->count = 0;
    block->inUse = false;
    if (m_freeTop < BlockCount) {
        m_blocks[size_t(m_freeTop++)] = block;
        ++m_freeBlocks;
    }
}

int ZeOscillatorPool::freeVoices(int channel) const
{
    return channel >= 0 && channel < m_channelCount ? m_stacks[size_t(channel)].top : 0;
}

const ZeSpectrum::Partial *ZeOscillatorPool::groupPartials(int group) const
{
    return group >= 0 && group < Groups ? m_groupPartials[size_t(group)].get() : nullptr;
}
