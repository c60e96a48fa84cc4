#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "spectral/ZeSpectrum.h"

class QIODevice;

// The frames of an analysed sample: per channel one array of frames.
struct ZeSpectrumFrames
{
    static constexpr int MaxChannels = 16;

    std::array<std::unique_ptr<ZeSpectrum[]>, MaxChannels> channels;
    int32_t channelCount = 0;
    int32_t frameCount = 0;
    double duration = 0.0;

    // Empty frames for every channel; counts outside the limits are refused.
    bool allocate(int channelCount, int frameCount);
    void clear();
    void swap(ZeSpectrumFrames &other) noexcept;
    ZeSpectrum *frame(int channel, int index) const;
};

// The 1024-byte block at the start of a sample file. Numbers are stored
// little-endian whatever the machine; unknown bytes are carried along.
class ZeSpectrumSampleHeader
{
public:
    static constexpr int Size = 1024;
    static constexpr int MaxPartials = 2050;
    static constexpr int MaxChannels = ZeSpectrumFrames::MaxChannels;
    static constexpr const char *Magic = "SSSample";

    enum Offset {
        FrameTimeOffset = 32,
        PeakOffset = 40,
        BaseFrequencyOffset = 48,
        ChannelCountOffset = 64,
        PartialCountOffset = 68,
        FrameCountOffset = 72,
    };

    // The block a new sample starts with.
    ZeSpectrumSampleHeader();

    bool hasMagic() const;
    double frameTime() const { return readDouble(FrameTimeOffset); }
    double peak() const { return readDouble(PeakOffset); }
    double baseFrequency() const { return readDouble(BaseFrequencyOffset); }
    int32_t channelCount() const { return readInt(ChannelCountOffset); }
    int32_t partialCount() const { return readInt(PartialCountOffset); }
    int32_t frameCount() const { return readInt(FrameCountOffset); }
    void setFrameTime(double t) { writeDouble(FrameTimeOffset, t); }
    void setPeak(double p) { writeDouble(PeakOffset, p); }
    void setBaseFrequency(double f) { writeDouble(BaseFrequencyOffset, f); }
    void setChannelCount(int32_t c) { writeInt(ChannelCountOffset, c); }
    void setPartialCount(int32_t p) { writeInt(PartialCountOffset, p); }
    void setFrameCount(int32_t f) { writeInt(FrameCountOffset, f); }

    double readDouble(int offset) const;
    int32_t readInt(int offset) const;
    void writeDouble(int offset, double v);
    void writeInt(int offset, int32_t v);

    const char *data() const { return m_bytes.data(); }
    char *data() { return m_bytes.data(); }

    // Bytes of the body this header describes: F x C x P x 8, in 64 bits;
    // -1 when a count is negative.
    int64_t bodySize() const;
    // Whether a file of fileSize bytes can hold what the header promises
    // and every number is one the reader can use.
    bool isReadable(int64_t fileSize) const;

private:
    std::array<char, Size> m_bytes;
};

namespace ZeSpectrumSampleFile {
// Reads a whole sample file from the device's current position (its size
// bounds every count). Nothing is allocated before the header is checked;
// on failure header and frames are left as they were.
bool read(QIODevice &device, ZeSpectrumSampleHeader &header, ZeSpectrumFrames &frames);

// A file body holds count pairs of 8 bytes each: amplitude, then
// frequency, each a little-endian float32 whatever the machine.
void encodePartials(const ZeSpectrum::Partial *partials, int count, char *out);
void decodePartials(const char *in, int count, ZeSpectrum::Partial *partials);

// Makes a loaded frame safe to play: non-finite amplitudes become 0, and
// with a base frequency above 0 every partial i without a usable frequency
// gets (i + 1) x base, or 0 when that is beyond what a float holds.
void repairFrame(ZeSpectrum::Partial *partials, int count, double baseFrequency);
} // namespace ZeSpectrumSampleFile
