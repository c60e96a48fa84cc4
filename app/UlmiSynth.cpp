#include "app/UlmiSynth.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cmath>

#include "app/UlmiSynthPreset.h"
#include "app/UlmiSynthPresets.h"
#include "audio/ZeAudioSys.h"
#include "core/ZeBadFile.h"
#include "core/ZeSaveReport.h"
#include "core/ZeUtilities.h"
#include "core/platform/ZeWarning.h"
#include "spectral/ZeSpectrum.h"
#include "spectral/ZeSpectrumPlayer.h"
#include "spectral/ZeSpectrumSample.h"
#include "spectral/ZeSpectrumSamplePool.h"

// Q_INIT_RESOURCE must be used outside any namespace.
static void registerSynthResources()
{
    Q_INIT_RESOURCE(ulmi_synth);
}

namespace {
constexpr double kMinTarget = 600.0;
constexpr double kMaxTarget = 12500.0;
constexpr int kMaxBins = 16384;
constexpr int kSamplePartials = 64;
constexpr double kAnalysisBase = 220.0;
constexpr double kCacheBase = 110.0;
constexpr double kThreshold = 0.0013333333333333333;
const char *const kCacheSuffix = "sssamp";

// The process lock as a scope.
class ProcessLock
{
public:
    explicit ProcessLock(ZeAudioProcess *p) : m_p(p) { m_p->lock(); }
    ~ProcessLock() { m_p->unlock(); }
    ProcessLock(const ProcessLock &) = delete;
    ProcessLock &operator=(const ProcessLock &) = delete;

private:
    ZeAudioProcess *m_p;
};

void resetFrame(ZeSpectrum *frame, double binWidth)
{
    ZeSpectrum::Partial *p = frame->partials();
    const int n = frame->count();
    for (int j = 0; j < n; ++j)
        p[j] = {0.0f, float(j * binWidth)};
}
} // namespace

QString UlmiSynth::defaultTonesFolder()
{
    return applicationDir() + QStringLiteral("/sound/tones");
}

QString UlmiSynth::defaultUserDocument()
{
    return documentsDir() + QStringLiteral("/UlmiSynth/UlmiSynthPresets.xml");
}

UlmiSynth::UlmiSynth(const QString &tonesFolder, const QString &userDocument)
    : ZeAudioValueContainer(nullptr, nullptr),
      m_tonesFolder(tonesFolder.isEmpty() ? defaultTonesFolder() : tonesFolder),
      m_userDocument(userDocument.isEmpty() ? defaultUserDocument() : userDocument)
{
    static bool resourcesRegistered = false;
    if (!resourcesRegistered) {
        resourcesRegistered = true;
        registerSynthResources();
    }
    setTypeName(QStringLiteral("UlmiSynth"));
    setProcessName(QStringLiteral("Ulmi Synth"));
    setInstanceId(InstanceId);
    setProducesSpectrum(true);
    setBusType(2, 0);

    m_presets = new UlmiSynthPresets;
    m_binWidth = sampleRate() / (2.0 * m_binCount);
    for (int i = 0; i < VoiceCount; ++i)
        m_voices[size_t(i)] = std::make_unique<UlmiSynthVoice>(m_binCount, 4000.0, sampleRate(), 1u + 7919u * uint32_t(i));
    for (auto &s : m_spectra)
        s = std::make_unique<ZeSpectrum>(m_binCount, 1.0, 0.0);

    m_start = addValue(QStringLiteral("Start"), StartId, 0.0);
    m_volume = addValue(QStringLiteral("Volume"), VolumeId, 0.5);
    m_frequency = addValue(QStringLiteral("Frequency"), FrequencyId, 10000.0);
    m_speed = addValue(QStringLiteral("Speed"), SpeedId, 0.5);
    m_transpose = addValue(QStringLiteral("Transpose"), TransposeId, 0.5);
    m_modAmount = addValue(QStringLiteral("ModAmount"), ModAmountId, 0.75);
    m_modSpeed = addValue(QStringLiteral("ModSpeed"), ModSpeedId, 0.25);
    m_boost = addValue(QStringLiteral("Boost"), BoostId, 0.0);
    m_boost->setDefaultValue(0.0);
    m_sample = addValue(QStringLiteral("Sample"), SampleId, 0.0);
    m_sample->setText(QStringLiteral("Synth"));

    for (int i = 0; i < VoiceCount; ++i) {
        UlmiSynthVoice *v = m_voices[size_t(i)].get();
        v->volume = 0.5;
        v->speed = 0.5;
        v->modulationAmount = 0.5;
        v->modulationSpeed = 0.0625 * (i + 1);
    }
    setBinCount(64);
    loadPresets();
}

UlmiSynth::~UlmiSynth()
{
    prepareDestroy();
    for (auto &v : m_voices)
        v.reset();
    for (auto &s : m_spectra)
        s.reset();
    savePresets();
    giveBack(m_currentSample.data());
    m_currentSample.clear();
    m_presets->deleteChildren(QString());
    m_presets->release();
    m_presets = nullptr;
}

void UlmiSynth::setBinCount(int bins)
{
    bins = std::clamp(bins, 1, kMaxBins);
    // Consumers read the frames after this process's cycle: frames that
    // change size are swapped with the whole audio thread held off.
    ZeAudioSys *sys = m_spectra[0] && m_spectra[0]->count() != bins ? ZeAudioSys::instance() : nullptr;
    if (sys)
        sys->beginChange();
    setBinCountLocked(bins);
    if (sys)
        sys->endChange();
}

void UlmiSynth::setBinCountLocked(int bins)
{
    // Frames of another size get arrays made beside their old ones, which a
    // cycle the lock gave up on may still be writing.
    std::array<ZeSpectrum, std::tuple_size<decltype(m_spectra)>::value> spares;
    for (size_t i = 0; i < spares.size(); ++i)
        if (m_spectra[i]->count() != bins)
            spares[i].resize(bins);
    {
        ProcessLock hold(this);
        m_binCount = bins;
        const double rate = sampleRate();
        m_binWidth = rate / (2.0 * bins);
        for (size_t i = 0; i < spares.size(); ++i) {
            ZeSpectrum *s = m_spectra[i].get();
            if (s->count() != bins)
                s->swapArray(spares[i]);
            s->setFrameTime(0.1);
            s->setBaseFrequency(m_binWidth);
            resetFrame(s, m_binWidth);
        }
        for (auto &v : m_voices)
            v->configure(bins, m_targetFrequency.load(), rate);
    }
    retire([old = std::move(spares)] {});
}

void UlmiSynth::sampleRateChanged()
{
    ZeAudioValueContainer::sampleRateChanged();
    if (m_spectra[0])
        setBinCount(m_binCount);
}

ZeSpectrum *UlmiSynth::outputSpectrum(int channel, int)
{
    if (channel < 0 || channel > 1)
        return nullptr;
    return m_spectra[size_t(channel)].get();
}

bool UlmiSynth::process()
{
    if (!beginCycle())
        return hasOutput();
    if (!(m_start->value() > 0.0))
        return endCycle(false);
    // A process has one or two channels; none would leave nothing to fill.
    const int channels = std::min(channelCount(), 2);
    if (channels < 1)
        return endCycle(false);
    for (int c = 0; c < channels; ++c)
        resetFrame(m_spectra[size_t(c)].get(), m_binWidth);

    const int frames = blockSize();
    const double rate = sampleRate();
    m_elapsed += frames;
    if (m_elapsed > m_interval || m_newChord.exchange(false)) {
        m_newChord.store(false);
        m_elapsed = 0;
        const double x = std::max(m_speed->value() * 10.0 * m_random.unit(), 5.0);
        m_interval = int(std::min(rate * x, 1.0e9));
        const double transpose = std::clamp(m_transpose->value(), 0.0, 1.0);
        const int note = 57 + int(std::trunc(24.0 * (transpose - 0.5))) + m_random.next() % 12;
        for (auto &v : m_voices)
            v->setNote(note);
    }
    for (int i = 0; i < VoiceCount; ++i)
        m_voices[size_t(i)]->render(m_spectra[size_t(i % channels)].get(), frames);
    return endCycle(true);
}

void UlmiSynth::valueChanged(QGuiValue *value)
{
    if (!value)
        return;
    const double v = value->value();
    UlmiSynthPreset *preset = m_currentPreset.data();
    switch (value->id()) {
    case StartId:
        if (v <= 0.0) {
            ProcessLock hold(this);
            for (auto &s : m_spectra)
                for (int j = 0; j < s->count(); ++j)
                    s->partials()[j].amplitude = 0.0f;
        }
        break;
    case VolumeId:
        if (preset)
            preset->volume = v;
        for (auto &voice : m_voices)
            voice->volume = v;
        break;
    case SpeedId:
        if (preset)
            preset->speed = v;
        for (auto &voice : m_voices)
            voice->speed = v;
        m_newChord.store(true);
        break;
    case FrequencyId: {
        const double target = std::clamp(v, kMinTarget, kMaxTarget);
        m_targetFrequency.store(target);
        ProcessLock hold(this);
        for (auto &voice : m_voices)
            voice->configure(m_binCount, target, sampleRate());
        m_newChord.store(true);
        break;
    }
    case TransposeId:
        if (preset)
            preset->transpose = v;
        m_newChord.store(true);
        break;
    case ModAmountId:
        if (preset)
            preset->modulationAmount = v;
        for (auto &voice : m_voices)
            voice->modulationAmount = v;
        break;
    case ModSpeedId: {
        if (preset)
            preset->modulationSpeed = v;
        const double each = std::max(v * 0.25, 0.0001);
        for (int k = 0; k < VoiceCount; ++k)
            m_voices[size_t(k)]->modulationSpeed = (k + 1) * each;
        break;
    }
    case BoostId:
        if (preset)
            preset->boost = v;
        for (auto &voice : m_voices)
            voice->boost = v;
        break;
    case SampleId: {
        // Our own report of the preset just applied is not a choice.
        if (m_settingSampleIndex)
            break;
        const QStringList items = value->menuItems();
        const double index = std::trunc(v);
        if (index >= 0.0 && index < items.size())
            selectPresetByName(items.at(int(index)));
        break;
    }
    default:
        break;
    }
}

// ------------------------------------------------------------------ samples

ZeSpectrumSample *UlmiSynth::acquire(const QString &path, double base, int partials, qint64 maxBytes)
{
    if (ZeSpectrumSamplePool *pool = ZeSpectrumSamplePool::instance())
        return pool->getSample(path, base, partials, kThreshold, maxBytes);
    // Without the process-wide pool (a synthesiser on its own) the sample
    // is read here and belongs to this synthesiser alone.
    auto *sample = new ZeSpectrumSample;
    const bool ok = path.endsWith(QStringLiteral(".wav"), Qt::CaseInsensitive)
                        ? sample->importAudio(path, base, partials)
                        : sample->load(path, maxBytes);
    if (!ok) {
        delete sample;
        return nullptr;
    }
    return sample;
}

void UlmiSynth::giveBack(ZeSpectrumSample *sample)
{
    ZeSpectrumSamplePool::giveBack(sample);
}

ZeSpectrumSample *UlmiSynth::findSample(const QString &name)
{
    if (name == QLatin1String(UlmiSynthPreset::SynthName) || !UlmiSynthPreset::isBareFileName(name))
        return nullptr;
    const QString path = m_tonesFolder + QLatin1Char('/') + name;
    if (!QFileInfo(path).isFile())
        return nullptr;
    const QString cache = m_tonesFolder + QLatin1Char('/') + QFileInfo(name).baseName() + QLatin1Char('.')
                          + QLatin1String(kCacheSuffix);
    if (cache != path && QFileInfo(cache).isFile()) {
        // A cache holds what the analysis of its tone gives and no more: a
        // larger file is none of ours, and reading it could take memory and
        // time without end.
        const qint64 most = ZeSpectrumSample::importedFileSize(path, kAnalysisBase, kSamplePartials);
        if (most > 0) {
            if (ZeSpectrumSample *cached = acquire(cache, kCacheBase, kSamplePartials, most))
                return cached;
        }
        // A cache that does not load is made again from its tone below.
    } else if (cache == path) {
        return acquire(path, kCacheBase, kSamplePartials);
    }
    ZeSpectrumSample *sample = acquire(path, kAnalysisBase, kSamplePartials);
    // A cache, so a failed save is not reported: nothing of the user's is
    // lost, the analysis serves from memory and the next start analyses
    // the tone again. The save refuses a link or anything but a regular
    // file at the cache's path, which is then left as it is.
    if (sample && path.endsWith(QStringLiteral(".wav"), Qt::CaseInsensitive))
        (void)sample->save(cache);
    return sample;
}

void UlmiSynth::selectPreset(UlmiSynthPreset *preset)
{
    if (!preset)
        return;
    if (m_busy) {
        // An analysis is running its progress dialog: the last choice made
        // meanwhile follows when it is done.
        m_queuedPreset = preset;
        return;
    }
    QPointer<UlmiSynthPreset> guarded(preset);
    QPointer<UlmiSynth> self(this);
    lock();
    m_busy = true;
    giveBack(m_currentSample.data());
    m_currentSample.clear();

    ZeSpectrumSample *sample = findSample(preset->sampleName());
    if (!self) {
        giveBack(sample);
        return;
    }
    m_currentSample = sample;
    auto setVoiceSamples = [this, sample] {
        for (auto &v : m_voices) {
            // A cycle the lock gave up on may still run the voice's player.
            if (ZeSpectrumPlayer *unused = v->setSample(sample, 0.6, 0.25, 0.75))
                retire([unused] { delete unused; });
        }
    };
    if (guarded) {
        m_currentPreset = preset;
        setVoiceSamples();
        m_volume->setValue(preset->volume);
        m_speed->setValue(preset->speed);
        m_transpose->setValue(preset->transpose);
        m_modAmount->setValue(preset->modulationAmount);
        m_modSpeed->setValue(preset->modulationSpeed);
        m_boost->setValue(preset->boost);
        applyVoiceSettings();
        setSampleIndex(preset);
        m_sample->setText(preset->displayName());
    } else {
        setVoiceSamples();
    }
    m_busy = false;
    unlock();

    UlmiSynthPreset *next = m_queuedPreset.data();
    m_queuedPreset.clear();
    if (next)
        selectPreset(next);
}

void UlmiSynth::applyVoiceSettings()
{
    // Values that already held the preset's numbers sent no change; the
    // voices take all of them here.
    const double each = std::max(m_modSpeed->value() * 0.25, 0.0001);
    for (int k = 0; k < VoiceCount; ++k) {
        UlmiSynthVoice *v = m_voices[size_t(k)].get();
        v->volume = m_volume->value();
        v->speed = m_speed->value();
        v->modulationAmount = m_modAmount->value();
        v->modulationSpeed = (k + 1) * each;
        v->boost = m_boost->value();
    }
    m_newChord.store(true);
}

void UlmiSynth::setSampleIndex(UlmiSynthPreset *preset)
{
    const int index = m_presets->presets().indexOf(preset);
    if (index < 0)
        return;
    m_settingSampleIndex = true;
    m_sample->setValue(index);
    m_settingSampleIndex = false;
}

UlmiSynthPreset *UlmiSynth::findPreset(const QString &displayName) const
{
    for (UlmiSynthPreset *p : m_presets->presets())
        if (p->displayName() == displayName)
            return p;
    return nullptr;
}

void UlmiSynth::selectPresetByName(const QString &displayName)
{
    if (UlmiSynthPreset *p = findPreset(displayName))
        selectPreset(p);
}

void UlmiSynth::refreshSampleMenu()
{
    QStringList names;
    for (UlmiSynthPreset *p : m_presets->presets())
        names.append(p->displayName());
    m_sample->setMenuItems(names);
}

// ------------------------------------------------------------------ presets

QStringList UlmiSynth::listTones() const
{
    // Only the tones themselves: the caches written beside them, and any
    // stray file, are no instruments. At most as many as a presets document
    // may hold, so the document written at the end is one the next start
    // reads.
    QStringList tones;
    const QStringList all = QDir(m_tonesFolder).entryList(QDir::Files, QDir::Name);
    for (const QString &name : all) {
        if (tones.size() == UlmiSynthPresets::MaxTones)
            break;
        if (name.endsWith(QStringLiteral(".wav"), Qt::CaseInsensitive) && UlmiSynthPreset::isBareFileName(name))
            tones.append(name);
    }
    return tones;
}

void UlmiSynth::keepBadDocument()
{
    QString why;
    if (!keepAsBad(m_userDocument, &why))
        m_staysBecause = why;
}

void UlmiSynth::loadPresets()
{
    UlmiSynthPresets *read = nullptr;
    const UlmiSynthPresets::ReadResult user = UlmiSynthPresets::readFile(m_userDocument, &read);
    // A document of another kind is set aside as an unreadable one is, and
    // the user hears of either.
    const bool setAside =
        user == UlmiSynthPresets::ReadResult::Unreadable || user == UlmiSynthPresets::ReadResult::Foreign;
    if (setAside)
        keepBadDocument();
    if (!read)
        UlmiSynthPresets::readFile(builtInDocument(), &read);
    if (setAside) {
        // Shown before the window opens: it must say which file, where it
        // went (or why it stays) and what the program plays instead.
        const QString file = QDir::toNativeSeparators(m_userDocument);
        const QString bad = QFileInfo(m_userDocument).fileName() + QStringLiteral(".bad");
        const bool stays = !m_staysBecause.isEmpty();
        QString text = !stays
                           ? tr("Ulmisynth cannot read its synthesiser presets file\n%1\n\nThe file has been "
                                "kept beside itself as %2.").arg(file, bad)
                           : tr("Ulmisynth cannot read its synthesiser presets file\n%1\n\nIt could not be kept "
                                "beside itself as %2 (%3), so it stays as it is, and this run's presets are not "
                                "saved.").arg(file, bad, m_staysBecause);
        if (read)
            text += QLatin1Char(' ') + tr("The built-in presets are used instead.");
        // A document that stays gets its one report of the run here: its
        // failed save at the exit says no more.
        reportFileProblem(ZeNode::tr("Load project error"), text, stays ? m_userDocument : QString());
    }

    const QStringList tones = listTones();
    if (!read) {
        showWarningOrCancel(nullptr, tr("UlmiSynth Server"), tr("Synth Presets not found"));
        m_presets->deleteChildren(QString());
        m_presets->addPreset(QString::fromLatin1(UlmiSynthPreset::SynthName));
        for (const QString &tone : tones)
            m_presets->addPreset(tone);
        m_currentPreset.clear();
        refreshSampleMenu();
        return;
    }

    m_presets->deleteChildren(QString());
    m_presets->release();
    m_presets = read;
    const QList<UlmiSynthPreset *> known = m_presets->presets();
    m_currentPreset = known.isEmpty() ? nullptr : known.first();

    // Sets, not lists: with thousands of tones the merge stays linear.
    const QSet<QString> listed(tones.begin(), tones.end());
    QSet<QString> named;
    for (UlmiSynthPreset *p : known)
        named.insert(p->sampleName());
    for (UlmiSynthPreset *p : known) {
        if (p->sampleName() != QLatin1String(UlmiSynthPreset::SynthName) && !listed.contains(p->sampleName())) {
            if (m_currentPreset == p)
                m_currentPreset.clear();
            m_presets->deleteChild(p);
        }
    }
    // Never more presets than a document may hold (a document read may
    // carry duplicates that leave no room for every tone).
    int count = m_presets->childCount();
    for (const QString &tone : tones) {
        if (count >= UlmiSynthPresets::MaxPresets)
            break;
        if (!named.contains(tone)) {
            m_presets->addPreset(tone);
            ++count;
        }
    }
    refreshSampleMenu();
    if (UlmiSynthPreset *strings = findPreset(QStringLiteral("Strings")))
        selectPreset(strings);
}

void UlmiSynth::savePresets()
{
    if (!m_presets)
        return;
    // The unreadable document could not be kept aside: it stays as it is.
    // The start told why, and that was the file's report.
    if (!m_staysBecause.isEmpty()) {
        reportSaveFailure(m_userDocument, tr("it could not be kept beside itself as %1 (%2)")
                                              .arg(QFileInfo(m_userDocument).fileName() + QStringLiteral(".bad"),
                                                   m_staysBecause));
        return;
    }
    const QString type = QStringLiteral("UlmiSynthPresets");
    if (!m_presets->saveToFile(m_userDocument, type))
        reportSaveFailure(m_userDocument, m_presets->saveError());
}
