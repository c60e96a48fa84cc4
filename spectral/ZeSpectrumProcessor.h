#pragma once

#include <array>
#include <cstdint>

class ZeAudioProcess;
class ZeOscillatorPool;
class ZeSpectrum;
struct ZeOscillatorVoiceBlock;

// The pool voices that serve one spectrum source: one block per source
// channel, sized to that channel's frame. Create and delete it only where no
// renderer cycle runs (inside the audio system's change bracket); voicesFor
// runs inside the cycle and only moves voices on the pool's stacks.
//
// The processor remembers which pool lent its voices: once that pool is gone
// it forgets its blocks instead of handing them back to freed memory.
class ZeSpectrumProcessor
{
public:
    static constexpr int MaxChannels = 16;

    explicit ZeSpectrumProcessor(ZeAudioProcess *source);
    ~ZeSpectrumProcessor();
    ZeSpectrumProcessor(const ZeSpectrumProcessor &) = delete;
    ZeSpectrumProcessor &operator=(const ZeSpectrumProcessor &) = delete;

    // A block per channel of the source, in order, up to the first channel
    // that has no frame or gets no block.
    void acquireVoices();
    // The block of a channel, resized to the frame (the source's current one
    // when frame is null); none when the channel has no block and gets none.
    ZeOscillatorVoiceBlock *voicesFor(int channel, const ZeSpectrum *frame);
    // A fresh block for the channel sized to the source's current frame;
    // true when the channel holds a block afterwards.
    bool reacquire(int channel);
    void releaseVoices();

    ZeAudioProcess *source() const { return m_source; }
    int count() const { return m_count; }
    ZeOscillatorVoiceBlock *block(int channel) const;
    // True while the pool that lent the voices is still the program's pool.
    bool poolAlive() const;

private:
    int sourceChannels() const;
    bool acquireChannel(int channel, const ZeSpectrum *frame);
    void releaseChannel(int channel);
    void forgetBlocksOfAGonePool();

    std::array<ZeOscillatorVoiceBlock *, MaxChannels> m_blocks{};
    ZeAudioProcess *m_source = nullptr;
    int m_count = 0;
    ZeOscillatorPool *m_pool = nullptr;
    uint64_t m_poolSerial = 0;
};
