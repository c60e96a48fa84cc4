/*
 * Keeps one circular array of floats per channel, all sharing one write and one read position. A
 * write fills every channel before the write position moves once; reads take one channel at a
 * time, and advanceRead then drops the frames for all channels together. The positions are plain
 * integers with no locking, so calls that could overlap need ordering by the caller.
 */
#include "audio/ZeAudioRingBuffer.h"

#include <algorithm>
#include <cstring>

ZeAudioRingBuffer::ZeAudioRingBuffer(int channelCount, int64_t capacity)
    : m_channelCount(std::max(0, channelCount)), m_capacity(std::max<int64_t>(0, capacity))
{
    m_channels.assign(static_cast<size_t>(m_channelCount), std::vector<float>(static_cast<size_t>(m_capacity), 0.0f));
}

int64_t ZeAudioRingBuffer::available() const
{
    // Equal positions mean empty. A negative difference means the writer has wrapped: capacity 8,
    // write 2, read 6 gives -4 + 8 = 4 frames.
    int64_t n = m_writePosition - m_readPosition;
    if (n < 0)
        n += m_capacity;
    return n;
}

bool ZeAudioRingBuffer::write(const float *const *channels, int64_t count)
{
    if (count <= 0)
        return true;
    // One frame stays free, so a full ring is not mistaken for an empty one.
    if (count > m_capacity - 1 - available())
        return false;
    // The part up to the end of the array, then the rest from index 0: capacity 8, write position
    // 6 and count 5 give 2 and 3 frames, and the position ends at 3.
    const int64_t first = std::min(count, m_capacity - m_writePosition);
    const int64_t second = count - first;
    for (int c = 0; c < m_channelCount; ++c) {
        float *ring = m_channels[static_cast<size_t>(c)].data();
        const float *src = channels ? channels[c] : nullptr;
        if (src) {
            std::memcpy(ring + m_writePosition, src, static_cast<size_t>(first) * sizeof(float));
            if (second > 0)
                std::memcpy(ring, src + first, static_cast<size_t>(second) * sizeof(float));
        } else {
            std::memset(ring + m_writePosition, 0, static_cast<size_t>(first) * sizeof(float));
            if (second > 0)
                std::memset(ring, 0, static_cast<size_t>(second) * sizeof(float));
        }
    }
    // A zero capacity never gets here, since the fit check has refused any positive count, so the
    // modulo has no zero divisor.
    m_writePosition = (m_writePosition + count) % m_capacity;
    return true;
}

bool ZeAudioRingBuffer::readInto(float *dst, int channel, int64_t count, bool add) const
{
    // All or nothing: a short ring leaves dst untouched.
    if (count > available())
        return false;
    if (count <= 0)
        return true;
    if (!dst || channel < 0 || channel >= m_channelCount)
        return false;
    const float *ring = m_channels[static_cast<size_t>(channel)].data();
    const int64_t first = std::min(count, m_capacity - m_readPosition);
    const int64_t second = count - first;
    if (add) {
        for (int64_t i = 0; i < first; ++i)
            dst[i] += ring[m_readPosition + i];
        for (int64_t i = 0; i < second; ++i)
            dst[first + i] += ring[i];
    } else {
        std::memcpy(dst, ring + m_readPosition, static_cast<size_t>(first) * sizeof(float));
        if (second > 0)
            std::memcpy(dst + first, ring, static_cast<size_t>(second) * sizeof(float));
    }
    return true;
}

bool ZeAudioRingBuffer::readCopy(float *dst, int channel, int64_t count) const
{
    return readInto(dst, channel, count, false);
}

bool ZeAudioRingBuffer::readAdd(float *dst, int channel, int64_t count) const
{
    return readInto(dst, channel, count, true);
}

void ZeAudioRingBuffer::advanceRead(int64_t count)
{
    if (count <= 0 || m_capacity <= 0)
        return;
    // Clamping keeps the read position from overtaking the writer, which available would take for
    // a nearly full ring.
    count = std::min(count, available());
    m_readPosition = (m_readPosition + count) % m_capacity;
}
