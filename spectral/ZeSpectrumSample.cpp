#include "spectral/ZeSpectrumSample.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "audio/ZeAudioSys.h"
#include "audio/files/ZeAudioFile.h"
#include "audio/files/ZeAudioFileReader.h"
#include "core/ZeObjectWatcher.h"
#include "core/ZeUtilities.h"
#include "core/platform/ZeDialogs.h"
#include "spectral/ZeSpectrumAnalyse.h"

namespace {

const char *const kWatchName = "ZeSpectrumSample";
constexpr int kOversampling = 8;

// Steps the dialog after a unit of work, lets pending events run and
// answers whether the user asked to stop.
bool step(ZeProgressDialog &dialog, int value)
{
    dialog.setValue(value);
    QCoreApplication::processEvents();
    return dialog.wasCanceled();
}

struct AudioFileHolder
{
    explicit AudioFileHolder(ZeAudioFile *f) : file(f) {}
    ~AudioFileHolder()
    {
        if (file) {
            file->close();
            file->release();
        }
    }
    ZeAudioFile *file;
};

bool isWavePath(const QString &path)
{
    return path.endsWith(QStringLiteral(".wav"), Qt::CaseInsensitive);
}

// How an import lays out its frames: each one period of the base
// frequency, resampled to N samples.
struct ImportPlan
{
    int channels = 0;
    int N = 0;
    double R = 0.0;         // analysis rate
    double frameTime = 0.0; // one period of the base
    int frameCount = 0;
};

// The plan for importing the open file at this base with n partials;
// false when the import refuses the file or the figures.
bool planImport(ZeAudioFile *file, double base, int n, ImportPlan &plan)
{
    if (!(n >= ZeSpectrumSample::MinImportPartials && n <= ZeSpectrumSample::MaxPartials))
        return false;
    const double r = file->sampleRate();
    const int channels = file->channelCount();
    if (channels < 1 || channels > ZeSpectrumSample::MaxChannels || !(r > 0.0) || !std::isfinite(r))
        return false;
    if (!(base >= 20.0) || !(base <= r / 4.0))
        return false;

    const int N = ZeSpectrumSample::importFrameSize(r, base);
    const double R = double(N) * base;
    const double frameTime = double(N) / R;
    const double duration = file->duration();
    // Whole periods after the first one; a file shorter than two periods
    // gives no frame and is refused.
    const double periods = std::isfinite(duration) ? duration / frameTime - 1.0 : 0.0;
    if (!(periods >= 1.0 - 1e-9))
        return false;
    const double framesD = std::floor(periods + 1e-9);
    const int64_t bytes = int64_t(framesD) * channels * n * int64_t(sizeof(ZeSpectrum::Partial));
    if (framesD > double(INT32_MAX) || bytes > ZeSpectrumSample::MaxImportBytes)
        return false;
    plan.channels = channels;
    plan.N = N;
    plan.R = R;
    plan.frameTime = frameTime;
    plan.frameCount = int(framesD);
    return true;
}

// The analysis of a wave file into fresh frames; nothing of the sample
// changes here, so a failure leaves it as it was.
bool analyseFile(const QString &path, double base, int n, ZeSpectrumFrames &out, ZeSpectrumSampleHeader &header)
{
    if (!(n >= ZeSpectrumSample::MinImportPartials && n <= ZeSpectrumSample::MaxPartials))
        return false;
    AudioFileHolder holder(createAudioFile(path, nullptr));
    ZeAudioFile *file = holder.file;
    if (!file || !file->openRead() || !file->hasValidHeader())
        return false;
    ImportPlan plan;
    if (!planImport(file, base, n, plan))
        return false;
    const int channels = plan.channels;
    const int N = plan.N;
    const double R = plan.R;
    const double frameTime = plan.frameTime;
    const int frameCount = plan.frameCount;

    ZeSpectrumFrames frames;
    if (!frames.allocate(channels, frameCount))
        return false;
    frames.duration = double(frameCount) * frameTime;

    std::vector<std::vector<float>> buffers(size_t(channels), std::vector<float>(size_t(N), 0.0f));
    std::vector<float *> pointers(static_cast<size_t>(channels), nullptr);
    std::vector<std::unique_ptr<ZeSpectrumAnalyse>> analysers;
    for (int c = 0; c < channels; ++c) {
        pointers[size_t(c)] = buffers[size_t(c)].data();
        analysers.push_back(std::make_unique<ZeSpectrumAnalyse>());
        analysers.back()->init(N, kOversampling, R);
    }
    ZeAudioFileReader reader;
    reader.prepare(channels);

    const int range = int(std::min(frames.duration * 1000.0, double(INT32_MAX)));
    std::unique_ptr<ZeProgressDialog> dialog =
        openProgressDialog(QCoreApplication::translate("ZeSpectrumSample", "Reading..."),
                           QCoreApplication::translate("ZeSpectrumSample", "Abort"), 0, range);

    // Counted by frame, not by adding up times: rounding cannot end the
    // loop early.
    for (int f = 0; f < frameCount; ++f) {
        const double t = double(f) * frameTime;
        const int64_t start = int64_t(t * R + 0.4999999);
        if (!reader.readFrames(file, R, pointers.data(), start, N))
            return false;
        for (int c = 0; c < channels; ++c) {
            ZeSpectrum *frame = frames.frame(c, f);
            frame->adopt(ZeSpectrum::allocatePartials(n), n, frameTime);
            frame->setBaseFrequency(base);
            analysers[size_t(c)]->analyse(N, N, kOversampling, float(R), pointers[size_t(c)], frame);
        }
        if (step(*dialog, int(std::min(double(f + 1) * frameTime * 1000.0, double(range)))))
            return false;
    }

    ZeSpectrumSampleHeader h = header;
    h.setBaseFrequency(base);
    h.setChannelCount(channels);
    h.setPartialCount(n);
    h.setFrameCount(frameCount);
    h.setFrameTime(frameTime);
    header = h;
    out.swap(frames);
    return true;
}

// Scales the frames so that the loudest one's amplitudes add up to 1.
// Only the measuring pass can be cancelled: a cancel while scaling would
// leave frames half done.
// The sample whose frames these are may be deleted while events run
// (the pool goes at shut-down whatever the use count): then the work stops
// without touching them again.
bool normalizeFrames(ZeSpectrumFrames &frames, const QPointer<ZeSpectrumSample> &owner)
{
    const int frameCount = frames.frameCount;
    const int channels = frames.channelCount;
    const ZeSpectrum *first = frames.frame(0, 0);
    if (channels < 1 || frameCount < 1 || !first)
        return false;
    const int n = first->count();
    std::unique_ptr<ZeProgressDialog> dialog =
        openProgressDialog(QCoreApplication::translate("ZeSpectrumSample", "Normalizing..."),
                           QCoreApplication::translate("ZeSpectrumSample", "Abort"), 0, frameCount);

    double peak = 0.0;
    for (int f = 0; f < frameCount; ++f) {
        if (step(*dialog, f / 2) || !owner)
            return false;
        for (int c = 0; c < channels; ++c) {
            const ZeSpectrum *s = frames.frame(c, f);
            const ZeSpectrum::Partial *p = s ? s->partials() : nullptr;
            if (!p)
                continue;
            const int count = std::min(s->count(), n);
            double sum = 0.0;
            for (int i = 0; i < count; ++i)
                sum += std::fabs(double(p[i].amplitude));
            peak = std::max(peak, sum);
        }
    }
    if (peak != 1.0 && peak != 0.0 && std::isfinite(peak)) {
        const double factor = 1.0 / peak;
        for (int f = 0; f < frameCount; ++f) {
            for (int c = 0; c < channels; ++c) {
                ZeSpectrum *s = frames.frame(c, f);
                ZeSpectrum::Partial *p = s ? s->partials() : nullptr;
                if (!p)
                    continue;
                const int count = std::min(s->count(), n);
                for (int i = 0; i < count; ++i)
                    p[i].amplitude = float(double(p[i].amplitude) * factor);
            }
            dialog->setValue(frameCount / 2 + f / 2);
            QCoreApplication::processEvents();
            if (!owner)
                return false;
        }
        dialog->setValue(frameCount);
    }
    return true;
}

} // namespace

ZeSpectrumSample::ZeSpectrumSample()
{
    ZeObjectWatcher::instance()->watch(this, kWatchName);
}

ZeSpectrumSample::~ZeSpectrumSample()
{
    emit aboutToBeDeleted(this);
    clear();
    ZeObjectWatcher::instance()->unwatch(this, kWatchName);
}

int ZeSpectrumSample::partialCount() const
{
    const ZeSpectrum *first = frame(0, 0);
    return first ? first->count() : 0;
}

bool ZeSpectrumSample::create(int channels, int frames, int partials, double frameTime, double baseFrequency)
{
    if (channels < 1 || channels > MaxChannels || frames < 0 || partials < 1 || partials > MaxPartials
        || !std::isfinite(baseFrequency) || (frames > 0 && !(frameTime > 0.0 && std::isfinite(frameTime))))
        return false;
    ZeSpectrumFrames fresh;
    if (!fresh.allocate(channels, frames))
        return false;
    for (int c = 0; c < channels; ++c) {
        for (int f = 0; f < frames; ++f) {
            ZeSpectrum *s = fresh.frame(c, f);
            s->adopt(ZeSpectrum::allocatePartials(partials), partials, frameTime);
            s->setBaseFrequency(baseFrequency);
        }
    }
    fresh.duration = double(frames) * frameTime;
    m_frames.swap(fresh);
    m_header.setChannelCount(channels);
    m_header.setPartialCount(partials);
    m_header.setFrameCount(frames);
    m_header.setFrameTime(frameTime);
    m_header.setBaseFrequency(baseFrequency);
    return true;
}

void ZeSpectrumSample::clear()
{
    m_frames.clear();
}

void ZeSpectrumSample::release()
{
    if (--m_useCount <= 0)
        delete this;
}

int ZeSpectrumSample::importFrameSize(double sampleRate, double baseFrequency)
{
    const double ratio = baseFrequency > 0.0 ? sampleRate / baseFrequency : 0.0;
    int N = 64;
    while (N < 4096 && ratio > N)
        N *= 2;
    return N;
}

qint64 ZeSpectrumSample::importedFileSize(const QString &path, double baseFrequency, int partialCount)
{
    AudioFileHolder holder(createAudioFile(path, nullptr));
    ZeAudioFile *file = holder.file;
    ImportPlan plan;
    if (!file || !file->openRead() || !file->hasValidHeader() || !planImport(file, baseFrequency, partialCount, plan))
        return -1;
    return qint64(ZeSpectrumSampleHeader::Size)
           + qint64(plan.frameCount) * plan.channels * partialCount * qint64(sizeof(ZeSpectrum::Partial));
}

bool ZeSpectrumSample::load(const QString &path, qint64 maxBytes)
{
    // Never a FIFO (its open would wait for a writer) nor a device.
    QFile file(path);
    if (openRegularFile(file) != ZeFileOpen::Opened)
        return false;
    if (maxBytes >= 0 && file.size() > maxBytes)
        return false;
    ZeSpectrumSampleHeader header = m_header;
    ZeSpectrumFrames frames;
    if (!ZeSpectrumSampleFile::read(file, header, frames))
        return false;
    m_name = path;
    m_header = header;
    m_frames.swap(frames);
    return true;
}

bool ZeSpectrumSample::importAudio(const QString &path, double baseFrequency, int partialCount)
{
    const QPointer<ZeSpectrumSample> self(this);
    ZeSpectrumFrames frames;
    ZeSpectrumSampleHeader header = m_header;
    if (!analyseFile(path, baseFrequency, partialCount, frames, header) || !self)
        return false;
    // Normalised before the frames are handed over, so nothing scales
    // frames a player may already read.
    const bool normalized = normalizeFrames(frames, self);
    if (!self)
        return false;
    if (normalized)
        header.setPeak(1.0);
    {
        ZeAudioChange suspend;
        m_frames.swap(frames);
        m_header = header;
    }
    m_name = path;
    return true;
}

bool ZeSpectrumSample::normalize()
{
    const QPointer<ZeSpectrumSample> self(this);
    if (!normalizeFrames(m_frames, self))
        return false;
    m_header.setPeak(1.0);
    return true;
}

bool ZeSpectrumSample::save(const QString &givenPath)
{
    m_saveError.clear();
    QString path = givenPath;
    if (path.isEmpty())
        path = chooseSaveFile(nullptr, tr("Save Spectrum Sample"), QString(), QStringLiteral("*.sssamp"));
    if (path.isEmpty())
        return false;
    const int frames = frameCount();
    const int channels = channelCount();
    if (channels < 1 || frames < 1 || !frame(0, 0))
        return false;
    const int P = partialCount();
    if (P < 1 || P > MaxPartials)
        return false;

    // The peak goes into the header, which is written once, before the
    // body: a second header write could fail after the body was fine.
    double peak = 0.0;
    for (int f = 0; f < frames; ++f) {
        for (int c = 0; c < channels; ++c) {
            const ZeSpectrum *s = frame(c, f);
            const ZeSpectrum::Partial *p = s ? s->partials() : nullptr;
            const int count = p ? std::min(s->count(), P) : 0;
            for (int i = 0; i < count; ++i)
                peak = std::max(peak, double(std::fabs(p[i].amplitude)));
        }
    }
    ZeSpectrumSampleHeader header = m_header;
    header.setChannelCount(channels);
    header.setPartialCount(P);
    header.setFrameCount(frames);
    header.setBaseFrequency(baseFrequency());
    header.setPeak(peak);

    // Written beside the target and moved over it only when complete, so a
    // failed or cancelled save never damages a file the user has. A sample
    // file is often a cache at a path chosen for the user: a link there is
    // left alone, never followed to whatever it points at.
    const QPointer<ZeSpectrumSample> self(this);
    QSaveFile file;
    if (!openSaveFile(file, path, ZeLinks::Refuse, &m_saveError))
        return false;
    if (file.write(header.data(), ZeSpectrumSampleHeader::Size) != ZeSpectrumSampleHeader::Size) {
        abandonSave(file, &m_saveError);
        return false;
    }
    std::unique_ptr<ZeProgressDialog> dialog = openProgressDialog(tr("Exporting..."), tr("Abort"), 0, frames);
    const size_t partialBytes = size_t(P) * sizeof(ZeSpectrum::Partial);
    std::vector<char> record(size_t(channels) * partialBytes);
    for (int f = 0; f < frames; ++f) {
        if (step(*dialog, f) || !self) {
            file.cancelWriting();
            return false;
        }
        std::fill(record.begin(), record.end(), 0);
        for (int c = 0; c < channels; ++c) {
            const ZeSpectrum *s = frame(c, f);
            const ZeSpectrum::Partial *p = s ? s->partials() : nullptr;
            const int count = p ? std::min(s->count(), P) : 0;
            if (count > 0)
                ZeSpectrumSampleFile::encodePartials(p, count, record.data() + size_t(c) * partialBytes);
        }
        if (file.write(record.data(), qint64(record.size())) != qint64(record.size())) {
            abandonSave(file, &m_saveError);
            return false;
        }
    }
    dialog->setValue(frames);
    if (!commitWhole(file, self ? &m_saveError : nullptr))
        return false;
    m_header = header;
    return true;
}

bool ZeSpectrumSample::reanalyse(double baseFrequency, int partialCount)
{
    if (!isWavePath(m_name))
        return false;
    if (baseFrequency == m_header.baseFrequency() && partialCount == this->partialCount())
        return true;
    // The progress dialog lets events run: a holder could let go of this
    // sample meanwhile, so it is kept alive until the end.
    addRef();
    const QPointer<ZeSpectrumSample> self(this);
    ZeSpectrumFrames frames;
    ZeSpectrumSampleHeader header = m_header;
    bool ok = analyseFile(m_name, baseFrequency, partialCount, frames, header);
    if (ok && self) {
        const bool normalized = normalizeFrames(frames, self);
        if (normalized)
            header.setPeak(1.0);
    }
    if (!self)
        return false; // deleted by force meanwhile
    if (ok) {
        {
            ZeAudioChange suspend;
            m_frames.swap(frames);
            m_header = header;
        }
        emit framesReplaced(this);
    }
    release();
    return ok;
}
