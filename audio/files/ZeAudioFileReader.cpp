#include "audio/files/ZeAudioFileReader.h"

#include "audio/files/ZeAudioFile.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
// Seconds to frames. A region's times come from a document: refuse what no
// 64-bit frame number can hold (NaN, infinities, absurd lengths).
bool secondsToFrames(double seconds, double rate, int64_t &frames)
{
    const double f = seconds * rate;
    if (!std::isfinite(f) || std::fabs(f) > 4.0e18)
        return false;
    frames = int64_t(f);
    return true;
}
} // namespace

ZeAudioFileReader::ZeAudioFileReader()
{
    allocateBuffers();
}

ZeAudioFileReader::~ZeAudioFileReader() = default;

void ZeAudioFileReader::allocateBuffers()
{
    m_sourceBufferCount = std::clamp(m_sourceBufferCount, 0, int(MaxChannels));
    for (int i = 0; i < m_sourceBufferCount; ++i)
        m_sourceBuffers[i].reset(new float[ChunkFrames]());
    reset();
}

void ZeAudioFileReader::freeBuffers()
{
    for (auto &b : m_sourceBuffers)
        b.reset();
    m_sourceBufferCount = 0;
    m_chunkFrames = 0;
}

void ZeAudioFileReader::prepare(int channels)
{
    channels = std::min(channels, int(MaxChannels));
    if (channels <= m_sourceBufferCount)
        return;
    freeBuffers();
    m_sourceBufferCount = channels;
    allocateBuffers();
}

void ZeAudioFileReader::reset()
{
    m_ratio = 1.0;
    m_file = nullptr;
    m_expectedStart = -1;
    m_sourceBase = -1.0;
    m_streamOrigin = 0;
    m_chunkStart = 0;
    m_chunkFrames = 0;
    m_lastFrameKept = false;
}

bool ZeAudioFileReader::fillChunk(int64_t first, ZeProgressHandler *progress)
{
    const int64_t total = m_file->frameCount();
    const int64_t n = std::min<int64_t>(ChunkFrames, total - first);
    m_chunkFrames = 0;
    if (n <= 0 || first < 0)
        return false;
    float *targets[MaxChannels];
    for (int i = 0; i < m_sourceBufferCount; ++i)
        targets[i] = m_sourceBuffers[i].get();
    if (!m_file->readFrames(targets, first, n, progress))
        return false;
    m_chunkStart = first;
    m_chunkFrames = n;
    return true;
}

bool ZeAudioFileReader::keepLastFrame()
{
    const int64_t last = m_file->frameCount() - 1;
    if (last >= m_chunkStart && last < m_chunkStart + m_chunkFrames) {
        for (int c = 0; c < m_sourceBufferCount; ++c)
            m_lastFrame[c] = m_sourceBuffers[c][size_t(last - m_chunkStart)];
    } else {
        float *targets[MaxChannels];
        for (int c = 0; c < m_sourceBufferCount; ++c)
            targets[c] = m_lastFrame + c;
        if (!m_file->readFrames(targets, last, 1, nullptr))
            return false;
    }
    m_lastFrameKept = true;
    return true;
}

bool ZeAudioFileReader::beginStream(ZeAudioFile *file, double rate, int64_t start)
{
    if (!(rate > 0.0) || !(file->sampleRate() > 0.0))
        return false;
    const double ratio = file->sampleRate() / rate;
    // Another rate is another stream, too: its positions would be wrong.
    if (file == m_file && ratio == m_ratio && start == m_expectedStart)
        return true;
    reset();
    m_file = file;
    m_ratio = ratio;
    // A start past the end of the file stays there; the conversion of a
    // larger double to an integer would be undefined.
    const int64_t total = file->frameCount();
    const double first = m_ratio * double(start) + 0.4999999;
    m_sourceBase = first < double(total) ? double(int64_t(first)) : double(total);
    m_streamOrigin = start;
    return true;
}

bool ZeAudioFileReader::readFrames(ZeAudioFile *file, double rate, float **channels, int64_t start, int64_t count,
                                   ZeProgressHandler *progress)
{
    if (!file || !channels || count < 0 || start < 0)
        return false;
    const int fileChannels = std::min(file->channelCount(), int(MaxChannels));
    if (fileChannels <= 0)
        return false;
    const int64_t total = file->frameCount();

    // Compared as "count <= total - start": the sum can overflow for a start
    // near the largest frame number.
    if (file->sampleRate() == rate) {
        if (start <= total && count <= total - start)
            return file->readFrames(channels, start, count, progress);
        for (int i = 0; i < fileChannels; ++i)
            std::fill_n(channels[i], count, 0.0f);
        if (start < total)
            return file->readFrames(channels, start, total - start, progress);
        return false;
    }
    if (fileChannels > m_sourceBufferCount)
        prepare(fileChannels);
    if (!beginStream(file, rate, start))
        return false;
    // No call can continue one that ends past the largest frame number.
    m_expectedStart = count <= std::numeric_limits<int64_t>::max() - start ? start + count : -1;

    // The file has as many channels as the source buffers it is read into.
    const int channelsRead = std::min(fileChannels, m_sourceBufferCount);
    int64_t missing = 0;
    bool readFailed = false;
    for (int64_t j = 0; j < count; ++j) {
        const double p = m_sourceBase + m_ratio * (double(start - m_streamOrigin) + double(j));
        if (readFailed || !(p >= 0.0 && p < double(total))) {
            for (int c = 0; c < channelsRead; ++c)
                channels[c][j] = 0.0f;
            ++missing;
            continue;
        }
        const int64_t i0 = std::min(int64_t(std::floor(p)), total - 1);
        // The last frame has no right neighbour: it is held.
        const int64_t i1 = std::min(i0 + 1, total - 1);
        if (i0 < m_chunkStart || i1 >= m_chunkStart + m_chunkFrames) {
            if (!fillChunk(i0, progress)) {
                readFailed = true;
                --j;
                continue;
            }
        }
        const double f = p - double(i0);
        const int64_t a = i0 - m_chunkStart;
        const int64_t b = i1 - m_chunkStart;
        for (int c = 0; c < channelsRead; ++c) {
            const float *src = m_sourceBuffers[c].get();
            channels[c][j] = float((1.0 - f) * double(src[a]) + f * double(src[b]));
        }
    }
    if (readFailed)
        return false;
    return missing <= 3;
}

bool ZeAudioFileReader::readLooped(ZeAudioFile *file, double rate, float **channels, int64_t start, int64_t count,
                                   int64_t &next)
{
    next = 0;
    if (!file || !channels || count < 0 || start < 0)
        return false;
    const int fileChannels = std::min(file->channelCount(), int(MaxChannels));
    const int64_t total = file->frameCount();
    if (fileChannels <= 0 || total <= 0)
        return false;
    if (fileChannels > m_sourceBufferCount)
        prepare(fileChannels);
    if (!beginStream(file, rate, start))
        return false;

    const int channelsRead = std::min(fileChannels, m_sourceBufferCount);
    const double length = double(total);
    const auto inChunk = [this](int64_t i) { return i >= m_chunkStart && i < m_chunkStart + m_chunkFrames; };
    // Outputs since the base. At a wrap the base moves back by the file's
    // length, to the fraction of a frame the position has gone past it, and
    // the count starts again: nothing is rounded, and the samples do not
    // depend on how the calls split the stream.
    int64_t n = start - m_streamOrigin;
    const auto wrapIfPastTheEnd = [&](double &p) {
        if (p >= length) {
            m_sourceBase = std::fmod(p, length);
            n = 0;
            p = m_sourceBase;
        }
    };
    bool readFailed = false;
    for (int64_t j = 0; j < count; ++j, ++n) {
        double p = m_sourceBase + m_ratio * double(n);
        wrapIfPastTheEnd(p);
        const int64_t i0 = std::min(int64_t(p), total - 1);
        const bool acrossTheEnd = i0 == total - 1;
        const int64_t i1 = acrossTheEnd ? 0 : i0 + 1;
        // A file longer than a chunk has its last frame and frame 0 in two
        // chunks: the last frame is kept aside once per stream, and the
        // chunk stays at frame 0. A shorter file is read whole, once.
        const bool apart = acrossTheEnd && total > ChunkFrames;
        if (!readFailed && apart && !m_lastFrameKept)
            readFailed = !keepLastFrame();
        if (!readFailed && (apart ? !inChunk(0) : !inChunk(i0) || !inChunk(i1)))
            readFailed = !fillChunk(apart || total <= ChunkFrames ? 0 : i0, nullptr);
        if (readFailed) {
            for (int c = 0; c < channelsRead; ++c)
                channels[c][j] = 0.0f;
            continue;
        }
        const double f = p - double(i0);
        const int64_t a = i0 - m_chunkStart;
        const int64_t b = i1 - m_chunkStart;
        for (int c = 0; c < channelsRead; ++c) {
            const float *src = m_sourceBuffers[c].get();
            const double left = apart ? double(m_lastFrame[c]) : double(src[a]);
            channels[c][j] = float((1.0 - f) * left + f * double(src[b]));
        }
    }
    if (readFailed) {
        m_expectedStart = -1;
        return false;
    }
    // The next output as a frame of the file's length at rate, the player's
    // own count; the stream is keyed to it.
    double p = m_sourceBase + m_ratio * double(n);
    wrapIfPastTheEnd(p);
    const int64_t outputs = int64_t(length * rate / file->sampleRate());
    next = std::min(int64_t(p / m_ratio), std::max<int64_t>(outputs - 1, 0));
    m_streamOrigin = next - n;
    m_expectedStart = next;
    return true;
}

int64_t ZeAudioFileReader::renderRegion(IZeAudioRegion *region, int64_t windowStart, int64_t windowEnd, float **out,
                                        int outChannels, int outOffset, double rate, bool mix, float gain)
{
    if (!region || !out || region->kind() != IZeAudioRegion::AudioKind || !(rate > 0.0) || outOffset < 0)
        return 0;
    int64_t s0 = 0, regionEnd = 0, offset = 0;
    if (!secondsToFrames(region->startTime(), rate, s0) || !secondsToFrames(region->endTime(), rate, regionEnd)
        || !secondsToFrames(region->fileOffset(), rate, offset))
        return 0;
    int64_t k = 0;
    if (windowEnd <= windowStart || __builtin_sub_overflow(windowEnd, windowStart, &k))
        return 0;
    if (s0 >= windowEnd || regionEnd <= windowStart)
        return 0;
    auto *file = dynamic_cast<ZeAudioFile *>(region->media());
    if (!file || !file->hasValidHeader())
        return 0;
    const int n = file->channelCount();
    if (n <= 0 || n > MaxChannels || n > outChannels)
        return 0;

    int64_t p = 0; // how far into the region the window starts
    if (windowStart >= s0 && __builtin_sub_overflow(windowStart, s0, &p))
        return 0;
    int64_t g = 0;
    if (__builtin_add_overflow(offset, p, &g) || g < 0 || g >= file->frameCount())
        return 0;
    k = std::min(k, file->frameCount() - g); // compared without forming g + k
    if (k <= 0)
        return 0;

    const bool direct = !mix && gain == 1.0f;
    float *targets[MaxChannels];
    if (direct) {
        for (int j = 0; j < n; ++j)
            targets[j] = out[j] + outOffset;
    } else {
        if (n > m_scratchBufferCount || k > m_scratchFrames) {
            for (auto &b : m_scratchBuffers)
                b.reset();
            m_scratchFrames = std::max(k, m_scratchFrames);
            m_scratchBufferCount = std::max(n, m_scratchBufferCount);
            for (int j = 0; j < m_scratchBufferCount; ++j)
                m_scratchBuffers[j].reset(new float[size_t(m_scratchFrames)]());
        }
        for (int j = 0; j < n; ++j)
            targets[j] = m_scratchBuffers[j].get();
    }
    if (!readFrames(file, rate, targets, g, k, nullptr))
        return 0;

    const double fadeIn = region->fadeInLength();
    if (fadeIn > 0.0) {
        int64_t f = 0;
        if (secondsToFrames(fadeIn, rate, f) && f > p) {
            const int64_t m = std::min(k, f - p);
            for (int j = 0; j < n; ++j)
                for (int64_t i = 0; i < m; ++i)
                    targets[j][i] *= float(double(p + i) / double(f));
        }
    }
    const double fadeOut = region->fadeOutLength();
    if (fadeOut > 0.0) {
        int64_t fo = 0, length = 0;
        const bool known = secondsToFrames(fadeOut, rate, fo) && secondsToFrames(region->length(), rate, length);
        const int64_t e = known ? length - fo : 0;
        if (known && fo > 0 && p + k > e) {
            const int64_t first = std::max<int64_t>(e - p, 0);
            const int64_t done = std::max<int64_t>(p - e, 0);
            const int64_t m = std::min(fo - done, k - first);
            for (int j = 0; j < n; ++j)
                for (int64_t i = 0; i < m; ++i)
                    targets[j][first + i] *= float(std::max(0.0, 1.0 - double(done + i) / double(fo)));
        }
    }
    if (!direct) {
        for (int j = 0; j < n; ++j) {
            float *o = out[j] + outOffset;
            const float *s = targets[j];
            // Without mixing the region replaces what the window held.
            if (mix)
                for (int64_t i = 0; i < k; ++i)
                    o[i] += s[i] * gain;
            else
                for (int64_t i = 0; i < k; ++i)
                    o[i] = s[i] * gain;
        }
    }
    for (int j = n; j < outChannels; ++j)
        std::copy_n(out[j % n] + outOffset, k, out[j] + outOffset);
    return k;
}
