/*
 * Turns the bytes of a sample file into frames of partials and back, and holds the header block
 * and frame arrays used for that. Reading runs strictly forward: the header is checked against the
 * bytes the device has, the frame arrays are allocated, then each frame record is decoded,
 * repaired and put in place. Results are built in local objects and handed over at the end, so a
 * failure midway leaves the caller's data unchanged. Header fields have no separate copy: each
 * getter decodes the block and each setter encodes into it.
 */
#include "spectral/ZeSpectrumSampleFile.h"

#include <QIODevice>
#include <QtEndian>

#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

// Builds the arrays in a local object and swaps at the end, so a refusal or failed allocation
// keeps the old frames. Success also resets duration to 0, so callers set it afterwards.
bool ZeSpectrumFrames::allocate(int channelCount_, int frameCount_)
{
    if (channelCount_ < 0 || channelCount_ > MaxChannels || frameCount_ < 0)
        return false;
    ZeSpectrumFrames fresh;
    for (int c = 0; c < channelCount_; ++c) {
        fresh.channels[size_t(c)].reset(new (std::nothrow) ZeSpectrum[size_t(frameCount_)]);
        if (!fresh.channels[size_t(c)] && frameCount_ > 0)
            return false;
    }
    fresh.channelCount = channelCount_;
    fresh.frameCount = frameCount_;
    swap(fresh);
    return true;
}

void ZeSpectrumFrames::clear()
{
    for (auto &c : channels)
        c.reset();
    channelCount = 0;
    frameCount = 0;
    duration = 0.0;
}

// Only the owning pointers change hands: a ZeSpectrum pointer taken earlier stays valid, but now
// lives as long as the other object keeps it.
void ZeSpectrumFrames::swap(ZeSpectrumFrames &other) noexcept
{
    channels.swap(other.channels);
    std::swap(channelCount, other.channelCount);
    std::swap(frameCount, other.frameCount);
    std::swap(duration, other.duration);
}

ZeSpectrum *ZeSpectrumFrames::frame(int channel, int index) const
{
    if (channel < 0 || channel >= channelCount || index < 0 || index >= frameCount)
        return nullptr;
    ZeSpectrum *array = channels[size_t(channel)].get();
    return array ? array + index : nullptr;
}

// The zero fill leaves the channel count at 0, so isReadable refuses a new block until its counts
// are set.
ZeSpectrumSampleHeader::ZeSpectrumSampleHeader()
{
    m_bytes.fill(0);
    std::memcpy(m_bytes.data(), Magic, 8);
    writeDouble(8, 1024.0);
    writeDouble(16, 1024.0);
    writeInt(24, 1);
}

bool ZeSpectrumSampleHeader::hasMagic() const
{
    return std::memcmp(m_bytes.data(), Magic, 8) == 0;
}

double ZeSpectrumSampleHeader::readDouble(int offset) const
{
    const quint64 bits = qFromLittleEndian<quint64>(m_bytes.data() + offset);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

int32_t ZeSpectrumSampleHeader::readInt(int offset) const
{
    return qFromLittleEndian<qint32>(m_bytes.data() + offset);
}

void ZeSpectrumSampleHeader::writeDouble(int offset, double v)
{
    quint64 bits;
    std::memcpy(&bits, &v, sizeof bits);
    qToLittleEndian<quint64>(bits, m_bytes.data() + offset);
}

void ZeSpectrumSampleHeader::writeInt(int offset, int32_t v)
{
    qToLittleEndian<qint32>(v, m_bytes.data() + offset);
}

int64_t ZeSpectrumSampleHeader::bodySize() const
{
    const int64_t c = channelCount();
    const int64_t p = partialCount();
    const int64_t f = frameCount();
    if (c < 0 || p < 0 || f < 0)
        return -1;
    // At most 16 x 2050 x 8 per frame once checked; with unchecked counts
    // the product still fits: 2^31 x 2^31 x 2^31 x 8 would not, so the
    // frame record is bounded first.
    const int64_t record = c * p * int64_t(sizeof(ZeSpectrum::Partial));
    // Dividing tests for overflow before the product is formed; an empty record is skipped, as it
    // would divide by zero.
    if (record > 0 && f > INT64_MAX / record)
        return -1;
    return record * f;
}

bool ZeSpectrumSampleHeader::isReadable(int64_t fileSize) const
{
    if (!hasMagic())
        return false;
    const int32_t c = channelCount();
    const int32_t p = partialCount();
    const int32_t f = frameCount();
    // Must come before bodySize, whose record product relies on bounded counts. Zero frames is
    // allowed: such a file is a header alone.
    if (c < 1 || c > MaxChannels || p < 1 || p > MaxPartials || f < 0)
        return false;
    if (!std::isfinite(baseFrequency()))
        return false;
    if (f >= 1) {
        const double t = frameTime();
        if (!std::isfinite(t) || !(t > 0.0))
            return false;
        // The duration must stay a number too.
        if (!std::isfinite(t * double(f)))
            return false;
    }
    const int64_t body = bodySize();
    // Bytes beyond the body are accepted. One channel, 2 partials and 3 frames need 48 bytes, so
    // any size from 1072 passes.
    return body >= 0 && fileSize >= Size && body <= fileSize - Size;
}

// Partial i takes bytes 8i to 8i + 7, so out needs room for 8 x count bytes.
void ZeSpectrumSampleFile::encodePartials(const ZeSpectrum::Partial *partials, int count, char *out)
{
    for (int i = 0; i < count; ++i) {
        quint32 amplitude, frequency;
        std::memcpy(&amplitude, &partials[i].amplitude, 4);
        std::memcpy(&frequency, &partials[i].frequency, 4);
        qToLittleEndian<quint32>(amplitude, out + 8 * i);
        qToLittleEndian<quint32>(frequency, out + 8 * i + 4);
    }
}

void ZeSpectrumSampleFile::decodePartials(const char *in, int count, ZeSpectrum::Partial *partials)
{
    for (int i = 0; i < count; ++i) {
        const quint32 amplitude = qFromLittleEndian<quint32>(in + 8 * i);
        const quint32 frequency = qFromLittleEndian<quint32>(in + 8 * i + 4);
        std::memcpy(&partials[i].amplitude, &amplitude, 4);
        std::memcpy(&partials[i].frequency, &frequency, 4);
    }
}

void ZeSpectrumSampleFile::repairFrame(ZeSpectrum::Partial *partials, int count, double baseFrequency)
{
    if (!partials)
        return;
    const bool hasBase = baseFrequency > 0.0;
    for (int i = 0; i < count; ++i) {
        ZeSpectrum::Partial &p = partials[i];
        if (!std::isfinite(p.amplitude))
            p.amplitude = 0.0f;
        // Has to precede the base check: positive infinity would pass as above 0 and stay.
        if (!std::isfinite(p.frequency))
            p.frequency = 0.0f;
        // Also catches negative frequencies. With base 100, the partial at index 2 gets 300.
        if (hasBase && !(p.frequency > 0.0f)) {
            // A base near the top of the double range gives harmonics no
            // float holds: those play as no frequency at all.
            const double harmonic = double(i + 1) * baseFrequency;
            p.frequency = harmonic <= double(std::numeric_limits<float>::max()) ? float(harmonic) : 0.0f;
        }
    }
}

bool ZeSpectrumSampleFile::read(QIODevice &device, ZeSpectrumSampleHeader &header, ZeSpectrumFrames &frames)
{
    ZeSpectrumSampleHeader h;
    if (device.read(h.data(), ZeSpectrumSampleHeader::Size) != ZeSpectrumSampleHeader::Size)
        return false;
    // The header is already consumed, so its size is added back: isReadable expects a size that
    // includes it.
    const int64_t remaining = device.size() - device.pos() + ZeSpectrumSampleHeader::Size;
    if (!h.isReadable(remaining))
        return false;

    const int c = h.channelCount();
    const int p = h.partialCount();
    const int f = h.frameCount();
    const double frameTime = h.frameTime();
    const double base = h.baseFrequency();

    ZeSpectrumFrames loaded;
    if (!loaded.allocate(c, f))
        return false;
    // Without frames the frame time was never checked and may be NaN, which would spread into the
    // product.
    loaded.duration = f >= 1 ? double(f) * frameTime : 0.0;

    const size_t partialBytes = size_t(p) * sizeof(ZeSpectrum::Partial);
    // One record holds a single frame of all channels, one after another: with 2 channels of 4
    // partials, channel 1 starts at byte 32 of 64.
    std::vector<char> record(size_t(c) * partialBytes);
    for (int frame = 0; frame < f; ++frame) {
        if (device.read(record.data(), qint64(record.size())) != qint64(record.size()))
            return false;
        for (int ch = 0; ch < c; ++ch) {
            ZeSpectrum::Partial *array = ZeSpectrum::allocatePartials(p);
            decodePartials(record.data() + size_t(ch) * partialBytes, p, array);
            repairFrame(array, p, base);
            ZeSpectrum *target = loaded.frame(ch, frame);
            target->adopt(array, p, frameTime);
            target->setBaseFrequency(base);
        }
    }
    // Nothing can fail from here on; the caller's former frames end up in loaded and go with it on
    // return.
    header = h;
    frames.swap(loaded);
    return true;
}
