/*
 * Holds audio as one float array per channel and moves samples between buffers whose layouts may
 * differ. Setting a length or layout goes through allocate, which drops the old samples and starts
 * from silence, so pointers taken earlier from channels() are dead afterwards. copyFrom and
 * mixFrom share transfer: it handles equal layouts and single channels itself and passes unequal
 * layouts to convert, which picks the source channels while sumGroup adds and divides them.
 * Nothing here locks, so a caller must keep a resize apart from other threads that use the
 * samples.
 */
#include "audio/ZeAudioBuffer.h"

#include <algorithm>
#include <cstring>
#include <utility>

// Counts without a layout of their own fall into a range, so the code does not lead back to the
// count: 12 gives ZeBus16, which stands for 16 channels, and 40 gives ZeBus32, which stands for
// 32. Above 64 the count has to travel beside the code.
int busTypeForChannelCount(int n)
{
    if (n <= 0)
        return ZeBusNone;
    switch (n) {
    case 1: return ZeBusMono;
    case 2: return ZeBusStereo;
    case 3: return ZeBus3;
    case 4: return ZeBusQuadro;
    case 5: return ZeBus5;
    case 6: return ZeBus51;
    case 7: return ZeBus7;
    case 8: return ZeBus71;
    default: break;
    }
    if (n <= 16)
        return ZeBus16;
    if (n <= 24)
        return ZeBus24;
    if (n <= 56)
        return ZeBus32;
    if (n <= 64)
        return ZeBus64;
    return ZeBusCustom;
}

int ZeAudioBuffer::channelsForBusType(int code, int customChannels)
{
    switch (code) {
    case ZeBusMono: return 1;
    case ZeBusStereo: return 2;
    case ZeBusQuadro: return 4;
    case ZeBus51: return 6;
    case ZeBus71: return 8;
    case ZeBus16: return 16;
    case ZeBus24: return 24;
    case ZeBus32: return 32;
    case ZeBus3: return 3;
    case ZeBus5: return 5;
    case ZeBus7: return 7;
    case ZeBus64: return 64;
    // Only a custom layout uses customChannels: 5000 is cut to 1024, and -3 becomes 0, which
    // leaves the buffer without channels.
    case ZeBusCustom: return std::clamp(customChannels, 0, ZeMaxCustomChannels);
    default: return 0;
    }
}

QString ZeAudioBuffer::nameForBusType(int code, int channels)
{
    switch (code) {
    case ZeBusNone: return QStringLiteral("No Bus Type");
    case ZeBusMono: return QStringLiteral("Mono");
    case ZeBusStereo: return QStringLiteral("Stereo");
    case ZeBusQuadro: return QStringLiteral("Quadro");
    case ZeBus51: return QStringLiteral("5.1");
    case ZeBus71: return QStringLiteral("7.1");
    case ZeBus16: return QStringLiteral("16 ch");
    case ZeBus24: return QStringLiteral("24 ch");
    case ZeBus32: return QStringLiteral("32 ch");
    case ZeBus3: return QStringLiteral("3 ch");
    case ZeBus5: return QStringLiteral("5 ch");
    case ZeBus7: return QStringLiteral("7 ch");
    case ZeBus64: return QStringLiteral("64 ch");
    case ZeBusCustom: return QStringLiteral("%1 ch").arg(channels);
    default: return QString();
    }
}

// The layout code stays ZeBusNone whatever the channel count, and convert gives a stereo buffer
// nothing from such a source. Call setBusType where the layout matters.
ZeAudioBuffer::ZeAudioBuffer(int frames, int channels)
    : ZeObject(QStringLiteral("ZeAudioBuffer"), nullptr)
{
    allocate(frames, channels);
}

ZeAudioBuffer::~ZeAudioBuffer()
{
    freeStorage();
}

void ZeAudioBuffer::setFrameCount(int frames)
{
    allocate(frames, m_channelCount);
}

void ZeAudioBuffer::clear()
{
    if (!m_channels)
        return;
    for (int c = 0; c < m_channelCount; ++c)
        std::fill_n(m_channels[c], m_frameCount, 0.0f);
}

void ZeAudioBuffer::setBusType(int code, int customChannels)
{
    // Unknown codes (from a damaged document, say) mean no channels.
    if (!isValidBusType(code))
        code = ZeBusNone;
    // Both must match to keep the storage and its samples: a custom layout going from 10 to 12
    // channels has the same code but needs new arrays.
    const int channels = channelsForBusType(code, customChannels);
    if (code == m_busType && channels == m_channelCount)
        return;
    m_busType = code;
    allocate(m_frameCount, channels);
}

QString ZeAudioBuffer::busTypeName() const
{
    return nameForBusType(m_busType, m_channelCount);
}

double ZeAudioBuffer::duration(double sampleRate) const
{
    return double(m_frameCount) / sampleRate;
}

float *ZeAudioBuffer::channel(int index) const
{
    if (!m_channels || index < 0 || index >= m_channelCount)
        return nullptr;
    return m_channels[index];
}

void ZeAudioBuffer::freeStorage()
{
    // m_channelCount must still be the count the arrays were made with, which is why allocate
    // calls this before it stores the new one. Afterwards the null m_channels tells clear, channel
    // and transfer that there are no samples.
    if (m_channelCount > 0 && m_channels) {
        for (int c = 0; c < m_channelCount; ++c)
            delete[] m_channels[c];
        delete[] m_channels;
    }
    m_channels = nullptr;
}

void ZeAudioBuffer::allocate(int frames, int channels)
{
    freeStorage();
    m_frameCount = std::max(frames, 0);
    m_channelCount = std::max(channels, 0);
    // With no frames or no channels m_channels stays null, yet the other count is kept:
    // setFrameCount on a buffer that got its layout first still knows how many channels to make.
    if (m_frameCount > 0 && m_channelCount > 0) {
        m_channels = new float *[m_channelCount];
        for (int c = 0; c < m_channelCount; ++c)
            m_channels[c] = new float[m_frameCount];
    }
    clear();
}

// Only the pointer and three numbers change hands, so the cost does not grow with the length. A
// pointer taken earlier from channels() now belongs to the other buffer.
void ZeAudioBuffer::swapStorage(ZeAudioBuffer &other)
{
    std::swap(m_channels, other.m_channels);
    std::swap(m_busType, other.m_busType);
    std::swap(m_channelCount, other.m_channelCount);
    std::swap(m_frameCount, other.m_frameCount);
}

void ZeAudioBuffer::mixFrom(const ZeAudioBuffer *source, int sourceChannel, int targetChannel)
{
    transfer(source, sourceChannel, targetChannel, true);
}

void ZeAudioBuffer::copyFrom(const ZeAudioBuffer *source, int sourceChannel, int targetChannel)
{
    transfer(source, sourceChannel, targetChannel, false);
}

namespace {

// One source channel into one target channel.
void move(float *dst, const float *src, int frames, bool mix)
{
    if (!dst || !src)
        return;
    if (mix) {
        for (int i = 0; i < frames; ++i)
            dst[i] += src[i];
    } else if (dst != src) {
        std::memmove(dst, src, size_t(frames) * sizeof(float));
    }
}

// The sum of the source channels first, first + stride, ... (count of them,
// only those the source has) divided by divisor, written or added into dst.
// Divided rather than scaled by a rounded reciprocal: equal channels then
// give exactly their own level, never a step above it.
void sumGroup(float *dst, float *const *src, int srcChannels, int first, int stride, int count,
              float divisor, int frames, bool mix)
{
    if (!dst)
        return;
    // The channels left from first on in steps of stride, rounded up: with 6 source channels,
    // first 1 and stride 2 this is (6 - 1 + 2 - 1) / 2 = 3, channels 1, 3 and 5.
    if (first < srcChannels)
        count = std::min(count, (srcChannels - first + stride - 1) / stride);
    else
        count = 0;
    if (count <= 0 || !src) {
        if (!mix)
            std::fill_n(dst, frames, 0.0f);
        return;
    }
    const float *s0 = src[first];
    for (int i = 0; i < frames; ++i) {
        float s = s0[i];
        for (int k = 1; k < count; ++k)
            s += src[first + k * stride][i];
        if (divisor != 1.0f)
            s /= divisor;
        if (mix)
            dst[i] += s;
        else
            dst[i] = s;
    }
}

} // namespace

void ZeAudioBuffer::transfer(const ZeAudioBuffer *source, int sourceChannel, int targetChannel, bool mix)
{
    if (!m_channels || !source)
        return;
    // Never run past either buffer.
    const int frames = std::min(m_frameCount, source->frameCount());
    const int srcChannels = source->channelCount();
    float *const *src = source->channels();
    if (frames <= 0 || !src)
        return;

    // Whole buffer to whole buffer. Two custom layouts share a code but may differ in count: 10
    // channels into 12 touch only the first 10.
    if (sourceChannel < 0 && targetChannel < 0) {
        if (source->busType() == m_busType) {
            const int n = std::min(m_channelCount, srcChannels);
            for (int c = 0; c < n; ++c)
                move(m_channels[c], src[c], frames, mix);
        } else {
            convert(source, frames, mix);
        }
        return;
    }
    // Only the upper bounds need a test, since a negative number stands for all channels of that
    // side.
    if (sourceChannel >= srcChannels || targetChannel >= m_channelCount)
        return;
    if (sourceChannel >= 0 && targetChannel >= 0) {
        move(m_channels[targetChannel], src[sourceChannel], frames, mix);
    } else if (sourceChannel >= 0) {
        for (int c = 0; c < m_channelCount; ++c)
            move(m_channels[c], src[sourceChannel], frames, mix);
    } else {
        // As many source channels as this buffer has, added up into the one
        // target channel (a copy overwrites it with the sum).
        sumGroup(m_channels[targetChannel], src, srcChannels, 0, 1, m_channelCount, 1.0f, frames, mix);
    }
}

void ZeAudioBuffer::convert(const ZeAudioBuffer *source, int frames, bool mix)
{
    const int srcType = source->busType();
    const int srcChannels = source->channelCount();
    float *const *src = source->channels();
    // The source channels its layout stands for, limited to those it has.
    const int layoutChannels = srcType == ZeBusCustom ? 0 : channelsForBusType(srcType);
    const int srcCount = layoutChannels > 0 ? std::min(srcChannels, layoutChannels) : srcChannels;
    auto group = [&](int target, int first, int stride, int count, float divisor = 1.0f) {
        if (target < m_channelCount)
            sumGroup(m_channels[target], src, srcCount, first, stride, count, divisor, frames, mix);
    };

    switch (m_busType) {
    // Stereo is averaged: 0.8 and 0.4 give 0.6. Quadro, 5.1 and 7.1 are added up undivided, so
    // four channels at 0.5 give 2.0. Any other layout is added up the same way for a copy, while a
    // mix adds nothing.
    case ZeBusMono:
        if (srcType == ZeBusStereo)
            group(0, 0, 1, 2, 2.0f);
        else if (srcType == ZeBusQuadro || srcType == ZeBus51 || srcType == ZeBus71)
            group(0, 0, 1, srcCount);
        else if (!mix)
            group(0, 0, 1, srcCount);
        break;
    case ZeBusStereo:
        // Every layout with channels is heard, copied or mixed alike: the
        // even channels feed the left side, the odd ones the right, each
        // side divided by the number feeding it, so the mix is never louder
        // than its loudest channel. A single channel feeds both sides. A
        // buffer without a layout code gives nothing.
        if (srcType == ZeBusNone || srcCount <= 0)
            break;
        if (srcCount == 1) {
            group(0, 0, 1, 1);
            group(1, 0, 1, 1);
        } else {
            // With 3 channels the left side takes 0 and 2, each at half level, and the right side
            // takes channel 1 alone at full level.
            const int left = (srcCount + 1) / 2;
            const int right = srcCount / 2;
            group(0, 0, 2, left, float(left));
            group(1, 1, 2, right, float(right));
        }
        break;
    case ZeBusQuadro:
        switch (srcType) {
        case ZeBusMono:
            for (int t = 0; t < 4; ++t)
                group(t, 0, 1, 1);
            break;
        case ZeBusStereo:
            for (int t = 0; t < 4; ++t)
                group(t, t % 2, 1, 1);
            break;
        case ZeBus51:
            for (int t = 0; t < 4; ++t)
                group(t, t, 1, 1);
            break;
        // Channels are paired two apart and added undivided: 0 and 2 feed target 0, 1 and 3 target
        // 1, 4 and 6 target 2, 5 and 7 target 3.
        case ZeBus71:
            group(0, 0, 2, 2);
            group(1, 1, 2, 2);
            group(2, 4, 2, 2);
            group(3, 5, 2, 2);
            break;
        default:
            break;
        }
        break;
    case ZeBus51:
    case ZeBus71:
    case ZeBus16:
    case ZeBus24:
    case ZeBus32:
    case ZeBus3:
    case ZeBus5:
    case ZeBus7:
        // These layouts take only stereo, and only as a copy: channels 0 and 1 are overwritten,
        // the others keep their samples.
        if (srcType == ZeBusStereo && !mix) {
            group(0, 0, 1, 1);
            group(1, 1, 1, 1);
        }
        break;
    default:
        break;
    }
}
