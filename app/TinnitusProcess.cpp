#include "app/TinnitusProcess.h"

#include "controls/ZeGuiPanel.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QSignalBlocker>
#include <QVariant>

#include <algorithm>
#include <cmath>

#include "app/TinnitusEarTool.h"
#include "app/TinnitusMainOutput.h"
#include "app/TinnitusScale.h"
#include "app/UlmiGenerator.h"
#include "app/UlmiSynth.h"
#include "audio/ZeAbstractAudio.h"
#include "audio/ZeAudioBuffer.h"
#include "audio/ZeAudioChannel.h"
#include "audio/ZeAudioGraph.h"
#include "audio/ZeAudioMixer.h"
#include "audio/ZeAudioSys.h"
#include "audio/ZeNoiseGenerator.h"
#include "audio/files/ZeAudioFilePlayer.h"
#include "core/ZeSettings.h"
#include "core/platform/ZeClock.h"
#include "spectral/ZeOscillatorPool.h"
#include "spectral/ZeSpectrum.h"
#include "spectral/ZeSpectrumPhaseRendererProcess.h"
#include "spectral/ZeSpectrumRealProcessor.h"
#include "spectral/ZeSpectrumTool.h"
#include "spectral/ZeSpectrumToolAggregate.h"

namespace {

TinnitusProcess::SynthFactory g_synthFactory = nullptr;

struct ValueRow
{
    const char *name;
    int id;
    double defaultValue;
    bool textProvider;
};

// In the order the values are made.
constexpr ValueRow kValues[] = {
    {"TinnitusFrequencyLeft", TinnitusProcess::FrequencyLeftId, 0.5, true},
    {"TinnitusFrequencyFineLeft", TinnitusProcess::FrequencyFineLeftId, 0.5, false},
    {"TinnitusWidthLeft", TinnitusProcess::WidthLeftId, 0.125, true},
    {"TinnitusSlopeLeft", TinnitusProcess::SlopeLeftId, 0.0, true},
    {"TinnitusAmountLeft", TinnitusProcess::AmountLeftId, 0.0, true},
    {"TinnitusBoostLeft", TinnitusProcess::BoostLeftId, 0.0, true},
    {"TinnitusFrequencyRight", TinnitusProcess::FrequencyRightId, 0.5, true},
    {"TinnitusFrequencyFineRight", TinnitusProcess::FrequencyFineRightId, 0.5, false},
    {"TinnitusWidthRight", TinnitusProcess::WidthRightId, 0.125, true},
    {"TinnitusSlopeRight", TinnitusProcess::SlopeRightId, 0.0, true},
    {"TinnitusAmountRight", TinnitusProcess::AmountRightId, 0.0, true},
    {"TinnitusBoostRight", TinnitusProcess::BoostRightId, 0.0, true},
    {"TinnitusChannelLink", TinnitusProcess::ChannelLinkId, 1.0, false},
    {"TinnitusSynth", TinnitusProcess::SynthId, 0.0, false},
    {"TinnitusSource", TinnitusProcess::SourceId, 0.0, false},
    {"TinnitusPitchShift", TinnitusProcess::PitchShiftId, 0.5, false},
    {"TinnitusAddGenerate", TinnitusProcess::AddGenerateId, 0.0, false},
    {"TinnitusNoiseVolume", TinnitusProcess::NoiseVolumeId, 0.0, false},
    {"TinnitusNoisePink", TinnitusProcess::NoisePinkId, 0.0, false},
    {"TinnitusRecord", TinnitusProcess::RecordId, 0.0, false},
};

struct SettingRow
{
    const char *key;
    int id;
    const char *defaultText;
};

// Read and written in this order; the add-generate level is only written.
constexpr SettingRow kSettings[] = {
    {"process/leftFrequency", TinnitusProcess::FrequencyLeftId, ".666"},
    {"process/leftWidth", TinnitusProcess::WidthLeftId, ".25"},
    {"process/leftSlope", TinnitusProcess::SlopeLeftId, ".5"},
    {"process/leftAmount", TinnitusProcess::AmountLeftId, "0"},
    {"process/leftBoost", TinnitusProcess::BoostLeftId, "0"},
    {"process/rightFrequency", TinnitusProcess::FrequencyRightId, ".666"},
    {"process/rightWidth", TinnitusProcess::WidthRightId, ".25"},
    {"process/rightSlope", TinnitusProcess::SlopeRightId, ".5"},
    {"process/rightAmount", TinnitusProcess::AmountRightId, "0"},
    {"process/rightBoost", TinnitusProcess::BoostRightId, "0"},
    {"process/link", TinnitusProcess::ChannelLinkId, "0"},
    {"process/pitchShift", TinnitusProcess::PitchShiftId, ".5"},
    {"process/addGenerate", TinnitusProcess::AddGenerateId, nullptr},
};

// The ear values that Generate overrides (the right ear's ties to the
// generator, both ears' pins), in one fixed order. The left frequency and
// width are the generator's own and stay what the user sets there.
constexpr int kKeptEars[] = {TinnitusProcess::FrequencyRightId, TinnitusProcess::WidthRightId,
                             TinnitusProcess::SlopeRightId,     TinnitusProcess::AmountRightId,
                             TinnitusProcess::BoostRightId,     TinnitusProcess::SlopeLeftId,
                             TinnitusProcess::AmountLeftId,     TinnitusProcess::BoostLeftId};

constexpr double kAddGenerateScale = 0.03125;

// A stored number, or the default when it is missing, unreadable or not
// finite; always within 0..1, since the settings file is outside input.
double settingNumber(const ZeSettings &settings, const SettingRow &row)
{
    const double fallback = QVariant(QString::fromLatin1(row.defaultText)).toDouble();
    const QVariant stored = settings.value(QString::fromLatin1(row.key));
    double v = fallback;
    if (stored.isValid()) {
        bool ok = false;
        const double x = stored.toDouble(&ok);
        if (ok && std::isfinite(x))
            v = x;
    }
    return std::clamp(v, 0.0, 1.0);
}

class AudioChange
{
public:
    AudioChange() : m_sys(ZeAudioSys::instance())
    {
        if (m_sys)
            m_sys->beginChange();
    }
    ~AudioChange()
    {
        if (m_sys)
            m_sys->endChange();
    }
    AudioChange(const AudioChange &) = delete;
    AudioChange &operator=(const AudioChange &) = delete;

private:
    ZeAudioSys *m_sys;
};

void setValueOf(ZeValueContainer *container, int id, double v)
{
    if (container)
        if (QGuiValue *value = container->valueById(id))
            value->setValue(v);
}

void setValueOf(ZeValueContainer *container, const QString &name, double v)
{
    if (container)
        if (QGuiValue *value = container->guiValue(name))
            value->setValue(v);
}

// The generator plays a frequency within 1 Hz of a preset as the preset
// itself, and the older value it was given can reach the ears after that:
// both ears take what it plays, and its read-out, so that every field and
// both ear views show the pitch that sounds. The caller holds the guard.
void followGeneratorFrequency(TinnitusProcess *process, ZeValueContainer *generator)
{
    QGuiValue *played = generator ? generator->valueById(UlmiGenerator::FrequencyId) : nullptr;
    if (!played)
        return;
    for (int id : {TinnitusProcess::FrequencyLeftId, TinnitusProcess::FrequencyRightId})
        setValueOf(process, id, played->value());
    if (IValueTextProvider *provider = played->textProvider())
        played->setText(provider->valueToText(played));
}

} // namespace

void TinnitusProcess::setSynthFactory(SynthFactory factory)
{
    g_synthFactory = factory;
}

TinnitusProcess::TinnitusProcess() : ZeAudioValueContainer(nullptr, nullptr)
{
    setTypeName(QStringLiteral("TinnitusProcess"));
    setProcessName(QStringLiteral("TinnitusProcess"));
    setInstanceId(InstanceId);
    setBusType(2, 0);

    m_graph = new ZeAudioGraph;
    m_guard = true;

    m_generator = new UlmiGenerator;
    m_generator->setInstanceId(UlmiGenerator::InstanceId);
    // Tests may put a stand-in in the synthesiser's place.
    m_synth = g_synthFactory ? g_synthFactory() : new UlmiSynth();
    m_player = new ZeAudioFilePlayer;
    m_player->setInstanceId(ZeAudioFilePlayer::InstanceId);
    if (QGuiValue *play = m_player->valueById(ZeAudioFilePlayer::PlayId))
        connect(play, &QGuiValue::valueChangedSignal, this, &TinnitusProcess::playerStarted);
    connect(m_player.data(), &ZeAudioFilePlayer::located, this, &TinnitusProcess::playerLocated);
    if (QGuiValue *start = m_generator->valueById(UlmiGenerator::StartId))
        connect(start, &QGuiValue::valueChangedSignal, this, &TinnitusProcess::sourceStarted);
    if (m_synth)
        if (QGuiValue *start = m_synth->guiValue(QStringLiteral("Start")))
            connect(start, &QGuiValue::valueChangedSignal, this, &TinnitusProcess::sourceStarted);
    // Whatever the band generator's or the synthesiser's values do, the
    // chain's frames are made again from the next cycle on.
    for (ZeValueContainer *container : {static_cast<ZeValueContainer *>(m_generator.data()),
                                        static_cast<ZeValueContainer *>(m_synth.data())})
        if (container)
            for (QGuiValue *value : container->values())
                connect(value, &QGuiValue::valueChangedSignal, this, [this] { touchChain(); });

    m_aggregate = new ZeSpectrumToolAggregate(true);
    m_aggregate->setX(200);
    m_aggregate->setY(400);
    m_leftTool = m_aggregate->leftTool();
    m_rightTool = m_aggregate->rightTool();

    m_noise = new ZeNoiseGenerator;

    m_realProcessor = new ZeSpectrumRealProcessor;
    m_realProcessor->setFftSize(2048);
    m_realProcessor->setOversampling(4);

    m_renderer = new ZeSpectrumPhaseRendererProcess;
    m_renderer->setFrameSize(2048);
    m_renderer->setOversampling(4);

    for (const ValueRow &row : kValues) {
        QGuiValue *v = addValue(QString::fromLatin1(row.name), row.id, row.defaultValue, true, false);
        if (row.textProvider)
            v->setTextProvider(this);
        if (row.id == NoiseVolumeId) {
            v->setSquareLaw(true);
            v->setDefaultValue(0.0);
        }
    }
    if (QGuiValue *frequency = m_generator->valueById(UlmiGenerator::FrequencyId)) {
        valueById(FrequencyLeftId)->linkTo(frequency);
        valueById(FrequencyRightId)->linkTo(frequency);
    }
    if (QGuiValue *width = m_generator->valueById(UlmiGenerator::WidthId)) {
        valueById(WidthLeftId)->linkTo(width);
        valueById(WidthRightId)->linkTo(width);
    }

    attachToOutput();

    restoreSettings();
    buildGraph();
    m_guard = false;

    if (ZeAudioSys *sys = ZeAudioSys::instance())
        sys->setBlockSize(BlockFrames);
}

TinnitusProcess::~TinnitusProcess()
{
    m_graph->postDisconnect();
    AudioChange change;
    m_guard = true;
    saveSettings();
    // From here on this process renders nothing and every consumer drops it.
    prepareDestroy();
    removeAllSources(-1);
    m_cycleRealProcessor.store(nullptr);
    m_cycleSource.store(nullptr);

    // What the graph held it has released once; each is ours to release again.
    m_graph->release();
    m_graph = nullptr;
    if (m_generator)
        m_generator->release();
    if (m_synth)
        m_synth->release();
    if (m_player)
        m_player->release();
    m_aggregate->release();
    m_noise->release();
    if (m_realProcessor)
        m_realProcessor->release();
    m_renderer->release();
}

double TinnitusProcess::number(int id, double fallback)
{
    const QGuiValue *v = valueById(id);
    return v ? v->value() : fallback;
}

void TinnitusProcess::setNumber(int id, double v)
{
    if (QGuiValue *value = valueById(id))
        value->setValue(v);
}

void TinnitusProcess::computeEarCurve(ZeSpectrumTool *target, double centre, double bandWidth, double flankSlope,
                                      double depth, double shoulderBoost)
{
    writeEarCurve(target, EarCurveSettings{centre, bandWidth, flankSlope, depth, shoulderBoost});
}

void TinnitusProcess::addToGraph(ZeAudioProcess *process, int x, int y)
{
    if (!process || !m_graph)
        return;
    process->setX(x);
    process->setY(y);
    if (m_graph->processes().contains(process))
        return;
    m_graph->addProcess(process, true);
}

void TinnitusProcess::valueChanged(QGuiValue *value)
{
    if (m_guard || !value)
        return;
    // Once the change is made (the ear curves written, say).
    struct Touch
    {
        TinnitusProcess *process;
        ~Touch() { process->touchChain(); }
    } touch{this};
    const double v = value->value();
    const int id = value->id();

    if (m_source == GenerateSource) {
        double pin = -1.0;
        if (id == SlopeLeftId || id == SlopeRightId || id == BoostLeftId || id == BoostRightId)
            pin = 0.0;
        else if (id == AmountLeftId || id == AmountRightId)
            pin = 0.5;
        if (pin >= 0.0) {
            if (v != pin)
                value->setValue(pin);
            return;
        }
    }

    switch (id) {
    case FrequencyLeftId:
    case FrequencyRightId:
    case WidthLeftId:
    case WidthRightId:
        if (m_source == GenerateSource && m_generator) {
            const bool frequency = id == FrequencyLeftId || id == FrequencyRightId;
            m_guard = true;
            setValueOf(m_generator.data(), frequency ? UlmiGenerator::FrequencyId : UlmiGenerator::WidthId, v);
            if (frequency)
                followGeneratorFrequency(this, m_generator.data());
            m_guard = false;
        }
        updateFilter(id == FrequencyLeftId || id == WidthLeftId ? 1 : 2);
        break;
    case FrequencyFineLeftId:
    case SlopeLeftId:
    case AmountLeftId:
    case BoostLeftId:
        updateFilter(1);
        break;
    case FrequencyFineRightId:
    case SlopeRightId:
    case AmountRightId:
    case BoostRightId:
        updateFilter(2);
        break;
    case ChannelLinkId:
        if (m_source == GenerateSource && v != 1.0)
            value->setValue(1.0);
        else
            updateFilter(3);
        break;
    case SynthId:
        setNumber(SourceId, v > 0.0 ? SynthSource : PlayerSource);
        switchSource();
        break;
    case AddGenerateId:
        setValueOf(m_leftTool.data(), ZeSpectrumTool::AddGenerateVolumeId, v * kAddGenerateScale);
        setValueOf(m_rightTool.data(), ZeSpectrumTool::AddGenerateVolumeId, v * kAddGenerateScale);
        break;
    case NoiseVolumeId:
        setValueOf(m_noise, 1, v);
        break;
    case NoisePinkId:
        setValueOf(m_noise, 2, v);
        break;
    case SourceId:
        m_guard = true;
        setNumber(SynthId, v == SynthSource ? 1.0 : 0.0);
        m_guard = false;
        switchSource();
        break;
    case RecordId:
        // No recorder exists in this program yet.
        break;
    default:
        break;
    }
}

void TinnitusProcess::updateFilter(int which)
{
    const bool linked = number(ChannelLinkId) > 0.0;
    if (linked) {
        which = 1;
    } else if (which == 3) {
        updateFilter(1);
        updateFilter(2);
        return;
    }
    const bool left = which == 1;
    const int frequencyId = left ? FrequencyLeftId : FrequencyRightId;
    const double frequency = number(frequencyId);
    const double width = number(left ? WidthLeftId : WidthRightId);
    const double slope = number(left ? SlopeLeftId : SlopeRightId);
    const double amount = number(left ? AmountLeftId : AmountRightId);
    const double boost = number(left ? BoostLeftId : BoostRightId);

    const double hz = normalizedToFrequency(frequency);
    if (QGuiValue *f = valueById(frequencyId))
        f->setText(QGuiValue::numberText(hz, 'f', 3) + QStringLiteral(" Hz"));

    if (ZeSpectrumTool *tool = left ? m_leftTool.data() : m_rightTool.data())
        computeEarCurve(tool, frequency, width, slope, amount, boost);
    if (!left)
        return;
    if (linked && m_rightTool)
        computeEarCurve(m_rightTool.data(), frequency, width, slope, amount, boost);
    // The synthesiser plays at the left ear's frequency, in hertz.
    setValueOf(m_synth.data(), 4, hz);
}

static_assert(sizeof(kKeptEars) / sizeof(kKeptEars[0]) == std::tuple_size<TinnitusProcess::KeptEars>::value,
              "one kept number per ear value that Generate overrides");

void TinnitusProcess::keepEars()
{
    for (size_t i = 0; i < m_keptEars.size(); ++i)
        m_keptEars[i] = number(kKeptEars[i]);
    m_haveKeptEars = true;
}

void TinnitusProcess::restoreEars()
{
    if (!m_haveKeptEars)
        return;
    m_haveKeptEars = false;
    for (size_t i = 0; i < m_keptEars.size(); ++i)
        setNumber(kKeptEars[i], m_keptEars[i]);
}

void TinnitusProcess::switchSource()
{
    const int old = m_source;
    // Only the three sources exist; anything else is the nearest of them.
    const double asked = number(SourceId);
    m_source = int(std::clamp(std::trunc(asked), double(GenerateSource), double(SynthSource)));
    if (double(m_source) != asked) {
        const bool guard = m_guard;
        m_guard = true;
        setNumber(SourceId, m_source);
        m_guard = guard;
    }
    // The driver is silenced for the switch: what plays fades out first
    // instead of stopping dead, and the output comes back once it is made.
    fadeOut(500, 2000);
    {
        AudioChange change;
        const bool changed = old != m_source;
        if (changed)
            leaveSource(old);
        if (QGuiValue *synth = valueById(SynthId)) {
            const QSignalBlocker quiet(synth);
            synth->setValue(m_source == SynthSource ? 1.0 : 0.0);
        }
        enterSource(changed);
        endFade();
        touchChain();
    }
    emit graphChanged();
}

void TinnitusProcess::leaveSource(int old)
{
    switch (old) {
    case GenerateSource:
        setValueOf(m_generator.data(), UlmiGenerator::StartId, 0.0);
        m_cycleSource.store(nullptr);
        if (m_generator)
            m_graph->removeProcess(m_generator.data());
        // Both ears get back what they had before Generate pinned them.
        restoreEars();
        setNumber(ChannelLinkId, m_savedLink ? 1.0 : 0.0);
        break;
    case SynthSource:
        setValueOf(m_synth.data(), QStringLiteral("Start"), 0.0);
        m_cycleSource.store(nullptr);
        if (m_synth)
            m_graph->removeProcess(m_synth.data());
        break;
    case PlayerSource:
        setValueOf(m_player.data(), ZeAudioFilePlayer::PlayId, 0.0);
        m_cycleRealProcessor.store(nullptr);
        m_cycleSource.store(nullptr);
        if (m_player)
            m_graph->removeProcess(m_player.data());
        if (m_realProcessor)
            m_graph->removeProcess(m_realProcessor.data());
        break;
    default:
        break;
    }
}

void TinnitusProcess::enterSource(bool changed)
{
    switch (m_source) {
    case GenerateSource: {
        setValueOf(m_player.data(), ZeAudioFilePlayer::PlayId, 0.0);
        if (UlmiGenerator *generator = m_generator.data()) {
            generator->setBinCount(BinCount);
            addToGraph(generator, 100, 100);
            m_graph->connect(generator, m_aggregate, 0, true);
            m_cycleSource.store(generator);
        }
        // Only a real entry takes the link and the ears to keep: in Generate
        // they are pinned.
        if (changed) {
            m_savedLink = number(ChannelLinkId) > 0.0;
            keepEars();
        }
        setNumber(ChannelLinkId, 1.0);
        m_guard = true;
        setValueOf(m_generator.data(), UlmiGenerator::FrequencyId, number(FrequencyLeftId));
        setValueOf(m_generator.data(), UlmiGenerator::WidthId, number(WidthLeftId));
        followGeneratorFrequency(this, m_generator.data());
        m_guard = false;
        setNumber(AmountLeftId, 0.5);
        setNumber(AmountRightId, 0.5);
        for (int id : {SlopeLeftId, SlopeRightId, BoostLeftId, BoostRightId})
            setNumber(id, 0.0);
        // The pins do not reach the curves: bring them to the neutral band
        // here, or a band cut by the Player would silence the generator.
        if (changed && m_leftTool)
            updateFilter(3);
        break;
    }
    case SynthSource:
        if (ZeAudioValueContainer *synth = m_synth.data()) {
            if (auto *harmonic = qobject_cast<UlmiSynth *>(synth))
                harmonic->setBinCount(BinCount);
            addToGraph(synth, 100, 100);
            m_graph->connect(synth, m_aggregate, 0, true);
            m_cycleSource.store(synth);
        }
        break;
    case PlayerSource:
        setValueOf(m_generator.data(), UlmiGenerator::StartId, 0.0);
        setValueOf(m_synth.data(), QStringLiteral("Start"), 0.0);
        if (m_player && m_realProcessor) {
            addToGraph(m_player.data(), 100, 100);
            addToGraph(m_realProcessor.data(), 200, 300);
            m_graph->connect(m_player.data(), m_realProcessor.data(), 0, false);
            m_graph->connect(m_realProcessor.data(), m_aggregate, 0, true);
            m_cycleRealProcessor.store(m_realProcessor.data());
            m_cycleSource.store(m_realProcessor.data());
        }
        break;
    default:
        break;
    }
}

void TinnitusProcess::buildGraph()
{
    auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (gui)
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    {
        AudioChange change;
        m_savedLink = number(ChannelLinkId) > 0.0;
        removeAllSources(-1);

        m_graph->postDisconnect();
        m_graph->clear(true);
        m_graph->setOutputDestination(this);
        // Only the graph's own deferred disconnect, not every pending event
        // of the program in the middle of a construction.
        QCoreApplication::sendPostedEvents(m_graph, ZeAudioGraph::eventType());

        addToGraph(m_renderer, 200, 500);
        m_graph->rebuildAfterLoad();
        if (ZeAudioProcess *output = m_graph->processById(ZeAudioGraph::outputId)) {
            output->setX(100);
            output->setY(500);
            m_graph->connect(m_renderer, output, 0, false);
            setValueOf(m_noise, 1, 0.0);
            addToGraph(m_noise, m_noise->x(), m_noise->y());
            m_graph->connect(m_noise, output, 0, false);
        }

        m_generator->setBusType(2, 0);
        m_generator->setX(100);
        m_generator->setY(100);
        m_generator->setBinCount(BinCount);
        if (auto *harmonic = qobject_cast<UlmiSynth *>(m_synth.data()))
            harmonic->setBinCount(BinCount);
        if (m_synth) {
            m_synth->setBusType(2, 0);
            m_synth->setX(100);
            m_synth->setY(100);
        }
        m_player->setBusType(2, 0);
        m_player->setX(100);
        m_player->setY(100);
        m_realProcessor->setBusType(2, 0);
        m_realProcessor->setX(200);
        m_realProcessor->setY(300);

        for (ZeSpectrumTool *tool : {m_leftTool.data(), m_rightTool.data()}) {
            if (!tool)
                continue;
            tool->setBusType(1, 0);
            tool->setModes(true, false);
            tool->setPartialCount(BinCount);
            tool->setFrequencyRange(TinnitusScale::LowestFrequency, TinnitusScale::HighestFrequency);
            setValueOf(tool, ZeSpectrumTool::AddGenerateVolumeId, number(AddGenerateId) * kAddGenerateScale);
        }

        // The tools' frames fit the sources' before the first cycle, which
        // then copies without allocating.
        m_aggregate->setFrameCount(BinCount);
        addToGraph(m_aggregate, 200, 400);
        m_graph->connect(m_aggregate, m_renderer, 0, false);

        m_source = NoSource;
        switchSource();

        m_graph->connectOutput();
        updateFilter(3);
        touchChain();
    }
    if (gui)
        QGuiApplication::restoreOverrideCursor();
    emit graphChanged();
}

void TinnitusProcess::restoreSettings()
{
    const bool guard = m_guard;
    m_guard = true;
    const ZeSettings settings;
    for (const SettingRow &row : kSettings) {
        if (!row.defaultText)
            continue;
        double v = settingNumber(settings, row);
        if (row.id == ChannelLinkId)
            v = v > 0.0 ? 1.0 : 0.0;
        setNumber(row.id, v);
    }
    m_guard = guard;
}

void TinnitusProcess::saveSettings()
{
    ZeSettings settings;
    // In Generate the ears and the link only show the pins: what the user
    // set is what was kept on entry.
    const bool kept = m_source == GenerateSource && m_haveKeptEars;
    for (const SettingRow &row : kSettings) {
        double v = number(row.id);
        if (kept) {
            for (size_t i = 0; i < m_keptEars.size(); ++i)
                if (kKeptEars[i] == row.id)
                    v = m_keptEars[i];
            if (row.id == ChannelLinkId)
                v = m_savedLink ? 1.0 : 0.0;
        }
        settings.setValue(QString::fromLatin1(row.key), v);
    }
    settings.save();
}

void TinnitusProcess::touchChain()
{
    m_chainTouched.store(true, std::memory_order_release);
    ZeAudioSys::wakeOutput();
}

bool TinnitusProcess::staysSilent() const
{
    return m_restsAt >= 0 && m_audioSystem && m_restsAt == m_audioSystem->cycleCount();
}

bool TinnitusProcess::process()
{
    m_restsAt = -1;
    if (!beginCycle())
        return hasOutput();
    if (m_bypass.load(std::memory_order_relaxed)) {
        m_lastBlockSilent.store(true, std::memory_order_relaxed);
        m_renderedCycles.fetch_add(1, std::memory_order_release);
        return endCycle(false);
    }

    ZeSpectrumRealProcessor *real = m_cycleRealProcessor.load(std::memory_order_acquire);
    const bool located = m_located.exchange(false);
    if (located) {
        if (real)
            real->requestReset();
        m_renderer->resetPhases(true);
        if (ZeOscillatorPool *pool = ZeOscillatorPool::instance())
            pool->requestReset();
        // The reset resynthesis would set in at full level a frame later.
        m_renderer->fadeIn();
    }
    const bool started = m_started.exchange(false);
    if (started)
        m_renderer->fadeIn();

    // With nothing started the chain repeats the same silent frames: once
    // it has run a cycle on them, the resynthesis renders from them as
    // they stand (the same block) and the sources, the analysis and the
    // ear tools are left alone. A source only comes to give something
    // through a start (the flags above) or a change of its values, each of
    // which runs the whole chain again, as does any edit of the process.
    ZeAudioProcess *source = m_cycleSource.load(std::memory_order_acquire);
    const bool touched = m_chainTouched.exchange(false, std::memory_order_acq_rel);
    const bool idle = !touched && source && !located && !started && !m_stopped.load(std::memory_order_relaxed)
                      && !source->hasOutput() && m_aggregate->keepsSilence();
    m_idleCycles = idle ? std::min(m_idleCycles + 1, 2) : 0;
    m_renderer->setSourcesResting(m_idleCycles >= 2);

    pullInputs();

    if (m_stopped.exchange(false) && real) {
        for (int c = 0; c < 2; ++c)
            if (ZeSpectrum *s = real->outputSpectrum(c, 0))
                s->zero();
    }

    finishOutput(outputBuffer());
    // Nothing started, no noise, the resynthesis rung out, and nothing
    // asked for since this cycle began: the next cycles would repeat it.
    if (m_audioSystem && m_renderer->restedLastCycle() && m_noise->staysSilent()
        && m_lastBlockSilent.load(std::memory_order_relaxed) && !m_fadeRequested.load(std::memory_order_acquire)
        && !m_chainTouched.load(std::memory_order_acquire) && !m_started.load() && !m_located.load()
        && !m_stopped.load())
        m_restsAt = m_audioSystem->cycleCount();
    return endCycle(true);
}

void TinnitusProcess::finishOutput(ZeAudioBuffer *out)
{
    const bool fading = m_fadeRequested.load(std::memory_order_acquire);
    const int frames = out ? out->frameCount() : 0;
    const int channels = out ? out->channelCount() : 0;
    const auto channel = [out](int c) { return out->channel(c); };
    if (fading) {
        m_outputGain.hold(ZeHeldGainRamp::Indefinitely);
    } else if (m_outputGain.holdsIndefinitely()) {
        // A switch's fade taken back. The resynthesis still rings out what
        // the switch stopped for one frame: the output stays silent that
        // long, then whatever sounds rises again.
        m_outputGain.hold(std::max(m_renderer->renderer(0).lastFrameSize(), 0));
        m_silentAfterFade = 0;
    }
    // Whatever a source did, no NaN or infinity leaves this process.
    for (int c = 0; c < channels; ++c)
        if (float *x = out->channel(c))
            for (int i = 0; i < frames; ++i)
                if (!std::isfinite(x[i]))
                    x[i] = 0.0f;
    if (!m_outputGain.idle())
        m_outputGain.apply(channels, frames, ZeGainRamp::framesFor(sampleRate()), channel);
    if (fading && m_outputGain.silenced()) {
        m_silentAfterFade += frames;
        if (m_silentAfterFade >= m_fadeTailFrames.load(std::memory_order_relaxed))
            m_fadeDone.store(true, std::memory_order_release);
    }
    m_lastBlockSilent.store(ZeHeldGainRamp::silentBlock(channels, frames, channel), std::memory_order_relaxed);
    m_renderedCycles.fetch_add(1, std::memory_order_release);
}

bool TinnitusProcess::fadeOutForQuit(int stallMs, int boundMs)
{
    m_quitting = true;
    return fadeOut(stallMs, boundMs);
}

void TinnitusProcess::changeAudioSetup(const std::function<void()> &change)
{
    fadeOut(500, 2000);
    AudioChange bracket;
    if (change)
        change();
    endFade();
}

void TinnitusProcess::endFade()
{
    // The audio thread is parked inside the bracket: it sees both at once.
    if (m_quitting)
        return;
    m_fadeRequested.store(false, std::memory_order_release);
    m_fadeDone.store(false, std::memory_order_release);
}

bool TinnitusProcess::fadeOut(int stallMs, int boundMs)
{
    ZeAudioSys *sys = ZeAudioSys::instance();
    const int block = sys ? std::max(sys->blockSize(), 1) : BlockFrames;
    const int hardware = sys ? std::max(sys->hardwareBlockSize(), 0) : 0;
    // The fade must have left the rings between the blocks and the driver
    // and the driver's own buffer before the driver is silenced.
    m_fadeTailFrames.store(2 * std::max(block, hardware) + hardware, std::memory_order_relaxed);
    const bool wasRequested = m_fadeRequested.exchange(true, std::memory_order_acq_rel);
    // A resting output plays the fade's cycles.
    ZeAudioSys::wakeOutput();
    if (m_fadeDone.load(std::memory_order_acquire))
        return true;
    // Silence already, or no driver that plays: nothing to wait for.
    if (!wasRequested && m_lastBlockSilent.load(std::memory_order_relaxed))
        return true;
    if (!sys || !sys->isOpen() || sys->changeDepth() > 0 || !sys->backend() || sys->backend()->rendersSilence())
        return true;
    const int64_t start = milliseconds();
    int64_t lastCycle = m_renderedCycles.load(std::memory_order_acquire);
    int64_t lastCycleAt = start;
    while (!m_fadeDone.load(std::memory_order_acquire)) {
        const int64_t now = milliseconds();
        const int64_t cycles = m_renderedCycles.load(std::memory_order_acquire);
        if (cycles != lastCycle) {
            lastCycle = cycles;
            lastCycleAt = now;
        } else if (now - lastCycleAt > stallMs) {
            return false;
        }
        if (now - start > boundMs)
            return false;
        sleepMs(1);
    }
    return true;
}

void TinnitusProcess::renotifyValues()
{
    const bool guard = m_guard;
    m_guard = true;
    ZeAudioValueContainer::renotifyValues();
    m_guard = guard;
}

void TinnitusProcess::attachToOutput()
{
    ZeAudioMixer *mixer = ZeAudioMixer::instance();
    if (m_attached || !mixer)
        return;
    mixer->ensureDefaultOutput();
    applyMainOutput(QString());
    if (ZeAudioChannel *channel = mixer->defaultOutputChannel()) {
        if (QGuiValue *volume = channel->guiValue(QStringLiteral("Volume")))
            volume->setValue(0.5);
        channel->addSource(this, false, 0);
        m_attached = true;
    }
}

void TinnitusProcess::audioSetupChanged()
{
    ZeAudioValueContainer::audioSetupChanged();
    // A driver that opened after this process was built (the start does
    // not wait for it) brings the device the output goes to only now.
    attachToOutput();
}

void TinnitusProcess::blockSizeChanged()
{
    ZeAudioValueContainer::blockSizeChanged();
    touchChain();
    if (ZeOscillatorPool *pool = ZeOscillatorPool::instance())
        if (ZeAudioSys *sys = ZeAudioSys::instance())
            pool->setBufferSize(sys->blockSize());
}

void TinnitusProcess::sampleRateChanged()
{
    ZeAudioValueContainer::sampleRateChanged();
    if (ZeOscillatorPool *pool = ZeOscillatorPool::instance())
        pool->setSampleRate(sampleRate());
    // The bins stand for other frequencies now: the analysis and both ear
    // curves follow (the generator follows by itself). The partial count
    // stays, so views keep the values they hold.
    if (m_realProcessor)
        m_realProcessor->setFftSize(m_realProcessor->fftSize());
    if (m_leftTool)
        updateFilter(3);
    touchChain();
}

QString TinnitusProcess::valueToText(QGuiValue *value)
{
    if (!value)
        return QString();
    const double v = value->value();
    if (value->id() == FrequencyLeftId || value->id() == FrequencyRightId)
        return QGuiValue::numberText(normalizedToFrequency(v), 'f', 3) + QStringLiteral(" Hz");
    return QStringLiteral("%1 %").arg(int(std::trunc(v * 100.0 + 0.499999)));
}

void TinnitusProcess::textToValue(QGuiValue *value, const QString &text)
{
    // Our own display read back (the text that updateFilter sets, or a
    // leader's read-out handed on to its followers) must not round the value
    // it shows.
    if (!value || m_readingBack || text == valueToText(value))
        return;
    const bool frequency = value->id() == FrequencyLeftId || value->id() == FrequencyRightId;
    m_readingBack = true;
    QPointer<QGuiValue> read(value);
    bool ok = false;
    if (frequency) {
        const double x = parseFrequencyText(text, &ok);
        if (ok)
            value->setValue(x);
    } else {
        QString t = text;
        t.remove(QLatin1Char('%'));
        const double n = QGuiValue::numberFromText(t, &ok);
        if (ok)
            value->setValue(std::clamp(n, 0.0, 100.0) / 100.0);
    }
    // Taken, refused or the value already in effect: the value's text, which
    // every field mirroring it shows, is the value in effect, never what was
    // typed (the generator hands its typed text to both ears). An unreadable
    // percentage shows its unchanged number again in its short form.
    if (read) {
        if (frequency || ok)
            read->setText(valueToText(read));
        else
            read->setText(QStringLiteral("%1%").arg(int(std::trunc(read->value() * 100.0))));
    }
    m_readingBack = false;
}

namespace {
// A source's editor panel from the program's layout, kept as the source's
// editor while it lives; none when the layout does not load.
QWidget *sourcePanel(ZeValueContainer *source, const QString &objectName, QPointer<QWidget> &kept)
{
    if (!source)
        return nullptr;
    if (kept)
        return kept.data();
    // Not shown here: without a parent yet it would be a window of its own
    // that flashes on the screen until the view takes it into its page.
    auto *panel = new ZeGuiPanel(source, nullptr);
    if (!panel->loadPanel(QStringLiteral(":/tinnitus.xml"), objectName, false)) {
        delete panel;
        return nullptr;
    }
    kept = panel;
    return panel;
}
} // namespace

QWidget *TinnitusProcess::generatorPanel()
{
    return sourcePanel(m_generator.data(), QStringLiteral("UlmiGenerator"), m_generatorPanel);
}

QWidget *TinnitusProcess::synthPanel()
{
    return sourcePanel(m_synth.data(), QStringLiteral("UlmiSynth"), m_synthPanel);
}

void TinnitusProcess::playerStarted(QGuiValue *value)
{
    if (!m_player || !value)
        return;
    if (value->value() > 0.0)
        m_located.store(true);
    else
        m_stopped.store(true);
    ZeAudioSys::wakeOutput();
}

void TinnitusProcess::playerLocated()
{
    m_located.store(true);
    ZeAudioSys::wakeOutput();
}

void TinnitusProcess::sourceStarted(QGuiValue *value)
{
    if (value && value->value() > 0.0) {
        m_started.store(true);
        ZeAudioSys::wakeOutput();
    }
}

void TinnitusProcess::audioGraphChanged(ZeAudioGraph *)
{
}
