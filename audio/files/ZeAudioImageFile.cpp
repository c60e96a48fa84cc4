/*
 * Reduces an audio file to two peak bytes per channel for each block of 256 frames, keeps them in
 * a file beside the audio and turns them into pixels. ZeAudioImageFile names that file, compares
 * its header and size with the audio and starts a ZeAudioImageFileThread when it is missing. The
 * thread reads through a twin of the audio file and puts only a complete result in place. A view's
 * request passes the validity check, then draws from the overview or from the samples. isValid and
 * startBuilding lock m_mutex themselves, so neither may be called with it held.
 */
#include "audio/files/ZeAudioImageFile.h"

#include <QFileInfo>
#include <QMutexLocker>
#include <QSaveFile>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "audio/files/ZeAudioFile.h"
#include "audio/files/ZeMediaImage.h"
#include "core/ZeUtilities.h"

namespace {

// Frames the builder reads at a time, and its pause after each chunk.
const int64_t kBuildChunk = 16384;
// An hour at 44100 Hz is 9690 chunks, so the pauses alone add about 194 seconds to its build. A
// stop cuts the current pause short.
const int kBuildPauseMs = 20;
// Entries or frames per read when answering a view.
const int64_t kReadChunk = 1024;

// A peak byte for a magnitude, scaled and limited to 0..255; NaN gives 0.
uint8_t peakByte(double magnitude, double scale)
{
    // At scale 256 a magnitude of 0.5 gives 128, while 1.0 gives 256 and is limited to 255. The
    // limit has to come before the cast, since converting a double outside the byte's range is
    // undefined.
    const double v = std::trunc(magnitude * scale);
    if (!(v > 0.0))
        return 0;
    return v >= 255.0 ? 255 : uint8_t(v);
}

bool validView(double startSeconds, double pixelsPerSecond, int pixels, uint8_t **out)
{
    return out && pixels > 0 && std::isfinite(startSeconds) && startSeconds >= 0.0 && std::isfinite(pixelsPerSecond)
           && pixelsPerSecond > 0.0;
}

// Pixels past the data show silence.
void clearFrom(uint8_t **out, int channels, int from, int pixels)
{
    if (from >= pixels)
        return;
    // With 12 pixels and from at 10, bytes 20 to 23 of each channel are cleared. The arithmetic is
    // in 64 bits because twice a pixel count can exceed an int.
    for (int c = 0; c < channels; ++c)
        std::memset(out[c] + 2 * int64_t(from), 0, size_t(2 * int64_t(pixels - from)));
}

} // namespace

ZePeakHeader defaultPeakHeader(int32_t channels, uint32_t frames)
{
    ZePeakHeader h;
    // Also zeroes the trailing words, so that no undefined bytes reach the file when the builder
    // writes the whole struct.
    std::memset(&h, 0, sizeof h);
    std::memcpy(h.magic, "PIFF", 4);
    h.version = ZePeakVersion;
    h.headerSize = ZePeakHeaderSize;
    h.channels = channels;
    h.frames = frames;
    h.framesPerPeak = ZePeakFrames;
    h.reserved = -1;
    return h;
}

void swapPeakHeader(ZePeakHeader &header)
{
    unsigned char *bytes = reinterpret_cast<unsigned char *>(&header);
    // Starts at word 1 to leave the magic alone. Version 100 lies in a little-endian host as 64 00
    // 00 00 (hex) and becomes 00 00 00 64; a second call restores it, so the same function serves
    // reading and writing.
    for (int word = 1; word < 16; ++word)
        std::reverse(bytes + 4 * word, bytes + 4 * word + 4);
}

bool checkPeakHeader(const ZePeakHeader &fileOrder, bool allowEmpty)
{
    if (std::memcmp(fileOrder.magic, "PIFF", 4) != 0)
        return false;
    // Works on a copy, so the caller's header stays in file order and still has to be swapped
    // after a successful check. Later versions and longer headers pass, but another block size
    // does not, because the readers count in blocks of ZePeakFrames.
    ZePeakHeader h = fileOrder;
    swapPeakHeader(h);
    return h.version >= ZePeakVersion && h.headerSize >= ZePeakHeaderSize && h.channels > 0
           && (h.frames > 0 || allowEmpty) && h.framesPerPeak == ZePeakFrames
           && (h.reserved == -1 || allowEmpty || int64_t(h.reserved) < int64_t(h.frames));
}

int64_t peakFileLength(const ZePeakHeader &header)
{
    // channels x frames x 2 / 256, kept below 2^63 for any header.
    const int64_t channels = std::max<int32_t>(header.channels, 0);
    // The division rounds down, so this is a lower bound: 1000 stereo frames give 64 + 15 = 79
    // bytes, while the builder writes four blocks of four bytes, 80 in all.
    return ZePeakHeaderSize + channels * int64_t(header.frames) / 128;
}

bool readPeakHeader(const QString &path, ZePeakHeader &hostOrder)
{
    // A FIFO at the overview's path would block the read for ever.
    QFile file(path);
    if (path.isEmpty() || openRegularFile(file) != ZeFileOpen::Opened)
        return false;
    ZePeakHeader h;
    const int64_t got = file.read(reinterpret_cast<char *>(&h), sizeof h);
    file.close();
    // hostOrder is written only after this test, so a caller's header keeps its old value when the
    // read fails.
    if (got != int64_t(sizeof h) || !checkPeakHeader(h, false))
        return false;
    swapPeakHeader(h);
    hostOrder = h;
    return true;
}

// ---------------------------------------------------------------------------

ZeAudioImageFileThread::ZeAudioImageFileThread(const QString &peakPath, ZeAudioFile *source)
    : m_peakPath(peakPath), m_source(source)
{
}

ZeAudioImageFileThread::~ZeAudioImageFileThread()
{
    // The order matters: the thread reads from m_source until run() returns, so the source may be
    // released only after the wait.
    stop();
    wait();
    m_threadEnd.afterWait();
    if (m_source)
        m_source->release();
}

void ZeAudioImageFileThread::stop()
{
    {
        // The flag is set under the mutex that pause() holds while it tests it. Otherwise the
        // notification could fall between that test and the sleep, and the pause would run its
        // full time.
        std::lock_guard<std::mutex> lock(m_pauseMutex);
        m_stop.store(true);
    }
    m_pauseWake.notify_all();
}

void ZeAudioImageFileThread::pause(int ms)
{
    std::unique_lock<std::mutex> lock(m_pauseMutex);
    // The predicate is tested before sleeping, so a stop that came earlier returns at once, and a
    // spurious wake-up does not end the pause.
    m_pauseWake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stop.load(); });
}

void ZeAudioImageFileThread::run()
{
    m_running.store(true);
    // The result is stored before m_running falls, so whoever sees the build end finds its final
    // outcome in succeeded().
    m_succeeded.store(build());
    m_running.store(false);
    m_threadEnd.runEnded();
}

bool ZeAudioImageFileThread::build()
{
    if (!m_source || !m_source->isOpenForRead())
        return false;
    const int channels = m_source->channelCount();
    const int64_t frames = m_source->frameCount();
    if (channels < 1 || channels > ZeAudioFile::MaxChannels || frames < 0
        || frames > int64_t(std::numeric_limits<uint32_t>::max()))
        return false;

    // Under a temporary name; the old file is replaced only by a whole one.
    // A link at the overview's path is left alone (the overview is a cache
    // of ours, and a link there could lead to any file of the user's).
    QSaveFile out;
    if (!openSaveFile(out, m_peakPath, ZeLinks::Refuse))
        return false;
    // The frame count is known beforehand, so the header goes out first in its final form and is
    // never revisited.
    ZePeakHeader header = defaultPeakHeader(channels, uint32_t(frames));
    swapPeakHeader(header);
    if (out.write(reinterpret_cast<const char *>(&header), sizeof header) != int64_t(sizeof header)) {
        out.cancelWriting();
        return false;
    }

    // One plane of kBuildChunk floats per channel, back to back; ptrs holds the start of each
    // plane.
    std::vector<float> samples(size_t(channels) * size_t(kBuildChunk));
    float *ptrs[ZeAudioFile::MaxChannels] = {};
    for (int c = 0; c < channels; ++c)
        ptrs[c] = samples.data() + size_t(c) * size_t(kBuildChunk);
    std::vector<char> entries(size_t(channels) * 2 * size_t(kBuildChunk / ZePeakFrames));

    int64_t done = 0;
    while (!m_stop.load() && done < frames) {
        const int64_t n = std::min(kBuildChunk, frames - done);
        if (!m_source->readFrames(ptrs, done, n))
            break;
        // Rounds up for a shorter last block. As 16384 is a multiple of 256, only the final chunk
        // can have one: 40000 frames come as 64, 64 and 29 blocks, the last of them 64 frames
        // long.
        const int64_t blocks = (n + ZePeakFrames - 1) / ZePeakFrames;
        for (int64_t b = 0; b < blocks; ++b) {
            const int64_t from = b * ZePeakFrames;
            const int64_t to = std::min<int64_t>(from + ZePeakFrames, n);
            for (int c = 0; c < channels; ++c) {
                // Both start at zero, so a block wholly above zero has a negative peak of 0 and
                // the reverse. NaN fails both comparisons and leaves them unchanged.
                float mx = 0.0f, mn = 0.0f;
                for (int64_t j = from; j < to; ++j) {
                    const float s = ptrs[c][j];
                    if (s > mx)
                        mx = s;
                    if (s < mn)
                        mn = s;
                }
                // Entries run block by block with the channels side by side: in stereo, block 3 of
                // channel 1 starts at byte (3 * 2 + 1) * 2 = 14. peaksFromFile relies on this
                // layout.
                const size_t at = size_t((b * channels + c) * 2);
                entries[at] = char(peakByte(mx, 256.0));
                entries[at + 1] = char(peakByte(-double(mn), 256.0));
            }
        }
        const int64_t bytes = blocks * channels * 2;
        if (out.write(entries.data(), bytes) != bytes)
            break;
        // Counted only after the write succeeded, so that done reaches frames only when every
        // block was written.
        done += n;
        if (done < frames)
            pause(kBuildPauseMs);
    }
    // A stop, a failed read and a failed write all end up here. A stop that arrives after the last
    // chunk no longer matters, and a file of zero frames skips the loop and gets a header alone.
    if (done < frames) {
        out.cancelWriting();
        return false;
    }
    return commitWhole(out);
}

// ---------------------------------------------------------------------------

ZeAudioImageFile::ZeAudioImageFile(ZeAudioFile *audioFile, ZeMediaImage *image)
    : ZeFile(QString(), nullptr), m_audioFile(audioFile), m_image(image), m_header(defaultPeakHeader(1, 0))
{
    updateFileName();
    // Without an overview file the check starts the build itself; a second
    // start here would find a short file's build already finished and build
    // it again. Only an overview that exists but does not fit is rebuilt.
    if (!isValid() && !m_builder)
        startBuilding();
}

ZeAudioImageFile::~ZeAudioImageFile()
{
    // Deleting the builder stops it and waits for its thread, so this can block until the chunk in
    // hand is finished.
    delete m_builder;
    m_builder = nullptr;
}

bool ZeAudioImageFile::updateFileName()
{
    if (!m_audioFile)
        return false;
    // The audio file is opened just to learn whether its header is valid, and closed again only if
    // it was opened here; a file the application has open stays open.
    bool opened = false;
    if (!m_audioFile->isOpenForRead() && !m_audioFile->isOpenForWrite())
        opened = m_audioFile->openRead();
    const bool valid = m_audioFile->hasValidHeader();
    if (opened)
        m_audioFile->close();
    if (!valid)
        return false;
    // The suffix is cut from the file's own name, never from a folder.
    const QString path = m_audioFile->fileName();
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    // "/a.b/take.wav" becomes "/a.b/take.peak", and "/a.b/take" only gains the suffix because its
    // last dot lies before the slash. A name that starts with its only dot, such as "/a.b/.wav",
    // is kept whole as well.
    const QString name = (dot > slash + 1 ? path.left(dot) : path) + QStringLiteral(".peak");
    // An audio file that itself ends in ".peak" would get its own path as the overview's, and a
    // build would then aim at the audio. The name is also left alone while this file is open.
    if (name == path || QFile::isOpen())
        return false;
    if (name != fileName())
        ZeFile::setFileName(name);
    return true;
}

bool ZeAudioImageFile::isBuilding()
{
    // startBuilding deletes and replaces m_builder under this mutex, so the pointer must not be
    // followed without it.
    QMutexLocker lock(&m_mutex);
    return m_builder && m_builder->isRunning();
}

// More than a query: when no overview exists it starts a build and answers false, so a caller asks
// again once the build has ended.
bool ZeAudioImageFile::isValid()
{
    QMutexLocker lock(&m_mutex);
    if (!m_audioFile || !m_audioFile->hasValidHeader())
        return false;
    if (fileName().isEmpty() || !QFile::exists(fileName())) {
        if (!updateFileName())
            return false;
        if (!QFile::exists(fileName())) {
            // startBuilding locks the same mutex, which is not recursive; calling it with the lock
            // held would deadlock.
            lock.unlock();
            startBuilding();
            return false;
        }
    }
    // An older overview may still be in place during a build, but it is not used.
    if (m_builder && m_builder->isRunning())
        return false;
    // The header is read once and kept until startBuilding drops it; the comparison with the audio
    // file and the size check below run on each call.
    if (!m_headerValid) {
        ZePeakHeader h;
        if (!readPeakHeader(fileName(), h))
            return false;
        m_header = h;
        m_headerValid = true;
    }
    return m_header.channels == m_audioFile->channelCount() && int64_t(m_header.frames) == m_audioFile->frameCount()
           && QFileInfo(fileName()).size() >= peakFileLength(m_header);
}

// True means that a build has begun or was already running, not that an overview exists.
bool ZeAudioImageFile::startBuilding()
{
    QMutexLocker lock(&m_mutex);
    // Dropped before any of the checks, so the next isValid reads the header from the file again
    // even when no build starts.
    m_headerValid = false;
    if (!m_audioFile || !m_audioFile->hasValidHeader())
        return false;
    if (m_builder && m_builder->isRunning())
        return true;
    // This thread is no longer running; deleting it also releases the source it held.
    delete m_builder;
    m_builder = nullptr;
    const int64_t frames = m_audioFile->frameCount();
    const int channels = m_audioFile->channelCount();
    // The header holds 32 bits of frames: a longer file gets no overview.
    if (channels < 1 || channels > ZeAudioFile::MaxChannels || frames < 0
        || frames > int64_t(std::numeric_limits<uint32_t>::max()))
        return false;
    if (fileName().isEmpty() && !updateFileName())
        return false;
    // Nothing is built where it could not be written: a link, a FIFO or a
    // folder at the overview's path stays as it is, and there is no
    // overview. The builder checks again right before it writes.
    QString refused;
    if (!checkWriteTarget(fileName(), ZeLinks::Refuse, nullptr, &refused)) {
        setErrorString(refused);
        return false;
    }
    // The builder reads through its own object, never the application's.
    ZeAudioFile *source = m_audioFile->openTwin();
    if (!source)
        return false;
    if (!source->openRead() || !source->hasValidHeader()) {
        source->release();
        return false;
    }
    // From here on the thread owns the source and releases it in its destructor; the failing paths
    // above had to do so themselves.
    m_builder = new ZeAudioImageFileThread(fileName(), source);
    // With the image as the context, the connection ends when the image is destroyed. finished
    // comes after a failed build too, so imageChanged tells only that the build is over.
    if (ZeMediaImage *image = m_image)
        QObject::connect(m_builder, &QThread::finished, image, [image] { emit image->imageChanged(image); });
    m_builder->start(QThread::LowestPriority);
    return true;
}

bool ZeAudioImageFile::peaks(double startSeconds, double pixelsPerSecond, int pixels, uint8_t **out)
{
    if (!isValid())
        return false;
    // Locked only after isValid, which takes the mutex itself. It is then held through the
    // drawing, because peaksFromFile opens, seeks and closes this very object and two views must
    // not mix.
    QMutexLocker lock(&m_mutex);
    if (!validView(startSeconds, pixelsPerSecond, pixels, out) || m_header.channels > ZeAudioFile::MaxChannels)
        return false;
    for (int c = 0; c < m_header.channels; ++c)
        if (!out[c])
            return false;
    // At 44100 Hz, 100 pixels per second make 441 frames per pixel and are served from the
    // overview; 441 pixels per second make 100 and need the samples.
    const double framesPerPixel = m_audioFile->sampleRate() / pixelsPerSecond;
    if (!std::isfinite(framesPerPixel) || !(framesPerPixel > 0.0))
        return false;
    // Finer than the file's blocks: from the samples.
    if (framesPerPixel < double(ZePeakFrames))
        return peaksFromAudio(startSeconds, pixelsPerSecond, pixels, out);
    return peaksFromFile(startSeconds, framesPerPixel, pixels, out);
}

bool ZeAudioImageFile::peaksFromFile(double startSeconds, double framesPerPixel, int pixels, uint8_t **out)
{
    const int channels = m_header.channels;
    const int64_t entrySize = int64_t(channels) * 2;
    const int64_t frames = int64_t(m_header.frames);
    const int64_t fullEntries = frames / ZePeakFrames;
    const double first = m_audioFile->sampleRate() * startSeconds / double(ZePeakFrames);
    // The view must begin within a whole block: 1000 frames have three, so a start at frame 800
    // (3.125 blocks) answers false. The negated comparison refuses NaN too and keeps the cast
    // below in range.
    if (!(first < double(fullEntries)))
        return false;
    // The start is rounded down to a block: one second at 44100 Hz is block 172.27, so drawing
    // begins with entry 172, at frame 44032.
    const int64_t e = int64_t(first);
    const double perPixel = framesPerPixel / double(ZePeakFrames);
    if (!(perPixel > 0.0))
        return false;
    // The overview was checked before, but anything may stand there now.
    if (!openRegularForRead(QIODevice::ReadOnly))
        return false;
    // The builder writes the last, shorter block too; read no further than
    // the file holds.
    const int64_t entries =
        std::min<int64_t>((frames + ZePeakFrames - 1) / ZePeakFrames, (QFile::size() - ZePeakHeaderSize) / entrySize);
    if (!QFile::seek(ZePeakHeaderSize + e * entrySize)) {
        ZeFile::close();
        return false;
    }

    std::vector<uint8_t> chunk(size_t(kReadChunk * entrySize));
    uint8_t pos[ZeAudioFile::MaxChannels] = {};
    uint8_t neg[ZeAudioFile::MaxChannels] = {};
    // Counts entries towards the current pixel and carries the fraction over, so rounding does not
    // pile up across the view. At 2.5 entries per pixel the pixels take 3, 2, 3, 2 entries.
    double sum = 0.0;
    int written = 0;
    int64_t remaining = entries - e;
    while (remaining > 0 && written < pixels) {
        const int64_t want = std::min(kReadChunk, remaining);
        const int64_t got = readBytes(reinterpret_cast<char *>(chunk.data()), int(want * entrySize));
        const int64_t n = got > 0 ? got / entrySize : 0;
        // Not one whole entry could be read. Pixels already written stay in out, so the caller
        // must not use the buffers after a false answer.
        if (n == 0) {
            ZeFile::close();
            return false;
        }
        for (int64_t i = 0; i < n && written < pixels; ++i) {
            const uint8_t *entry = chunk.data() + i * entrySize;
            for (int c = 0; c < channels; ++c) {
                pos[c] = std::max(pos[c], entry[2 * c]);
                neg[c] = std::max(neg[c], entry[2 * c + 1]);
            }
            sum += 1.0;
            if (sum >= perPixel) {
                for (int c = 0; c < channels; ++c) {
                    out[c][2 * int64_t(written)] = pos[c];
                    out[c][2 * int64_t(written) + 1] = neg[c];
                    pos[c] = neg[c] = 0;
                }
                sum -= perPixel;
                ++written;
            }
        }
        // A short read means the file ended: a partial entry is not read on.
        if (n < want)
            break;
        remaining -= n;
    }
    // Closed after each view, since updateFileName refuses to work while this file is open.
    ZeFile::close();
    // Peaks gathered for a pixel that never filled up are not written; that pixel is cleared with
    // the rest.
    clearFrom(out, channels, written, pixels);
    return true;
}

bool ZeAudioImageFile::peaksFromAudio(double startSeconds, double pixelsPerSecond, int pixels, uint8_t **out)
{
    // Checked again because this method is public and can be called without going through peaks().
    if (!m_audioFile || !validView(startSeconds, pixelsPerSecond, pixels, out))
        return false;
    // Reading through a twin leaves the application's own audio file object undisturbed.
    ZeAudioFile *source = m_audioFile->openTwin();
    if (!source)
        return false;
    auto fail = [source] {
        source->release();
        return false;
    };
    if (!source->openRead() || !source->hasValidHeader())
        return fail();
    const int channels = source->channelCount();
    // The caller sized out for the channels of m_audioFile, so a twin that reports another number
    // could lead past the end of that array.
    if (channels < 1 || channels > ZeAudioFile::MaxChannels || channels != m_audioFile->channelCount())
        return fail();
    for (int c = 0; c < channels; ++c)
        if (!out[c])
            return fail();
    const double rate = source->sampleRate();
    const double framesPerPixel = rate / pixelsPerSecond;
    const double startFrame = rate * startSeconds;
    if (!std::isfinite(framesPerPixel) || !(framesPerPixel > 0.0) || !std::isfinite(startFrame))
        return fail();
    // Limits the view to what the file holds. With 100 frames per pixel, 500 pixels from frame
    // 20000 of a 60000-frame file read 40000 frames: 400 pixels are drawn and 100 cleared. A start
    // past the end gives a negative number, hence no reading and all silence.
    const double toRead = std::min(double(pixels) * framesPerPixel, double(source->frameCount()) - startFrame);
    const int64_t count = toRead > 0.0 ? int64_t(std::min(toRead, 9.0e18)) : 0;
    // Converted only when there is something to read, because startFrame is then known to lie
    // below the frame count and fits the integer.
    const int64_t start = count > 0 ? int64_t(startFrame) : 0;

    std::vector<float> samples(size_t(channels) * size_t(kReadChunk));
    float *ptrs[ZeAudioFile::MaxChannels] = {};
    for (int c = 0; c < channels; ++c)
        ptrs[c] = samples.data() + size_t(c) * size_t(kReadChunk);
    float mx[ZeAudioFile::MaxChannels] = {};
    float mn[ZeAudioFile::MaxChannels] = {};
    double sum = 0.0;
    int written = 0;
    for (int64_t done = 0; done < count && written < pixels;) {
        const int64_t n = std::min(kReadChunk, count - done);
        if (!source->readFrames(ptrs, start + done, n))
            return fail();
        for (int64_t j = 0; j < n && written < pixels; ++j) {
            for (int c = 0; c < channels; ++c) {
                const float s = ptrs[c][j];
                if (s >= 0.0f)
                    mx[c] = std::max(mx[c], s);
                else if (s < 0.0f) // NaN raises nothing
                    mn[c] = std::min(mn[c], s);
            }
            sum += 1.0;
            if (sum >= framesPerPixel) {
                for (int c = 0; c < channels; ++c) {
                    // The scale is 255 here, so 1.0 gives exactly 255 without the limit and 0.5
                    // gives 127.
                    out[c][2 * int64_t(written)] = peakByte(mx[c], 255.0);
                    out[c][2 * int64_t(written) + 1] = peakByte(-double(mn[c]), 255.0);
                    mx[c] = mn[c] = 0.0f;
                }
                sum -= framesPerPixel;
                ++written;
            }
        }
        done += n;
    }
    source->release();
    clearFrom(out, channels, written, pixels);
    return true;
}
