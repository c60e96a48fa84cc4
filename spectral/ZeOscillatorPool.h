#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "spectral/ZeSpectrum.h"

// One voice of the pool: the slot an oscillator reads, and its number
// (slot number + group x voicesPerGroup).
struct ZeOscillatorVoice
{
    ZeSpectrum::Partial *slot = nullptr;
    int index = 0;
};

// The free voices of one channel; top counts the voices on the stack.
struct ZeOscillatorVoiceStack
{
    int capacity = 0;
    int available = 0;
    int top = 0;
    ZeOscillatorVoice **voices = nullptr;
};

// The voices lent to one caller, all of one channel.
struct ZeOscillatorVoiceBlock
{
    ZeOscillatorVoice **voices = nullptr; // room for the pool's frame size
    int count = 0;
    int channel = 0;
    bool inUse = false; // a block released twice is ignored the second time
};

// The process-wide store of oscillator voices: per channel a fixed set of
// voices, each bound to one {amplitude, frequency} slot, handed out in blocks.
// Everything is allocated here, once; acquire and release are stack moves, so
// the audio thread may call them. The pool takes no lock: callers on both
// threads keep out of each other through the audio system's change bracket.
//
// The slots are where a renderer leaves its partials for an oscillator bank;
// no bank in this program reads them yet.
class ZeOscillatorPool
{
public:
    static constexpr int MaxChannels = 2;
    static constexpr int StackCount = 8;
    static constexpr int BlockCount = 512;
    static constexpr int Groups = 2;
    // Keeps 512 blocks of voice pointers within a few tens of megabytes.
    static constexpr int MaxFrameSize = 8192;

    // Channels other than 1 or 2, and frame sizes outside 2..MaxFrameSize,
    // make a pool that lends nothing (isValid() false).
    ZeOscillatorPool(int channels, int frameSize);
    ~ZeOscillatorPool();
    ZeOscillatorPool(const ZeOscillatorPool &) = delete;
    ZeOscillatorPool &operator=(const ZeOscillatorPool &) = delete;

    // The pool the program uses; null before it is made and after it is gone.
    static ZeOscillatorPool *instance();
    // Names this pool apart from any other made at the same address later.
    uint64_t serial() const { return m_serial; }

    // None for a count <= 0 or above the frame size, a channel outside the
    // pool, no free block, or fewer free voices than asked.
    ZeOscillatorVoiceBlock *acquire(int count, int channel);
    // Silences the block's voices and takes them and the block back. A null
    // block, a free one, and one that is not this pool's are ignored.
    void release(ZeOscillatorVoiceBlock *block);

    void setBufferSize(int frames) { m_blockSize.store(frames, std::memory_order_relaxed); }
    void setSampleRate(double rate) { m_sampleRate.store(rate, std::memory_order_relaxed); }
    int bufferSize() const { return m_blockSize.load(std::memory_order_relaxed); }
    double sampleRate() const { return m_sampleRate.load(std::memory_order_relaxed); }
    // Set with the analysis and phase resets; for the oscillator bank.
    void requestReset() { m_resetRequested.store(true, std::memory_order_relaxed); }
    bool takeResetRequest() { return m_resetRequested.exchange(false, std::memory_order_relaxed); }
    bool resetRequested() const { return m_resetRequested.load(std::memory_order_relaxed); }

    bool isValid() const { return m_channelCount > 0; }
    int channelCount() const { return m_channelCount; }
    int frameSize() const { return m_frameSize; }
    int groups() const { return Groups; }
    int voicesPerGroup() const { return m_voicesPerGroup; }
    int freeBlocks() const { return m_freeBlocks; }
    int voicesInUse() const { return m_voicesInUse; }
    // Free voices of a channel (0 for a channel the pool does not have).
    int freeVoices(int channel) const;
    // The slot array of a group (voicesPerGroup slots), null for other groups.
    const ZeSpectrum::Partial *groupPartials(int group) const;

private:
    bool ownsBlock(const ZeOscillatorVoiceBlock *block) const;

    std::array<std::unique_ptr<ZeSpectrum::Partial[]>, Groups> m_groupPartials;
    std::atomic<double> m_sampleRate{48000.0};
    std::array<ZeOscillatorVoiceStack, StackCount> m_stacks{};
    std::array<ZeOscillatorVoiceBlock *, BlockCount> m_blocks{}; // stack of free blocks
    std::atomic<int> m_blockSize{0};
    int m_channelCount = 0;
    int m_freeBlocks = 0;
    int m_freeTop = 0;
    int m_voicesInUse = 0;
    int m_voicesPerGroup = 0;
    int m_frameSize = 0;
    std::atomic<bool> m_resetRequested{false};

    // Storage behind the pointers above.
    std::unique_ptr<ZeOscillatorVoiceBlock[]> m_blockStore;
    std::unique_ptr<ZeOscillatorVoice *[]> m_blockVoiceStore;
    std::unique_ptr<ZeOscillatorVoice[]> m_voiceStore;
    std::unique_ptr<ZeOscillatorVoice *[]> m_stackStore;
    uint64_t m_serial = 0;
};
