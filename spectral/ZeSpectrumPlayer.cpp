/*
 * Plays a stored spectrum sample by moving a position through its frames and handing out pitched
 * copies of them. Notes and restarts are only recorded as atomic requests; process() takes them
 * up, advances the position, and outputSpectrum() then builds the frame for that position in a
 * buffer sized beforehand. Changing the sample goes through install(), which resets playback under
 * the lock and returns the old sample, so that the caller decides what becomes of its use. The
 * load and save buttons and the property functions work on the same sample from outside the audio
 * cycle.
 */
#include "spectral/ZeSpectrumPlayer.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QWidget>

#include <algorithm>
#include <cmath>

#include "audio/ZeAudioGraph.h"
#include "audio/ZeAudioSys.h"
#include "core/platform/ZeClock.h"
#include "core/ZeUtilities.h"
#include "spectral/ZeSpectrumSample.h"
#include "spectral/ZeSpectrumSamplePool.h"

namespace {

// Shared by all players and read when an editor opens, so hooks set later do not reach an editor
// that is already built.
ZeSpectrumPlayerEditorHooks g_editorHooks;

constexpr double kFallbackLoadBase = 110.0;
constexpr int kMaxPartials = ZeSpectrumSample::MaxPartials;

// For the file: always a point.
QString shortest(double v)
{
    // The shortest form that reads back as the same double, so saving and loading does not shift
    // the frequency.
    return QString::number(v, 'g', QLocale::FloatingPointShortest);
}

// Resets a button's value without telling anyone.
void quietReset(QGuiValue &value)
{
    // The earlier blocking state is put back afterwards, so a value that was already blocked stays
    // blocked.
    const bool blocked = value.blockSignals(true);
    value.setValue(0.0);
    value.blockSignals(blocked);
}

} // namespace

void ZeSpectrumPlayer::setEditorHooks(const ZeSpectrumPlayerEditorHooks &hooks)
{
    g_editorHooks = hooks;
}

ZeSpectrumPlayer::ZeSpectrumPlayer(ZeSpectrumSample *sample, double defaultBaseFrequency)
    : ZeAudioValueContainer(nullptr, nullptr),
      m_defaultBaseFrequency(std::isfinite(defaultBaseFrequency) && defaultBaseFrequency > 0.0 ? defaultBaseFrequency
                                                                                                 : 220.0)
{
    setTypeName(QStringLiteral("ZeSpectrumPlayer"));
    setProcessName(QStringLiteral("Spectrum Player"));
    setProducesSpectrum(true);
    // install() compares its new frames with these without a null check, so each slot needs a
    // frame, even an empty one, before setSample() below.
    for (auto &frame : m_outputs)
        frame = std::make_unique<ZeSpectrum>();
    setBusType(2, 0);

    m_speed = addValue(QStringLiteral("speed"), SpeedId, 0.75);
    m_offset = addValue(QStringLiteral("offset"), OffsetId, 0.0);
    m_loopStart = addValue(QStringLiteral("loopStart"), LoopStartId, 0.0);
    m_loopEnd = addValue(QStringLiteral("loopEnd"), LoopEndId, 0.5);
    m_loopActive = addValue(QStringLiteral("loopActive"), LoopActiveId, 0.0);
    m_speedEnabled = addValue(QStringLiteral("speedEnabled"), SpeedEnabledId, 1.0);
    // Kept as text as well as a number: onLoad() parses what stands in this field and in the base
    // frequency field.
    m_numPartials = addValueWithText(QStringLiteral("numPartials"), NumPartialsId,
                                     QString::number(DefaultPartialCount), DefaultPartialCount);
    m_baseFrequency = addValueWithText(QStringLiteral("baseFrequency"), BaseFrequencyId,
                                       QGuiValue::numberText(m_defaultBaseFrequency, 'g',
                                                             QLocale::FloatingPointShortest),
                                       m_defaultBaseFrequency);
    // The buttons are the player's but not among its values: neither saved
    // nor on the generic panel.
    m_loadValue.setName(QStringLiteral("load"));
    m_saveValue.setName(QStringLiteral("save"));
    m_loadValue.attach(this, LoadId);
    m_saveValue.attach(this, SaveId);
    setGraphNotifications(true);
    if (sample)
        setSample(sample);
}

ZeSpectrumPlayer::~ZeSpectrumPlayer()
{
    prepareDestroy();
    lock();
    closeEditor();
    // Also cuts the signal connections, so the sample can no longer call into this player once it
    // is given back.
    ZeSpectrumSample *old = install(nullptr);
    giveBack(old);
}

void ZeSpectrumPlayer::lock()
{
    ZeAudioValueContainer::lock();
    // A hand-out that began before the lock finishes first; later ones see
    // the lock and back out.
    for (int waited = 0; m_handingOut.load() != 0 && waited < lockWaitMs; ++waited)
        sleepMs(1);
}

// Makes one output frame per slot, sized like the first frame of the matching channel, or empty
// where there is none. A mono sample thus fills slot 0 and leaves the others empty. The frame time
// is that of the last channel that had a frame, and 0 without a sample, which keeps process() from
// playing.
ZeSpectrumPlayer::Outputs ZeSpectrumPlayer::buildOutputs(ZeSpectrumSample *sample, int channels,
                                                        double *frameTime) const
{
    Outputs fresh;
    *frameTime = 0.0;
    for (int i = 0; i < OutputCount; ++i) {
        const ZeSpectrum *first = sample && i < channels ? sample->frame(i, 0) : nullptr;
        if (first) {
            *frameTime = first->frameTime();
            fresh[size_t(i)] = std::make_unique<ZeSpectrum>(first->count(), first->frameTime(),
                                                            sample->baseFrequency());
        } else {
            fresh[size_t(i)] = std::make_unique<ZeSpectrum>();
        }
    }
    return fresh;
}

// Makes sample the current one and returns the previous one, without giving it back. The new
// frames are allocated before the lock, so the audio side is not held up by that. Playback stops
// and returns to the start even if the sample is the same, as its frames may have changed.
ZeSpectrumSample *ZeSpectrumPlayer::install(ZeSpectrumSample *sample)
{
    const int channels = sample ? std::min({sample->channelCount(), channelCount(), int(OutputCount)}) : 0;
    double frameTime = 0.0;
    Outputs fresh = buildOutputs(sample, channels, &frameTime);
    bool sameShape = true;
    for (size_t i = 0; i < fresh.size(); ++i)
        sameShape = sameShape && fresh[i]->count() == m_outputs[i]->count();

    ZeSpectrumSample *old = m_sample;
    {
        // Frames a consumer may still be reading are replaced only with the
        // whole audio thread held off; frames of the same size are kept.
        std::unique_ptr<ZeAudioChange> suspend;
        // Declared outside the lock and so released after unlock(): the audio thread resumes only
        // when frames, sample and channel count fit together again.
        if (!sameShape)
            suspend = std::make_unique<ZeAudioChange>();
        lock();
        m_playing.store(false);
        m_restartRequested.store(false);
        m_playPosition = 0.0;
        m_framePosition = 0.0;
        m_changedCountdown = 0;
        if (!sameShape)
            m_outputs.swap(fresh);
        m_sample = sample;
        m_guardedSample = sample;
        m_channelsInUse = channels;
        m_frameTime = frameTime;
        unlock();
    }
    // fresh now holds the frames no longer used.
    retire([frames = std::move(fresh)] {});
    // Reinstalling the same sample keeps its connections. Connecting again would make each signal
    // arrive twice.
    if (old != sample) {
        if (old)
            disconnect(old, nullptr, this, nullptr);
        if (sample) {
            connect(sample, &ZeSpectrumSample::aboutToBeDeleted, this, &ZeSpectrumPlayer::sampleGoing);
            connect(sample, &ZeSpectrumSample::framesReplaced, this, &ZeSpectrumPlayer::framesReplaced);
        }
    }
    return old;
}

void ZeSpectrumPlayer::giveBack(ZeSpectrumSample *sample)
{
    ZeSpectrumSamplePool::giveBack(sample);
}

// Takes over one use of the sample, which is given back when another replaces it or the player is
// destroyed. Setting the current sample again also gives back one use, so the caller must have
// obtained one for this call as well.
void ZeSpectrumPlayer::setSample(ZeSpectrumSample *sample)
{
    ZeSpectrumSample *old = install(sample);
    // A cycle the lock gave up on may still read the old sample; the pool
    // may delete it meanwhile at shut-down.
    retire([old = QPointer<ZeSpectrumSample>(old)] { ZeSpectrumSamplePool::giveBack(old.data()); });
    if (ZeAudioGraph *g = graph(); g && !g->listener())
        g->emitChanged();
}

void ZeSpectrumPlayer::sampleGoing(ZeSpectrumSample *sample)
{
    if (sample != m_sample)
        return;
    // Deleted by someone else (the pool at shut-down): its use is gone with it.
    install(nullptr);
}

void ZeSpectrumPlayer::framesReplaced(ZeSpectrumSample *sample)
{
    if (sample == m_sample)
        install(sample); // same sample, same use: sized afresh
}

// A restart still waiting for its cycle counts as playing, so the answer is true right after
// restart().
bool ZeSpectrumPlayer::isPlaying() const
{
    return m_playing.load() || m_restartRequested.load();
}

double ZeSpectrumPlayer::restartPosition() const
{
    const ZeSpectrumSample *s = m_sample;
    if (!s)
        return 0.0;
    const double d = s->duration();
    // The offset is a fraction of the duration. An offset of 1.0 in a 3 s sample would start at
    // the very end, so it is moved back one second to 2 s; a 0.5 s sample starts at 0 instead. The
    // negated test below catches NaN along with negative values.
    double p = value(m_offset, 0.0) * d;
    if (!(p >= 0.0))
        p = 0.0;
    if (p >= d)
        p = std::max(d - 1.0, 0.0);
    return p;
}

void ZeSpectrumPlayer::restart()
{
    m_restartRequested.store(true);
}

void ZeSpectrumPlayer::stop()
{
    // The request is cleared first: the other way round, a cycle in between could take it up and
    // set m_playing again after it was cleared.
    m_restartRequested.store(false);
    m_playing.store(false);
}

void ZeSpectrumPlayer::applyRestart()
{
    m_playPosition = restartPosition();
    m_framePosition = 0.0;
    const ZeSpectrumSample *s = m_sample;
    if (s && s->frameCount() >= 1 && m_channelsInUse > 0 && m_frameTime > 0.0) {
        m_playing.store(true);
        // process() raises this to 2 in the same cycle and clears it in the next, so the frames of
        // just one cycle are marked as changed.
        m_changedCountdown = 1;
    }
}

void ZeSpectrumPlayer::noteOn(double frequency, double, int)
{
    // The frequency is stored before the flag, so a cycle that sees the flag also sees this note's
    // frequency. Of several notes between two cycles only the last one sounds.
    m_pendingNoteFrequency.store(frequency);
    m_notePending.store(true);
}

void ZeSpectrumPlayer::startNote(double frequency)
{
    m_noteFrequency.store(frequency, std::memory_order_relaxed);
    const ZeSpectrumSample *s = m_sample;
    if (!s)
        return;
    double c = s->baseFrequency();
    if (!(c > 0.0))
        c = m_defaultBaseFrequency;
    // The factor is the note over the sample's base: 220 Hz on a base of 110 Hz doubles each
    // partial. A note of 0 or below, or a quotient that is not finite, plays at the original
    // pitch.
    double factor = 1.0;
    if (frequency > 0.0 && c > 0.0 && std::isfinite(frequency / c))
        factor = frequency / c;
    m_pitchFactor.store(factor, std::memory_order_relaxed);
    restart();
}

void ZeSpectrumPlayer::pitchBend(double bend)
{
    const ZeSpectrumSample *s = m_sample;
    const double c = s ? s->baseFrequency() : 0.0;
    const double note = m_noteFrequency.load(std::memory_order_relaxed);
    if (!(c > 0.0) || !(note > 0.0))
        return;
    // Works out as note / c + bend / 6. With c = 120, note = 240 and bend = 1 it is (20 + 240) /
    // 120, about 2.17 instead of 2.
    const double factor = (c / 6.0 * bend + note) / c;
    // A wild bend must not turn every partial into noise or NaN.
    if (std::isfinite(factor) && factor > 0.0)
        m_pitchFactor.store(factor, std::memory_order_relaxed);
}

// Ignores the channel because a mono sample serves them all, and tells whether frames exist, not
// whether they are playing.
bool ZeSpectrumPlayer::hasSpectrum(int) const
{
    const ZeSpectrumSample *s = m_sample;
    return s && s->frameCount() >= 1;
}

double ZeSpectrumPlayer::advance(double position, double rate, double blockSeconds, double duration, bool loop,
                                 double loopStart, double loopEnd)
{
    const double old = position;
    double p = old + rate * blockSeconds;
    if (loop && loopStart < loopEnd) {
        const double l0 = loopStart * duration;
        const double l1 = loopEnd * duration;
        // Wraps only when this step crosses the loop's edge. With a duration of 10 and a loop end
        // of 0.5, a position of 6 is already past the edge at 5 and plays on to the end.
        if (rate > 0.0) {
            if (p >= l1 && l1 >= old)
                p = l0 + (p - old);
        } else if (rate < 0.0) {
            if (l0 >= p && old >= l0)
                p = l1 - (old - p);
        }
    }
    if (!(p >= 0.0))
        p = 0.0; // NaN as well
    return std::min(p, duration);
}

bool ZeSpectrumPlayer::process()
{
    if (!beginCycle())
        return hasOutput();

    // The note comes before the restart check because startNote() itself requests a restart, which
    // is then carried out in this same cycle.
    if (m_notePending.exchange(false))
        startNote(m_pendingNoteFrequency.load());
    if (m_restartRequested.exchange(false))
        applyRestart();

    const ZeSpectrumSample *s = m_sample;
    const int frames = s ? s->frameCount() : 0;
    if (!m_playing.load() || !s || frames < 1 || m_channelsInUse <= 0 || !(m_frameTime > 0.0))
        return endCycle(false);

    if (m_changedCountdown == 1)
        m_changedCountdown = 2;
    else if (m_changedCountdown == 2)
        m_changedCountdown = 0;

    const double rate = sampleRate();
    // The time one block covers, about 0.0107 s for 512 samples at 48000 Hz. Without a rate it is
    // 0 and the position stands still.
    const double blockSeconds = rate > 0.0 ? double(blockSize()) / rate : 0.0;
    const double speed = value(m_speedEnabled, 1.0) > 0.0 ? (value(m_speed, 0.75) - 0.5) * 4.0 : 0.75;
    // Reaching the end does not clear m_playing: the position stays at the duration until a
    // restart, a loop or a negative speed moves it.
    m_playPosition = advance(m_playPosition, speed, blockSeconds, s->duration(), value(m_loopActive, 0.0) > 0.0,
                             value(m_loopStart, 0.0), value(m_loopEnd, 0.5));
    const double fp = m_playPosition / m_frameTime;
    // A position at the duration can divide to the frame count itself, one past the last index,
    // hence the upper limit.
    m_framePosition = std::clamp(std::isfinite(fp) ? fp : 0.0, 0.0, double(frames - 1));
    return endCycle(true);
}

ZeSpectrum *ZeSpectrumPlayer::handOut(ZeSpectrum *out, const ZeSpectrum *frame)
{
    // Output frames are sized when the sample is set: a frame of another
    // size is not handed out rather than allocated for here.
    if (!frame || !out || frame->count() != out->count() || out->count() == 0)
        return nullptr;
    // The sample may be shared with other players, so the pitch is applied to this player's copy
    // and the stored frame stays as it is.
    out->copy(*frame);
    out->setBaseFrequency(m_sample->baseFrequency());
    out->scale(1.0, m_pitchFactor.load(std::memory_order_relaxed));
    return out;
}

ZeSpectrum *ZeSpectrumPlayer::outputSpectrum(int channel, int index)
{
    if (channel < 0)
        return nullptr;
    // Counts this call before looking at the lock, while lock() takes the lock before looking at
    // the count. One side therefore notices the other; checking the lock first would let a call
    // slip through between the two. The destructor lowers the count on each of the returns below.
    struct HandOut
    {
        std::atomic<int> &count;
        explicit HandOut(std::atomic<int> &c) : count(c) { count.fetch_add(1); }
        ~HandOut() { count.fetch_sub(1); }
    } handing(m_handingOut);
    if (lockCount() > 0)
        return nullptr;

    const ZeSpectrumSample *s = m_sample;
    const int frames = s ? s->frameCount() : 0;
    if (!s || m_channelsInUse <= 0 || frames < 1)
        return nullptr;
    if (channel >= m_channelsInUse)
        channel = 0; // a mono sample serves every channel
    ZeSpectrum *out = m_outputs[size_t(channel)].get();
    ZeSpectrum *result = nullptr;

    // Index 0 or below asks for the frame at the play position; a positive index names a stored
    // frame directly, whatever the position is.
    if (index <= 0) {
        const double fp = m_framePosition;
        const int k = std::max(0, int(std::trunc(fp - 1.0)));
        const ZeSpectrum *a = s->frame(channel, k);
        if (!a)
            return nullptr;
        if (k == 0 || k >= frames - 1) {
            result = handOut(out, a);
        } else {
            const ZeSpectrum *b = s->frame(channel, k + 1);
            if (!b || b->count() != a->count() || out->count() != a->count())
                return nullptr;
            if (!out->interpolate(a, b, fp))
                return nullptr;
            out->setFrameTime(a->frameTime());
            out->setBaseFrequency(a->baseFrequency());
            out->scale(1.0, m_pitchFactor.load(std::memory_order_relaxed));
            result = out;
        }
    } else {
        const ZeSpectrum *first = s->frame(channel, 0);
        const double t0 = first ? first->frameTime() : 0.0;
        const double d = s->duration();
        const double ls = value(m_loopStart, 0.0);
        const double le = value(m_loopEnd, 0.5);
        // Folds an index past the loop end back into the loop. With a frame time of 0.5, a
        // duration of 100 and a loop from 0.25 to 0.5, index 160 lies at 80; (80 - 25) mod 25 + 25
        // = 30, which is frame 60. The range is tested before the cast, since converting a double
        // that does not fit an int is undefined.
        if (value(m_loopActive, 0.0) > 0.0 && ls < le && t0 > 0.0 && index * t0 > d * le) {
            const double wrapped = (std::fmod(index * t0 - d * ls, d * le - d * ls) + d * ls) / t0;
            index = std::isfinite(wrapped) && wrapped >= 0.0 && wrapped < double(frames) ? int(wrapped) : -1;
        }
        // Past the frames with looping off: nothing.
        result = handOut(out, s->frame(channel, index));
    }
    if (result && m_changedCountdown != 0)
        result->setChanged(true);
    return result;
}

void ZeSpectrumPlayer::valueChanged(QGuiValue *v)
{
    if (v == &m_loadValue)
        onLoad();
    else if (v == &m_saveValue)
        onSave();
}

void ZeSpectrumPlayer::onLoad()
{
    if (m_loadValue.value() == 0.0)
        return;
    quietReset(m_loadValue);
    bool ok = false;
    double base = QGuiValue::numberFromText(m_baseFrequency->text(), &ok);
    // Half the sample rate is the highest frequency that can be represented, so a base above it is
    // refused like one below 20 Hz. With an unknown rate only the lower limit applies.
    const double rate = sampleRate();
    if (!ok || !(base >= 20.0) || (rate > 0.0 && base > rate / 2.0))
        base = kFallbackLoadBase;
    int n = m_numPartials->text().trimmed().toInt(&ok, 10);
    if (!ok || n < 1 || n > kMaxPartials)
        n = DefaultPartialCount;
    ZeSpectrumSamplePool *pool = ZeSpectrumSamplePool::instance();
    if (!pool)
        return;
    QPointer<ZeSpectrumPlayer> self(this);
    ZeSpectrumSample *chosen = pool->selectSample(base, n);
    // The pool is looked up again because the pointer fetched before the dialogs may be stale by
    // now, and no member may be touched any more.
    if (!self) {
        // The player went while the dialogs ran events.
        if (chosen && ZeSpectrumSamplePool::instance())
            ZeSpectrumSamplePool::instance()->releaseSample(chosen);
        return;
    }
    if (!chosen)
        return;
    // Stored only once a sample was chosen, so a cancelled dialog leaves the figures that
    // writeProperties() saves matching the current sample.
    m_defaultBaseFrequency = base;
    m_partialCount = n;
    setSample(chosen);
}

void ZeSpectrumPlayer::onSave()
{
    // A toggle's second click sends 0: only a press saves.
    if (m_saveValue.value() == 0.0)
        return;
    quietReset(m_saveValue);
    ZeSpectrumSample *s = m_guardedSample.data();
    if (!s)
        return;
    // The suggested name is cut at the first dot: "bell.v2.wav" becomes "bell.sssamp" in the
    // current folder.
    const QDir here = QDir::current();
    QString path = here.filePath(QFileInfo(s->name()).baseName() + QStringLiteral(".sssamp"));
    // Never over an existing file or a link (even one that leads nowhere),
    // nor into a folder that cannot be written: the user is asked instead.
    if (isNameTaken(path) || !QFileInfo(here.absolutePath()).isWritable()
        || QFileInfo(s->name()).baseName().isEmpty())
        path.clear();
    s->addRef(); // the dialogs let events run
    s->save(path);
    s->release();
}

void ZeSpectrumPlayer::openEditor()
{
    ZeAudioValueContainer::openEditor();
    QWidget *window = editor();
    if (!window)
        return;
    // Makes room for a strip of 25 pixels at the top. This has to happen before the buttons are
    // added, or they would be moved down as well.
    const QList<QWidget *> children = window->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget *child : children)
        child->move(child->pos() + QPoint(0, 25));
    if (g_editorHooks.addButtons)
        g_editorHooks.addButtons(this, window, &m_loadValue, &m_saveValue);
    // Widgets added to a window already on screen stay hidden until shown.
    for (QWidget *child : window->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        if (!child->testAttribute(Qt::WA_WState_ExplicitShowHide))
            child->show();
    // Taken after the widgets are shown, since childrenRect() leaves out hidden ones.
    // QRect::right() is left + width - 1, hence the + 1 before the margin of 21: a widget at x =
    // 10 that is 200 wide gives 209 + 1 + 21 = 231.
    const QRect bounds = window->childrenRect();
    window->resize(bounds.right() + 1 + 21, bounds.bottom() + 1 + 21);
}

bool ZeSpectrumPlayer::writeProperties(QDomElement &nodeElement, QDomElement &propertiesElement)
{
    const bool ok = ZeAudioValueContainer::writeProperties(nodeElement, propertiesElement);
    // Without a sample no attribute is written, and readProperties() then loads none.
    if (ZeSpectrumSample *s = m_guardedSample.data())
        writeStringAttribute(propertiesElement, QStringLiteral("sample"), s->name());
    writeIntAttribute(propertiesElement, QStringLiteral("numPartials"), m_partialCount);
    writeStringAttribute(propertiesElement, QStringLiteral("baseFrequency"), shortest(m_defaultBaseFrequency));
    return ok;
}

bool ZeSpectrumPlayer::readProperties(const QDomElement &nodeElement, const QDomElement &propertiesElement)
{
    const bool ok = ZeAudioValueContainer::readProperties(nodeElement, propertiesElement);
    // Figures out of range fall back to the defaults before they reach the fields or the analysis,
    // so a damaged file cannot ask for 0 partials.
    int n = readIntAttribute(propertiesElement, QStringLiteral("numPartials"), DefaultPartialCount);
    if (n < 1 || n > kMaxPartials)
        n = DefaultPartialCount;
    double base = readDoubleAttribute(propertiesElement, QStringLiteral("baseFrequency"), 220.0);
    if (!std::isfinite(base) || !(base > 0.0))
        base = 220.0;
    m_partialCount = n;
    m_defaultBaseFrequency = base;
    m_numPartials->setText(QString::number(n));
    m_baseFrequency->setText(QGuiValue::numberText(base, 'g', QLocale::FloatingPointShortest));

    const QString path = readStringAttribute(propertiesElement, QStringLiteral("sample"), QString());
    if (!path.isEmpty()) {
        // Asked for with this player's own figures: a shared sample is
        // never analysed again underneath its other players.
        ZeSpectrumSample *s = nullptr;
        if (ZeSpectrumSamplePool *pool = ZeSpectrumSamplePool::instance()) {
            s = pool->getSample(path, base, n);
        } else {
            // With no pool the player loads its own copy: a .wav is analysed with these figures,
            // anything else is read as a stored spectrum. If that fails, the current sample stays,
            // and the return value still reports only what the base class read.
            s = new ZeSpectrumSample;
            const bool loaded = path.endsWith(QStringLiteral(".wav"), Qt::CaseInsensitive)
                                    ? s->importAudio(path, base, n)
                                    : s->load(path);
            if (!loaded) {
                delete s;
                s = nullptr;
            }
        }
        if (s)
            setSample(s);
    }
    return ok;
}
