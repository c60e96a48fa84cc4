/*
 * Hands out spectrum samples shared by path and counts their uses. getSample looks in the list
 * first and otherwise imports or loads the file, adding the result only once that has succeeded. A
 * use goes back through releaseSample, or through giveBack when the pool may be gone, and the last
 * use takes the entry out of the list. The list holds guarded pointers, so lookups skip entries
 * whose sample was deleted elsewhere.
 */
#include "spectral/ZeSpectrumSamplePool.h"

#include <QFileInfo>

#include "audio/ZeAudioSys.h"
#include "core/ZeSettings.h"
#include "core/platform/ZeDialogs.h"
#include "spectral/ZeSpectrumSample.h"

namespace {
ZeSpectrumSamplePool *g_pool = nullptr;
const char *const kPathKey = "samples/path";
} // namespace

ZeSpectrumSamplePool::ZeSpectrumSamplePool()
{
    ZeSettings settings;
    m_samplesPath = settings.value(QLatin1String(kPathKey)).toString();
    g_pool = this;
}

ZeSpectrumSamplePool::~ZeSpectrumSamplePool()
{
    // A pool made later has taken over the pointer, and its registration must survive the end of
    // this one.
    if (g_pool == this)
        g_pool = nullptr;
    // Holders should be gone; any that are not may still be read by the
    // audio thread, so it is kept out while the samples go.
    ZeAudioSys *sys = ZeAudioSys::instance();
    if (sys)
        sys->beginChange();
    // The list is emptied before the deletes, so a lookup made while one runs cannot find a sample
    // that is going.
    const QList<QPointer<ZeSpectrumSample>> list = m_samples;
    m_samples.clear();
    for (const QPointer<ZeSpectrumSample> &sample : list)
        delete sample.data();
    if (sys)
        sys->endChange();
    saveSettings();
}

void ZeSpectrumSamplePool::saveSettings()
{
    if (m_samplesPath.isEmpty())
        return;
    ZeSettings settings;
    settings.setValue(QLatin1String(kPathKey), m_samplesPath);
    settings.save();
}

ZeSpectrumSamplePool *ZeSpectrumSamplePool::instance()
{
    return g_pool;
}

QList<ZeSpectrumSample *> ZeSpectrumSamplePool::samples() const
{
    QList<ZeSpectrumSample *> live;
    for (const QPointer<ZeSpectrumSample> &s : m_samples)
        if (s)
            live.append(s.data());
    return live;
}

ZeSpectrumSample *ZeSpectrumSamplePool::getSample(const QString &path, double baseFrequency, int partialCount,
                                                  double, qint64 maxFileBytes)
{
    for (const QPointer<ZeSpectrumSample> &s : m_samples) {
        // The match is on the exact path string; a hit ignores the requested base frequency and
        // partial count.
        if (s && s->name() == path) {
            s->addRef();
            return s.data();
        }
    }
    // A request that arrives while the same path is being read (the
    // progress dialog lets events run) gets nothing rather than a second
    // analysis.
    if (m_busy.contains(path))
        return nullptr;

    QPointer<ZeSpectrumSamplePool> self(this);
    auto *sample = new ZeSpectrumSample;
    m_busy.append(path);
    const bool ok = path.endsWith(QStringLiteral(".wav"), Qt::CaseInsensitive)
                        ? sample->importAudio(path, baseFrequency, partialCount)
                        : sample->load(path, maxFileBytes);
    // The new sample is not in m_samples yet, so the destructor did not free it, and m_busy may no
    // longer be touched.
    if (!self) {
        // The pool went away while the dialog ran events.
        delete sample;
        return nullptr;
    }
    m_busy.removeOne(path);
    if (!ok) {
        delete sample;
        return nullptr;
    }
    m_samples.removeAll(QPointer<ZeSpectrumSample>());
    m_samples.append(sample);
    return sample;
}

void ZeSpectrumSamplePool::releaseSample(ZeSpectrumSample *sample)
{
    if (!sample)
        return;
    // On the last use the entry goes before release(), so the pool cannot hand the sample out
    // again. Walking backwards keeps the indices still to visit valid.
    if (sample->useCount() == 1) {
        for (int i = m_samples.size() - 1; i >= 0; --i)
            if (!m_samples.at(i) || m_samples.at(i).data() == sample)
                m_samples.removeAt(i);
    }
    sample->release();
}

ZeSpectrumSample *ZeSpectrumSamplePool::selectSample(double baseFrequency, int partialCount)
{
    const QString filter = QStringLiteral("*.") + QStringLiteral("sssamp") + QStringLiteral(" *.pvx")
                           + QStringLiteral(" *.wav");
    const QString file = chooseOpenFile(nullptr, tr("Select Spectrum File"), m_samplesPath, filter);
    if (file.isEmpty())
        return nullptr;
    // Remembered even when the file then fails to read; a cancelled dialog leaves the old folder.
    m_samplesPath = QFileInfo(file).absolutePath();
    return getSample(file, baseFrequency, partialCount);
}

void ZeSpectrumSamplePool::giveBack(ZeSpectrumSample *sample)
{
    if (!sample)
        return;
    if (ZeSpectrumSamplePool *pool = instance())
        pool->releaseSample(sample);
    else
        sample->release();
}
