/*
 * Applies volume, pan, mute, limiting and metering to an audio block in place and ties them to
 * values that a user interface can show. A changed value arrives in valueChanged, which turns it
 * into atomic gains or passes on a mute, solo, name or selection; render picks the gains up at its
 * next block. Levels travel the other way: render raises and flags the peaks on the audio thread,
 * and decayMeters shows and lowers them tick by tick. The kind decides whether the channel takes
 * part in solo, sets m_limits and may feed the default output.
 */
#include "audio/ZeAudioChannel.h"

#include <QSignalBlocker>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/ZeAudioBuffer.h"
#include "audio/ZeAudioMixer.h"
#include "audio/ZeAudioSoloServer.h"

namespace {
enum ValueId {
    VolumeId = 1,
    PanId = 2,
    MuteId = 3,
    SoloId = 4,
    NameId = 5,
    VstId = 6,
    SelectId = 2000,
    MeterLeftId = 2001,
    MeterRightId = 2002,
    InsertsActiveId = 2003,
};

// Kinds 1 and 2 get no Solo value from the constructor and are taken off the solo server's list,
// there and in setKind.
bool takesPartInSolo(int kind)
{
    return kind != 1 && kind != 2;
}
} // namespace

ZeAudioChannel::ZeAudioChannel(int kind, ZeObject *owner) : ZeAudioValueContainer(nullptr, owner), m_kind(kind)
{
    m_limits.store(kind == 2, std::memory_order_relaxed);
    setTypeName(QStringLiteral("ZeAudioChannel"));
    // The start gains match the faders added below: volume 0.5 gives 2 x 0.5 = 1, and pan 0.5
    // gives 1 on both sides.
    for (int i = 0; i < MaxChannels; ++i) {
        m_volumeGains[i].store(1.0, std::memory_order_relaxed);
        m_panGains[i].store(1.0, std::memory_order_relaxed);
        m_peaks[i].store(0.0f, std::memory_order_relaxed);
        m_peakRaised[i].store(false, std::memory_order_relaxed);
        m_meters[i] = new QGuiValue(i);
        m_meters[i]->setSquareLaw(true);
    }
    setBusType(ZeBusStereo, 0);

    QGuiValue *volume = addValue(QStringLiteral("Volume"), VolumeId, 0.5, true, false);
    volume->setSquareLaw(true);
    volume->setTextProvider(this);
    addValue(QStringLiteral("Pan"), PanId, 0.5, true, false)->setTextProvider(this);
    m_mute = addValue(QStringLiteral("Mute"), MuteId, 0.0, true, false);
    if (takesPartInSolo(kind))
        addSoloValue();
    m_name = addValue(QStringLiteral("Name"), NameId, 0.0, true, false);
    m_name->setText(name());
    m_name->setTextProvider(this);
    m_select = addValue(QStringLiteral("Select"), SelectId, 0.0, true, false);
    addValue(QStringLiteral("MeterLeft"), MeterLeftId, 0.0, true, false);
    addValue(QStringLiteral("MeterRight"), MeterRightId, 0.0, true, false);
    addValue(QStringLiteral("InsertsActive"), InsertsActiveId, 1.0, true, false);
    m_vst = addValue(QStringLiteral("VST"), VstId, 0.0, true, false);

    if (!takesPartInSolo(kind) && soloServer())
        soloServer()->removeClient(this);
}

ZeAudioChannel::~ZeAudioChannel()
{
    prepareDestroy(); // out of the graph before the meters go
    for (QGuiValue *meter : m_meters)
        delete meter;
    m_meters.fill(nullptr);
}

// Needs m_mute, so Mute has to be added first. m_solo stays null on a channel that never took part
// in solo, and pairValues and setSoloed test for that.
void ZeAudioChannel::addSoloValue()
{
    m_solo = addValue(QStringLiteral("Solo"), SoloId, 0.0, true, false);
    // Solo and the mute that solo causes are never saved; the channel
    // writes its own mute in their place.
    m_solo->setStored(false);
    m_mute->setStored(false);
}

void ZeAudioChannel::setQuietly(QGuiValue *value, double v)
{
    QSignalBlocker blocker(value);
    value->setValue(v);
}

int ZeAudioChannel::meteredChannels() const
{
    return std::min(channelCount(), int(MaxChannels));
}

void ZeAudioChannel::setMeteringEnabled(bool enabled)
{
    m_meteringEnabled.store(enabled, std::memory_order_relaxed);
}

bool ZeAudioChannel::isMeteringEnabled() const
{
    return m_meteringEnabled.load(std::memory_order_relaxed);
}

void ZeAudioChannel::decayMeters(float step)
{
    if (!isMeteringEnabled())
        return;
    const int n = meteredChannels();
    if (step <= 0)
        step = 0.04f;
    for (int i = 0; i < n; ++i) {
        // Reads and clears the flag in one move, so a peak that render flags right after this is
        // kept for the next tick.
        if (m_peakRaised[i].exchange(false, std::memory_order_relaxed)) {
            m_meters[i]->setValue(m_peaks[i].load(std::memory_order_relaxed));
            continue;
        }
        float p = m_peaks[i].load(std::memory_order_relaxed);
        if (p <= 0)
            continue;
        const float lowered = std::max(0.0f, p - step);
        // A peak the audio thread raised meanwhile wins; it shows next tick.
        if (m_peaks[i].compare_exchange_strong(p, lowered, std::memory_order_relaxed))
            m_meters[i]->setValue(lowered);
    }
}

bool ZeAudioChannel::metersMove() const
{
    if (!isMeteringEnabled())
        return false;
    const int n = meteredChannels();
    for (int i = 0; i < n; ++i)
        if (m_peakRaised[i].load(std::memory_order_relaxed) || m_peaks[i].load(std::memory_order_relaxed) > 0.0f)
            return true;
    return false;
}

void ZeAudioChannel::setKind(int kind)
{
    if (kind == m_kind)
        return;
    m_kind = kind;
    m_limits.store(kind == 2, std::memory_order_relaxed);
    ZeAudioSoloServer *server = soloServer();
    if (server) {
        if (!takesPartInSolo(kind))
            server->removeClient(this);
        else if (!server->clients().contains(this))
            server->addClient(this); // an ordinary channel takes part in solo again
    }
    // Only a missing Solo value is added, so switching kinds back and forth never makes a second
    // one. A channel that turns into kind 1 or 2 keeps the value it had.
    if (!m_solo && takesPartInSolo(kind))
        addSoloValue();
}

// Applies a link operation to volume, pan, mute and solo of both channels.
template <class Operation>
void ZeAudioChannel::pairValues(ZeAudioChannel *other, Operation operation)
{
    if (!other || other == this)
        return;
    for (int id : {int(VolumeId), int(PanId), int(MuteId)}) {
        QGuiValue *mine = valueById(id);
        QGuiValue *theirs = other->valueById(id);
        if (mine && theirs)
            (mine->*operation)(theirs);
    }
    if (m_solo && other->m_solo)
        (m_solo->*operation)(other->m_solo);
}

void ZeAudioChannel::linkValuesTo(ZeAudioChannel *other)
{
    pairValues(other, &QGuiValue::linkTo);
}

void ZeAudioChannel::unlinkValuesFrom(ZeAudioChannel *other)
{
    pairValues(other, &QGuiValue::unlinkFrom);
}

// May be called repeatedly: hasSource keeps the connection from being made twice. A channel of
// kind 1 and the default output itself are left unconnected.
void ZeAudioChannel::connectToDefaultOutput()
{
    ZeAudioMixer *mixer = ZeAudioMixer::instance();
    if (!mixer || m_kind == 1)
        return;
    ZeAudioChannel *output = mixer->defaultOutputChannel();
    if (output && output != this && !output->hasSource(this))
        output->addSource(this, false, 0);
}

QGuiValue *ZeAudioChannel::meterValue(int index) const
{
    if (index < 0 || index >= meteredChannels())
        return nullptr;
    return m_meters[index];
}

// Each factor is atomic by itself, not the pair, so a block may combine a new volume with the old
// pan; the next block catches up. An index without a gain is unity.
double ZeAudioChannel::channelGain(int index) const
{
    if (index < 0 || index >= MaxChannels)
        return 1.0;
    return m_volumeGains[index].load(std::memory_order_relaxed) * m_panGains[index].load(std::memory_order_relaxed);
}

float ZeAudioChannel::peak(int index) const
{
    if (index < 0 || index >= MaxChannels)
        return 0.0f;
    return m_peaks[index].load(std::memory_order_relaxed);
}

bool ZeAudioChannel::render(bool pulled)
{
    (void)pulled; // a channel without input still gives its (silent) block
    // A muted channel answers false before touching the buffer, so its ramps and limiter stay
    // where they were until it is unmuted.
    if (m_mute->value() > 0)
        return false;
    ZeAudioBuffer *out = outputBuffer();
    const int frames = out ? std::min(blockSize(), int(out->frameCount())) : 0;
    if (frames <= 0)
        return true;
    // The first channels have gains and meters; the others pass at unity,
    // but every one of them goes through the limiter.
    float *const *data = out->channels();
    const int all = data ? out->channelCount() : 0;
    const int channels = std::min(all, int(MaxChannels));
    const int rampFrames = ZeGainRamp::framesFor(sampleRate());
    for (int i = 0; i < channels; ++i) {
        float *d = data[i];
        if (!d)
            continue;
        // A new gain is approached over rampFrames frames, since a jump at the block's edge would
        // click. The ramp lives in m_appliedGains, so it carries on across blocks.
        ZeGainRamp &ramp = m_appliedGains[size_t(i)];
        ramp.follow(channelGain(i), rampFrames);
        if (ramp.ramping()) {
            for (int f = 0; f < frames; ++f)
                d[f] *= float(ramp.next());
            continue;
        }
        const float gain = float(ramp.current());
        if (gain == 0.0f)
            std::memset(d, 0, sizeof(float) * size_t(frames));
        else if (gain != 1.0f)
            for (int f = 0; f < frames; ++f)
                d[f] *= gain;
    }
    // Comes after the gains, so the limiter sees the level the faders make, and before metering,
    // so the meters show what leaves the channel. Setting the rate per block follows a changed
    // sample rate.
    if (limitsOutput()) {
        m_limiter.setSampleRate(sampleRate());
        m_limiter.process(data, all, frames);
    }
    if (isMeteringEnabled()) {
        for (int i = 0; i < channels; ++i) {
            const float *d = data[i];
            if (!d)
                continue;
            // Peaks only rise here; decayMeters and muting lower them. With 0.6 stored, a block
            // reaching 0.5 writes nothing, while one reaching 0.7 stores 0.7 and sets the flag.
            const float before = m_peaks[i].load(std::memory_order_relaxed);
            float top = before;
            for (int f = 0; f < frames; ++f)
                top = std::max(top, std::fabs(d[f]));
            if (top > before) {
                m_peaks[i].store(top, std::memory_order_relaxed);
                m_peakRaised[i].store(true, std::memory_order_relaxed);
            }
        }
    }
    return true;
}

// The two meter names lead to the objects in m_meters, not to the values of the same names that
// the constructor adds. A mono channel has no second meter, so MeterRight gives null there.
QGuiValue *ZeAudioChannel::guiValue(const QString &name)
{
    if (name == QLatin1String("MeterLeft"))
        return meterValue(0);
    if (name == QLatin1String("MeterRight"))
        return meterValue(1);
    return ZeValueContainer::guiValue(name);
}

QList<QGuiValue *> ZeAudioChannel::guiValueList(const QString &name, int count)
{
    (void)name;
    QList<QGuiValue *> list;
    const int n = std::min(count, meteredChannels());
    for (int i = 0; i < n; ++i)
        list.append(m_meters[i]);
    return list;
}

void ZeAudioChannel::setName(const QString &name)
{
    setProcessName(name);
    // m_inName ends the round trip: setting the Name value below can lead through valueChanged
    // back into setName, which then stops here. m_name is null until the constructor has made it.
    if (m_inName || !m_name)
        return;
    m_inName = true;
    m_name->setText(ZeAudioValueContainer::name());
    m_name->setValue(1.0); // tells bound labels that the text changed
    setQuietly(m_name, 0.0);
    m_inName = false;
}

void ZeAudioChannel::setSelected(bool selected)
{
    if (!m_inSelect && m_select)
        m_select->setValue(selected ? 1.0 : 0.0);
    ZeAudioValueContainer::setSelected(selected);
}

bool ZeAudioChannel::writeProperties(QDomElement &nodeElement, QDomElement &propertiesElement)
{
    if (takesPartInSolo(m_kind))
        writeDoubleAttribute(propertiesElement, QStringLiteral("Mute"), savedMute() ? 1.0 : 0.0, 0);
    return ZeValueContainer::writeValues(nodeElement, propertiesElement);
}

bool ZeAudioChannel::readProperties(const QDomElement &nodeElement, const QDomElement &propertiesElement)
{
    const bool ok = ZeValueContainer::readValues(nodeElement, propertiesElement);
    // The inserts are switched from the value as it stands after reading; if the channel has no
    // such value, they are switched off.
    QGuiValue *inserts = valueById(InsertsActiveId);
    setInsertsActive(inserts && inserts->value() > 0);
    return ok;
}

QString ZeAudioChannel::valueToText(QGuiValue *value)
{
    if (!value)
        return QString();
    const double v = value->value();
    switch (value->id()) {
    // The gain is twice the value: 0.5 is 0 dB, 1.0 about 6.02 dB and 0.25 about -6.02 dB. Zero
    // has no logarithm, hence its own text.
    case VolumeId:
        if (!(v > 0))
            return QStringLiteral("-inf dB");
        return QGuiValue::numberText(20.0 * std::log10(2.0 * v), 'f', 2) + QStringLiteral(" dB");
    // Distance from the centre on a scale of 100, cut to a whole number: 0.25 reads L 50 and 1.0
    // reads R 100.
    case PanId:
        if (v >= 0.4999 && v < 0.5001)
            return QStringLiteral("C");
        if (v < 0.5)
            return QStringLiteral("L %1").arg(int((0.5 - v) * 200));
        return QStringLiteral("R %1").arg(int((v - 0.5) * 200));
    case NameId:
        return name();
    default:
        return QStringLiteral("%1 %").arg(int(v * 100 + 0.499999));
    }
}

void ZeAudioChannel::textToValue(QGuiValue *value, const QString &text)
{
    // Only the volume takes typed text, in decibels as it is shown; its
    // own read-out read back moves nothing, not even by rounding.
    if (!value || value->id() != VolumeId || text == valueToText(value))
        return;
    // Text that gives no level leaves the fader alone. A level of 0 dB gives 1 / 2 = 0.5; 20 dB
    // gives 10 / 2 = 5, which is held at 1.
    bool read = false;
    const double db = QGuiValue::decibelsFromText(text, &read);
    if (!read)
        return;
    // The gain is 2 x the value: a level beyond the fader's ends is the
    // nearer end (silence, or +6.02 dB at full scale).
    value->setValue(std::clamp(std::pow(10.0, db / 20.0) / 2.0, 0.0, 1.0));
}

QString ZeAudioChannel::editedText(QGuiValue *value, const QString &text)
{
    (void)value;
    return text;
}

void ZeAudioChannel::setMuted(bool muted)
{
    m_mute->setValue(muted ? 1.0 : 0.0);
}

void ZeAudioChannel::setSoloed(bool soloed)
{
    if (m_solo)
        m_solo->setValue(soloed ? 1.0 : 0.0);
}

void ZeAudioChannel::editorClosed()
{
    m_vst->setValue(0.0);
}

void ZeAudioChannel::valueChanged(QGuiValue *value)
{
    if (!value)
        return;
    const double v = value->value();
    switch (value->id()) {
    case VolumeId:
        m_volumeGains[0].store(2.0 * v, std::memory_order_relaxed);
        m_volumeGains[1].store(2.0 * v, std::memory_order_relaxed);
        break;
    case PanId: {
        const float p = float(v);
        double left = 1.0;
        double right = 1.0;
        // The favoured side stays at 1 while the other falls with the square: at 0.25 the right
        // gain is 4 x 0.25 x 0.25 = 0.25. At 0.5 both formulas give 1, so the halves meet without
        // a step.
        if (p < 0.5f)
            right = 4.0 * double(p) * double(p);
        else
            left = 4.0 * double(p - 1.0f) * double(p - 1.0f);
        m_panGains[0].store(left, std::memory_order_relaxed);
        m_panGains[1].store(right, std::memory_order_relaxed);
        break;
    }
    case MuteId:
        // render leaves the peaks alone while muted, so they are cleared here and the meters drop
        // at once instead of sinking step by step.
        if (v != 0) {
            const int n = meteredChannels();
            for (int i = 0; i < n; ++i) {
                m_peaks[i].store(0.0f, std::memory_order_relaxed);
                m_peakRaised[i].store(false, std::memory_order_relaxed);
                m_meters[i]->setValue(0.0);
            }
        }
        requestMute(v != 0);
        break;
    case SoloId:
        // A channel that setKind turned into kind 2 may still own a Solo value; switching it on is
        // undone without a signal.
        if (m_kind == 2) {
            setQuietly(value, 0.0);
            if (soloServer())
                soloServer()->removeClient(this);
        } else {
            requestSolo(v != 0);
        }
        break;
    case NameId:
        // The value works as a trigger: above 0 its text holds a new name, and the quiet return to
        // 0 readies it for the next one.
        if (v > 0) {
            setName(value->text());
            setQuietly(value, 0.0);
        }
        break;
    case SelectId:
        m_inSelect = true;
        setSelected(v > 0);
        m_inSelect = false;
        break;
    case InsertsActiveId:
        setInsertsActive(v > 0);
        break;
    default:
        break;
    }
}
