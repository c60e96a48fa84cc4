#pragma once

#include <cstdint>
#include <vector>

// Frames of several channels between a writer that renders fixed blocks and
// a reader that takes the driver's buffer size. Allocates only in the
// constructor; the other operations are safe on the driver's thread.
// Reading leaves the position alone and the owner advances it when every
// reader is done: several pins may read one channel of the same block.
class ZeAudioRingBuffer
{
public:
    ZeAudioRingBuffer(int channelCount, int64_t capacity);

    ZeAudioRingBuffer(const ZeAudioRingBuffer &) = delete;
    ZeAudioRingBuffer &operator=(const ZeAudioRingBuffer &) = delete;

    int channelCount() const { return m_channelCount; }
    int64_t capacity() const { return m_capacity; }
    int64_t writePosition() const { return m_writePosition; }
    int64_t readPosition() const { return m_readPosition; }

    // Frames written and not yet read past.
    int64_t available() const;

    // count frames of every channel; a null channel pointer writes silence.
    // False, and nothing written, when the frames do not fit.
    bool write(const float *const *channels, int64_t count);
    // count frames of channel from the read position; the position stays.
    bool readCopy(float *dst, int channel, int64_t count) const;
    bool readAdd(float *dst, int channel, int64_t count) const;
    // Moves the read position by count frames, wrapping at the capacity;
    // never past the written frames.
    void advanceRead(int64_t count);

private:
    bool readInto(float *dst, int channel, int64_t count, bool add) const;

    std::vector<std::vector<float>> m_channels;
    int m_channelCount;
    int64_t m_capacity;
    int64_t m_writePosition = 0;
    int64_t m_readPosition = 0;
};
