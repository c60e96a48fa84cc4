#include "audio/files/ZeAudioFile.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "audio/files/ZeAIFFFile.h"
#include "audio/files/ZeSampleConverters.h"
#include "audio/files/ZeWaveFile.h"
#include "core/ZeApplication.h"
#include "core/ZeProgressHandler.h"
#include "core/ZeSaveReport.h"
#include "core/ZeUtilities.h"

namespace {

ZeAudioFile::ImageFactory s_imageFactory = nullptr;
ZeAudioFile::ImageDisposer s_imageDisposer = nullptr;

// Frames per step of the chunked passes (normalising, inserting).
const int64_t kPassFrames = 4096;

// Reports to a handler; answers true when the user cancelled.
bool reportProgress(ZeProgressHandler *handler, double fraction, const QString &text)
{
    if (!handler)
        return false;
    handler->progress(fraction, text);
    return handler->isCancelled();
}

void resetCancelled(ZeProgressHandler *handler)
{
    if (handler)
        handler->setCancelled(false);
}

ZeProgressHandler *applicationProgressHandler()
{
    return ZeApplication::instance();
}

int readRow(int bits, bool isFloat)
{
    switch (bits) {
    case 8: return ZeSamplePcm8;
    case 16: return ZeSamplePcm16;
    case 24: return ZeSamplePcm24;
    case 32: return isFloat ? ZeSampleFloat32 : ZeSamplePcm32;
    default: return -1;
    }
}

// Planar scratch buffers for the chunked passes.
struct ChannelBuffers
{
    ChannelBuffers(int channels, int64_t frames) : data(size_t(channels) * size_t(frames), 0.0f)
    {
        for (int i = 0; i < channels; ++i)
            ptrs[i] = data.data() + size_t(i) * size_t(frames);
    }
    void clear() { std::fill(data.begin(), data.end(), 0.0f); }
    std::vector<float> data;
    float *ptrs[ZeAudioFile::MaxChannels] = {};
};

} // namespace

ZeAudioFile::ZeAudioFile(const QString &path, ZeObject *owner)
    : ZeMediaFile(path, AudioMedia, owner), m_ioBuffer(new uint8_t[IoBufferSize]())
{
    setFileNameIfChanged(path);
}

ZeAudioFile::~ZeAudioFile()
{
    // Subclasses finish their header in their own destructors; by now only
    // the base part is left, so the file is closed as it stands.
    // Disposed the way it was made, even if the maker changed since.
    if (m_image && m_imageDisposer)
        m_imageDisposer(m_image);
    m_image = nullptr;
    m_openForRead = false;
    m_openForWrite = false;
    ZeFile::close();
}

void ZeAudioFile::setImageFactory(ImageFactory create, ImageDisposer dispose)
{
    s_imageFactory = create;
    s_imageDisposer = dispose;
}

ZeMediaImage *ZeAudioFile::mediaImage()
{
    if (!m_image && s_imageFactory && hasValidHeader()) {
        m_image = s_imageFactory(this);
        m_imageDisposer = s_imageDisposer;
    }
    return m_image;
}

int64_t ZeAudioFile::frameCount() const
{
    if (m_framesExact)
        return m_frames;
    return framesFor(m_length);
}

int64_t ZeAudioFile::framesFor(double seconds) const
{
    const double frames = std::round(m_sampleRate * seconds);
    if (!(frames > 0.0))
        return 0;
    if (frames >= 9.0e18)
        return int64_t(9.0e18);
    return int64_t(frames);
}

void ZeAudioFile::setLength(double seconds)
{
    m_length = seconds;
    m_framesExact = false;
}

void ZeAudioFile::setSampleRate(double rate)
{
    m_sampleRate = rate;
    if (m_framesExact)
        m_length = rate > 0.0 ? double(m_frames) / rate : 0.0;
}

void ZeAudioFile::setFrameCount(int64_t frames)
{
    m_frames = std::max<int64_t>(frames, 0);
    m_framesExact = true;
    m_length = m_sampleRate > 0.0 ? double(m_frames) / m_sampleRate : 0.0;
}

bool ZeAudioFile::formatWritable() const
{
    const bool bitsOk = m_bits == 8 || m_bits == 16 || m_bits == 24 || m_bits == 32;
    // 32-bit files are always written as float: integer 32-bit data would
    // be reinterpreted.
    const bool floatOk = m_bits == 32 ? m_isFloat || frameCount() == 0 : !m_isFloat;
    return m_channels >= 1 && m_channels <= MaxChannels && bitsOk && floatOk && m_sampleRate >= 1.0
           && m_sampleRate <= 4294967295.0;
}

bool ZeAudioFile::writeAll(const char *data, int64_t count)
{
    return QIODevice::write(data, count) == count;
}

ZeAudioFile *ZeAudioFile::openTwin()
{
    ZeAudioFile *twin = createAudioFile(fileName(), nullptr);
    if (twin && isOpenForRead())
        twin->openRead();
    return twin;
}

bool ZeAudioFile::openRead()
{
    if (m_openForWrite)
        return false;
    if (!m_openForRead && QFile::exists()) {
        // Unbuffered: the player reads on the audio thread, and Qt's read
        // buffer is freed on every seek and allocated again on the next read.
        // Only a regular file: the file a list showed may have been swapped
        // for a FIFO since, whose open would wait for ever.
        m_openForRead = openRegularForRead(QIODevice::ReadOnly | QIODevice::Unbuffered);
        if (m_openForRead)
            parseHeader();
    }
    return m_openForRead;
}

bool ZeAudioFile::openWrite()
{
    if (m_openForWrite)
        return true;
    if (m_openForRead)
        return false;
    // Only a regular file, or a new one: a link at the path is not written
    // through (it could lead to any of the user's files), and a FIFO or a
    // device is neither read for its header nor written.
    QString refused;
    if (!checkWriteTarget(fileName(), ZeLinks::Refuse, nullptr, &refused)) {
        setErrorString(refused);
        return false;
    }
    if (!hasValidHeader()) {
        openRead();
        close();
    }
    const QFileInfo info(fileName());
    const bool exists = info.exists();
    if (exists && info.size() > 0) {
        // Never write into something that is not an audio file we can
        // extend in place: other chunks before the data would be
        // overwritten, other formats mixed.
        if (!hasValidHeader() || m_dataOffset != canonicalHeaderSize() || !formatWritable()) {
            setErrorString(tr("The file in its place is no audio file that can be extended here."));
            return false;
        }
    } else {
        m_dataOffset = canonicalHeaderSize();
    }
    // ReadWrite keeps an existing file's contents (WriteOnly truncates). A
    // new file is made only where nothing is (O_EXCL, which no link passes);
    // an existing one is opened without creating, and must then be the
    // regular file that was checked, not something swapped in meanwhile.
    runWriteOpenHook(fileName());
    if (!QFile::open(QIODevice::ReadWrite | (exists ? QIODevice::ExistingOnly : QIODevice::NewOnly))) {
        // Something came in after the look above: say what is there now.
        QString there;
        if (!checkWriteTarget(fileName(), ZeLinks::Refuse, nullptr, &there))
            setErrorString(there);
        return false;
    }
    if (!isOpenAt(QFile::handle(), fileName(), &refused)) {
        ZeFile::close();
        setErrorString(refused);
        return false;
    }
    m_openForRead = true;
    m_openForWrite = true;
    return true;
}

void ZeAudioFile::abandonNewFile()
{
    m_openForRead = false;
    m_openForWrite = false;
    ZeFile::close();
    QFile::remove();
}

bool ZeAudioFile::create()
{
    // A new file only: an existing one is never replaced.
    if (QFile::exists(fileName())) {
        setErrorString(tr("A file of that name is there already; it is not replaced."));
        return false;
    }
    if (!openWrite())
        return false;
    errno = 0;
    if (!writeHeader() || !QFile::flush()) {
        // Taking the file away again clears the error: keep why first, the
        // failed write's own error.
        const int error = errno;
        const QString why = QFile::error() != QFileDevice::NoError
                                ? saveErrorReason(failedCallError(*this, error), fileName())
                            : formatWritable() ? tr("The file's header cannot be written.")
                                               : tr("This sample format cannot be written.");
        abandonNewFile();
        setErrorString(why);
        return false;
    }
    return true;
}

bool ZeAudioFile::createAt(const QString &path, bool usePathAsGiven, bool addTimeStamp)
{
    const QString name = (usePathAsGiven && !path.isEmpty()) ? path : makeUniqueFileName(path, fileSuffix(), addTimeStamp);
    if (name.isEmpty()) {
        setErrorString(tr("No free file name is left for %1.").arg(path));
        return false;
    }
    if (m_openForRead || m_openForWrite)
        return false;
    setFileNameIfChanged(name);
    const int slash = name.lastIndexOf('/');
    if (slash > 0) {
        const QString folder = name.left(slash);
        if (!QDir(folder).exists() && !QDir().mkpath(folder)) {
            setErrorString(tr("The folder %1 cannot be made.").arg(folder));
            return false;
        }
    }
    return create();
}

void ZeAudioFile::close()
{
    finishAndClose();
}

bool ZeAudioFile::finishAndClose()
{
    bool ok = true;
    if (QFile::isOpen() && (QFile::openMode() & QIODevice::WriteOnly)) {
        ok = writeHeader();
        ok = QFile::flush() && ok;
    }
    m_openForRead = false;
    m_openForWrite = false;
    const bool wasOpen = QFile::isOpen();
    ZeFile::close();
    if (wasOpen && QFile::error() != QFileDevice::NoError)
        ok = false;
    return ok;
}

bool ZeAudioFile::seekSeconds(double seconds)
{
    return seekFrame(framesFor(seconds));
}

bool ZeAudioFile::seekFrame(int64_t frame)
{
    if (!m_openForRead || frame < 0)
        return false;
    const int64_t b = frameSize();
    if (b <= 0 || frame > (std::numeric_limits<int64_t>::max() - m_dataOffset) / b)
        return false;
    const int64_t byte = b * frame + m_dataOffset;
    if (!m_openForWrite && byte == m_position && QFile::pos() == byte)
        return true;
    const bool ok = seekBytes(byte);
    if (ok)
        m_position = byte;
    return ok;
}

bool ZeAudioFile::readFrames(float **channels, int64_t start, int64_t count, ZeProgressHandler *handler)
{
    if (!m_openForRead || count < 0 || !seekFrame(start))
        return false;
    if (m_channels > MaxChannels || m_channels < 1)
        return false;
    const int64_t b = frameSize();
    if (b <= 0)
        return false;
    const int row = readRow(m_bits, m_isFloat);
    const int64_t chunkFrames = m_ioBufferSize / b;
    char *buffer = reinterpret_cast<char *>(m_ioBuffer.get());
    // Bytes behind the last frame belong to other chunks (tags, padding):
    // they read as silence, never as samples.
    int64_t readable = std::clamp<int64_t>(frameCount() - start, 0, count);
    int64_t delivered = 0;
    bool cancelled = false;
    while (count > 0 && !cancelled) {
        const int64_t n = std::min(count, chunkFrames);
        const int64_t wanted = std::min(n, readable);
        readable -= wanted;
        int64_t got = wanted > 0 ? QIODevice::read(buffer, wanted * b) : 0;
        if (got < 0)
            got = 0;
        m_position += got;
        const int64_t m = got / b;
        if (m < n) {
            for (int i = 0; i < m_channels; ++i)
                std::fill(channels[i] + delivered + m, channels[i] + delivered + n, 0.0f);
        }
        if (row >= 0 && m > 0)
            sampleReadConverters[row][swapsBytes() ? 1 : 0](channels, m_ioBuffer.get(), m, m_channels, delivered);
        delivered += n;
        count -= n;
        if (handler) {
            const int64_t total = QFile::size();
            cancelled = reportProgress(handler, total > 0 ? double(QFile::pos()) / double(total) : 1.0, QString());
        }
    }
    if (handler && !cancelled)
        reportProgress(handler, 1.0, QString());
    return true;
}

bool ZeAudioFile::readSeconds(float **channels, double start, double length, ZeProgressHandler *handler)
{
    return readFrames(channels, framesFor(start), framesFor(length), handler);
}

bool ZeAudioFile::writeFrames(float **channels, int64_t start, int64_t count)
{
    if (!m_openForRead || !m_openForWrite || count < 0 || start < 0)
        return false;
    if (m_channels > MaxChannels || m_channels < 1)
        return false;
    const int64_t b = frameSize();
    if (b <= 0 || start > maxDataBytes() / b || count > maxDataBytes() / b - start)
        return false;
    // Limit in place; NaN becomes silence before it meets an integer.
    for (int i = 0; i < m_channels; ++i) {
        float *s = channels[i];
        for (int64_t j = 0; j < count; ++j) {
            const float v = s[j];
            if (v > 1.0f)
                s[j] = 1.0f;
            else if (v < -1.0f)
                s[j] = -1.0f;
            else if (v != v)
                s[j] = 0.0f;
        }
    }
    if (!seekFrame(start))
        return false;
    int row;
    switch (m_bits) {
    case 8: row = ZeSamplePcm8; break;
    case 16: row = ZeSamplePcm16; break;
    case 24: row = ZeSamplePcm24; break;
    case 32: row = ZeSampleFloat32; break;
    default: return false;
    }
    const ZeSampleWriteConverter convert = sampleWriteConverters[row][swapsBytes() ? 1 : 0];
    const int64_t chunkFrames = m_ioBufferSize / b;
    int64_t done = 0;
    while (done < count) {
        const int64_t n = std::min(chunkFrames, count - done);
        convert(m_ioBuffer.get(), channels, n, m_channels, done);
        if (!writeAll(reinterpret_cast<const char *>(m_ioBuffer.get()), n * b))
            return false;
        done += n;
    }
    if (m_bits == 32)
        m_isFloat = true;
    if (start + count > frameCount())
        setFrameCount(start + count);
    return true;
}

bool ZeAudioFile::writeSeconds(float **channels, double start, double length)
{
    return writeFrames(channels, framesFor(start), framesFor(length));
}

bool ZeAudioFile::insertFile(ZeAudioFile *source, double sourceStart, double targetTime, double duration)
{
    if (!source || source == this || !(duration > 0.0) || !(sourceStart >= 0.0) || !(targetTime >= 0.0))
        return false;
    if (!std::isfinite(duration) || !std::isfinite(sourceStart) || !std::isfinite(targetTime))
        return false;
    const bool sourceWasOpen = source->isOpenForRead();
    auto fail = [&]() {
        if (!sourceWasOpen)
            source->close();
        return false;
    };
    if (!source->openRead() || !source->hasValidHeader())
        return fail();
    if (!openWrite())
        return fail();
    ZeProgressHandler *handler = applicationProgressHandler();
    resetCancelled(handler);

    if (frameCount() == 0) {
        setChannelCount(source->channelCount());
        setSampleRate(source->sampleRate());
        setBitsPerSample(source->bitsPerSample());
        setFloat(source->bitsPerSample() == 32);
    }
    if (source->channelCount() != channelCount() || source->sampleRate() != sampleRate())
        return fail();
    // The header comes first, so the first sample lands after it.
    if (!writeHeader())
        return fail();

    const QString text = tr("Adding Audio File...");
    const double total = source->duration() + targetTime;
    auto fraction = [total](double at) { return total > 0.0 ? at / total : 1.0; };
    ChannelBuffers buffers(m_channels, kPassFrames);

    // Silence from the current end up to the target.
    const double gapSeconds = targetTime - std::min(m_length, targetTime);
    if (gapSeconds > 600.0)
        return fail();
    const int64_t targetFrame = framesFor(targetTime);
    int64_t t = std::min(frameCount(), targetFrame);
    while (t < targetFrame) {
        const int64_t step = std::min(kPassFrames, targetFrame - t);
        if (!writeFrames(buffers.ptrs, t, step))
            return fail();
        t += step;
        if (reportProgress(handler, fraction(double(t) / m_sampleRate), text)) {
            writeHeader();
            return fail();
        }
    }

    // The range itself; what the source lacks is written as silence.
    const int64_t from = source->framesFor(sourceStart);
    const int64_t frames = framesFor(duration);
    const int64_t available = std::max<int64_t>(0, source->frameCount() - from);
    int64_t done = 0;
    while (done < frames) {
        const int64_t step = std::min(kPassFrames, frames - done);
        const int64_t present = std::clamp<int64_t>(available - done, 0, step);
        buffers.clear();
        if (present > 0 && !source->readFrames(buffers.ptrs, from + done, present, nullptr))
            return fail();
        if (!writeFrames(buffers.ptrs, targetFrame + done, step))
            return fail();
        done += step;
        if (reportProgress(handler, fraction(sourceStart + double(done) / m_sampleRate), text)) {
            writeHeader();
            return fail();
        }
    }
    if (!writeHeader() || !QFile::flush())
        return fail();
    if (!sourceWasOpen)
        source->close();
    return true;
}

bool ZeAudioFile::normalizeTo(const QString &path, float *peakOut)
{
    if (path.isEmpty())
        return false;
    const QFileInfo target(path);
    const QFileInfo own(fileName());
    if (target.absoluteFilePath() == own.absoluteFilePath()
        || (target.exists() && target.canonicalFilePath() == own.canonicalFilePath()))
        return false;
    // The copy is moved over the target at the end: a link or anything but
    // a regular file there is left as it is.
    QString refused;
    if (!checkWriteTarget(path, ZeLinks::Refuse, nullptr, &refused)) {
        setErrorString(refused);
        return false;
    }
    if (!openRead())
        return false;
    if (!hasValidHeader()) {
        close();
        return false;
    }

    // The copy grows beside the target and replaces it only when complete.
    QString temp;
    for (int i = 0; i < 100 && temp.isEmpty(); ++i) {
        const QString candidate = path + QStringLiteral(".part%1").arg(i);
        if (!isNameTaken(candidate))
            temp = candidate;
    }
    if (temp.isEmpty()) {
        close();
        return false;
    }
    ZeAudioFile *copy = new ZeWaveFile(temp, nullptr);
    copy->setSampleRate(sampleRate());
    copy->setBitsPerSample(bitsPerSample());
    copy->setChannelCount(channelCount());
    if (!copy->createAt(temp, true, true)) {
        const QString why = copy->errorString();
        copy->release();
        close();
        setErrorString(tr("%1 cannot be written: %2").arg(temp, why));
        return false;
    }
    auto fail = [&]() {
        close();
        copy->abandonNewFile();
        copy->release();
        return false;
    };

    const int64_t frames = frameCount();
    ChannelBuffers buffers(m_channels, kPassFrames);
    float peak = 0.0f;
    for (int64_t at = 0; at < frames; at += kPassFrames) {
        const int64_t n = std::min(kPassFrames, frames - at);
        if (!readFrames(buffers.ptrs, at, n, nullptr))
            return fail();
        for (int i = 0; i < m_channels; ++i)
            for (int64_t j = 0; j < n; ++j)
                peak = std::max(peak, std::fabs(buffers.ptrs[i][j]));
    }
    if (peakOut)
        *peakOut = peak;
    // All silence: copied as it is.
    const float scale = peak > 0.0f ? 1.0f / peak : 1.0f;
    for (int64_t at = 0; at < frames; at += kPassFrames) {
        const int64_t n = std::min(kPassFrames, frames - at);
        if (!readFrames(buffers.ptrs, at, n, nullptr))
            return fail();
        for (int i = 0; i < m_channels; ++i)
            for (int64_t j = 0; j < n; ++j)
                buffers.ptrs[i][j] *= scale;
        if (!copy->writeFrames(buffers.ptrs, at, n))
            return fail();
    }
    close();
    copy->setFrameCount(frames);
    if (!copy->finishAndClose()) {
        const QString why = copy->errorString();
        copy->QFile::remove();
        copy->release();
        setErrorString(tr("%1 cannot be written: %2").arg(temp, why));
        return false;
    }
    copy->release();
    if (std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()) != 0) {
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        QFile::remove(temp);
        setErrorString(tr("%1 cannot be written: %2").arg(path, why));
        return false;
    }
    return true;
}

ZeAudioFile *createAudioFile(const QString &path, ZeObject *owner)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("wav"))
        return new ZeWaveFile(path, owner);
    if (suffix == QLatin1String("aif"))
        return new ZeAIFFFile(path, owner);
    return nullptr;
}

QString makeUniqueFileName(const QString &path, const QString &suffix, bool addTimeStamp)
{
    QString base = stripTimeStamp(trimPathSegments(sanitizeFileName(path)));
    if (addTimeStamp)
        base += QLatin1Char('_') + QDateTime::currentDateTime().toString(QStringLiteral("yyMMdd_hhmmss"));
    for (int i = 0; i < 100; ++i) {
        QString candidate = base;
        if (i >= 1)
            candidate += QLatin1Char('_') + QString::number(i + 2);
        candidate += suffix;
        if (!isNameTaken(candidate))
            return candidate;
    }
    return QString();
}

namespace {

bool twoDigits(const QString &s, int at, int low, int high)
{
    const QChar a = s.at(at), b = s.at(at + 1);
    if (!a.isDigit() || !b.isDigit() || a.unicode() > '9' || b.unicode() > '9')
        return false;
    const int v = (a.unicode() - '0') * 10 + (b.unicode() - '0');
    return v >= low && v <= high;
}

// "_yyMMdd_hhmmss" at the end of the text.
bool endsWithStamp(const QString &s)
{
    if (s.size() <= 14)
        return false;
    const int at = s.size() - 14;
    return s.at(at) == QLatin1Char('_') && s.at(at + 7) == QLatin1Char('_') && twoDigits(s, at + 1, 6, 99)
           && twoDigits(s, at + 3, 1, 12) && twoDigits(s, at + 5, 1, 31) && twoDigits(s, at + 8, 0, 24)
           && twoDigits(s, at + 10, 0, 59) && twoDigits(s, at + 12, 0, 59);
}

} // namespace

QString stripTimeStamp(const QString &name)
{
    // Only the last segment is a name; the folders in front stay as they are.
    const int slash = name.lastIndexOf(QLatin1Char('/'));
    const QString folder = name.left(slash + 1);
    QString result = name.mid(slash + 1);
    const QString suffix = QFileInfo(result).suffix();
    if (!suffix.isEmpty())
        result.remove(QLatin1Char('.') + suffix, Qt::CaseSensitive);
    while (endsWithStamp(result))
        result.chop(14);
    return folder + result;
}
