/*
 * Shapes spectra partial by partial, or generates them from gains while a note is on. The GUI side
 * writes gains and factors into atomic tables through valueChanged and rebuilds the value objects
 * in setPartialCount; process reads both. It takes modulation from audio sources when a proxy is
 * set, then either calls generate or pulls spectral sources through applyToSpectrum, and ends in
 * finishCycle, which publishes frame 0 for displays. Arrays and values are replaced by one
 * pattern: build, swap under the lock, hand the old ones to retire.
 */
#include "spectral/ZeSpectrumTool.h"

#include <QWidget>

#include <algorithm>
#include <cmath>
#include <utility>

#include "audio/ZeAudioBuffer.h"
#include "core/QGuiValue.h"
#include "spectral/ZeSpectrumSources.h"

namespace {
ZeSpectrumToolEditorHooks g_editorHooks;
std::atomic<void (*)()> g_shapingHook{nullptr};

// A proxy chain that loops back must not hang the audio thread.
constexpr int MaxProxyHops = 64;

float clampUnit(double v)
{
    if (!(v >= 0.0))
        return 0.0f; // also NaN
    return v > 1.0 ? 1.0f : float(v);
}
}

void ZeSpectrumTool::setEditorHooks(const ZeSpectrumToolEditorHooks &hooks)
{
    g_editorHooks = hooks;
}

void ZeSpectrumTool::setShapingHook(void (*hook)())
{
    g_shapingHook.store(hook);
}

ZeSpectrumTool::ZeSpectrumTool(ZeMediaDevice *device, ZeObject *owner)
    : ZeAudioValueContainer(device, owner)
{
    setTypeName(QStringLiteral("ZeSpectrumTool"));
    setProcessName(QStringLiteral("Spectrum Tool"));
    setProducesSpectrum(true);
    for (int i = 0; i < MaxPartials; ++i) {
        m_gain[size_t(i)].store(0.5f, std::memory_order_relaxed);
        m_frequencyFactor[size_t(i)].store(0.5f, std::memory_order_relaxed);
        m_modulation[size_t(i)].store(0.5f, std::memory_order_relaxed);
    }
    // setPartialCount dereferences these frames, so they must exist before it is called below.
    for (auto &frame : m_outputs)
        frame = std::make_unique<ZeSpectrum>();
    setBusType(2, 0);
    setPartialCount(64);
    setGraphNotifications(true);
}

ZeSpectrumTool::~ZeSpectrumTool()
{
    // Out of the audio system first, so a tool that shapes with our gains
    // lets go of us before they are freed.
    prepareDestroy();
    closeEditor();
}

bool ZeSpectrumTool::setPartialCount(int n)
{
    // Gain tables and value ids have room for 1024 partials, no more.
    if (n < 1 || n > MaxPartials)
        return false;

    // The right-tool flag is the one value carried across a rebuild; the others return to their
    // defaults. On the constructor's call the pointer is still null.
    const bool wasRight = m_rightTool && m_rightTool->value() > 0.0;
    const bool editorWasOpen = editor() != nullptr;
    closeEditor();

    // A cycle that meets the lock skips and publishes nothing, so the new
    // values and arrays are made before it and the old ones freed after it:
    // the lock covers only the exchange.
    const double base = sampleRate() / (2.0 * n);
    QList<QGuiValue *> values, amplitudes, frequencies;
    values.reserve(2 * n + 6);
    amplitudes.reserve(n);
    frequencies.reserve(n);
    // Ids run from 1 for amplitudes and 1025 for frequencies, so partial 0 gets 1 and 1025;
    // valueChanged reverses this to find the table slot.
    for (int i = 1; i <= n; ++i) {
        amplitudes.append(makeValue(QStringLiteral("amp%1").arg(i), FirstAmplitudeId - 1 + i, 0.5, true, false));
        frequencies.append(makeValue(QStringLiteral("frq%1").arg(i), FirstFrequencyId - 1 + i, 0.5, true, false));
        values << amplitudes.last() << frequencies.last();
    }
    QGuiValue *const generate = makeValue(QStringLiteral("generate"), GenerateId, 0.0, true, false);
    QGuiValue *const generateInverse = makeValue(QStringLiteral("generateInverse"), GenerateInverseId, 0.0, true, false);
    QGuiValue *const generateVolume =
        makeValue(QStringLiteral("generateVolume"), GenerateVolumeId, 0.125, true, false);
    QGuiValue *const pitchShift = makeValue(QStringLiteral("pitchShift"), PitchShiftId, 0.5, true, false);
    QGuiValue *const addGenerateVolume =
        makeValue(QStringLiteral("addGenerateVolume"), AddGenerateVolumeId, 0.0, true, false);
    QGuiValue *const rightTool = makeValue(QStringLiteral("rightTool"), RightToolId, wasRight ? 1.0 : 0.0, true, false);
    values << generate << generateInverse << generateVolume << pitchShift << addGenerateVolume << rightTool;
    std::array<ZeSpectrum, OutputCount> spares;
    for (ZeSpectrum &spare : spares)
        spare.resize(n);

    lock();
    m_values.swap(values);
    m_amplitudeValues.swap(amplitudes);
    m_frequencyValues.swap(frequencies);
    m_generate = generate;
    m_generateInverse = generateInverse;
    m_generateVolume = generateVolume;
    m_pitchShift = pitchShift;
    m_addGenerateVolume = addGenerateVolume;
    m_rightTool = rightTool;
    m_partialCount = n;
    // Half the sample rate spread over n partials: 48000 Hz and 64 partials give 375 Hz.
    m_baseFrequency.store(base, std::memory_order_relaxed);
    for (size_t c = 0; c < OutputCount; ++c) {
        ZeSpectrum &frame = *m_outputs[c];
        if (frame.count() != n) {
            frame.swapArray(spares[c]);
            frame.setChanged(false); // a fresh frame, as one of another size starts
        }
        frame.setFrameTime(0.1);
        frame.setBaseFrequency(base);
    }
    // The tables must return to 0.5 together with the new values, since shaping reads gains from
    // the table in one mode and from the value objects in another.
    for (size_t i = 0; i < size_t(n); ++i) {
        m_gain[i].store(0.5f, std::memory_order_relaxed);
        m_modulation[i].store(0.5f, std::memory_order_relaxed);
        m_frequencyFactor[i].store(0.5f, std::memory_order_relaxed);
    }
    unlock();

    // `values` now holds the old values, `spares` the old arrays, and the
    // two lists the old lists a late cycle may still read.
    retire([values, amplitudes, frequencies, old = std::move(spares)] { qDeleteAll(values); });
    if (editorWasOpen)
        openEditor();
    return true;
}

void ZeSpectrumTool::setFrameCount(int count)
{
    if (count < 1)
        return;
    // Sized before the lock; the old arrays are freed after it.
    std::array<ZeSpectrum, OutputCount> spares;
    for (ZeSpectrum &spare : spares)
        spare.resize(count);
    lock();
    for (size_t c = 0; c < OutputCount; ++c) {
        ZeSpectrum &frame = *m_outputs[c];
        if (!frame.partials() || frame.count() != count)
            frame.swapArray(spares[c]);
    }
    unlock();
    retire([old = std::move(spares)] {});
}

void ZeSpectrumTool::setModes(bool editAmplitudes, bool editFrequencies)
{
    // Unchanged modes return early because the rebuild below resets gains and factors to 0.5 and
    // closes and reopens an open editor.
    if (editAmplitudes == m_editAmplitudes && editFrequencies == m_editFrequencies)
        return;
    m_editAmplitudes = editAmplitudes;
    m_editFrequencies = editFrequencies;
    setPartialCount(m_partialCount);
}

void ZeSpectrumTool::setFrequencyRange(double low, double high)
{
    // Kept even without a window; openEditor passes the range on to the next one.
    m_minFrequency = low;
    m_maxFrequency = high;
    if (QWidget *window = editor(); window && g_editorHooks.setFrequencyRange)
        g_editorHooks.setFrequencyRange(window, low, high);
}

void ZeSpectrumTool::valueChanged(QGuiValue *value)
{
    if (!value)
        return;
    const int id = value->id();
    // Id 1 lands in gain slot 0 and id 1025 in factor slot 0. Higher ids, such as pitch shift,
    // have no table and are read from their value objects when needed.
    if (id >= FirstAmplitudeId && id < FirstAmplitudeId + MaxPartials)
        m_gain[size_t(id - FirstAmplitudeId)].store(float(value->value()), std::memory_order_relaxed);
    else if (id >= FirstFrequencyId && id < FirstFrequencyId + MaxPartials)
        m_frequencyFactor[size_t(id - FirstFrequencyId)].store(float(value->value()), std::memory_order_relaxed);
}

void ZeSpectrumTool::noteOn(double frequency, double, int)
{
    m_baseFrequency.store(frequency, std::memory_order_relaxed);
    for (int i = 0; i < m_partialCount; ++i)
        m_modulation[size_t(i)].store(0.5f, std::memory_order_relaxed);
    m_noteActive.store(true, std::memory_order_relaxed);
}

void ZeSpectrumTool::noteOff(double)
{
    m_noteActive.store(false, std::memory_order_relaxed);
}

ZeSpectrum *ZeSpectrumTool::outputSpectrum(int channel, int)
{
    if (channel < 0 || channel >= channelCount() || channel >= OutputCount)
        return nullptr;
    ZeSpectrum *frame = m_outputs[size_t(channel)].get();
    frame->setBaseFrequency(m_baseFrequency.load(std::memory_order_relaxed));
    return frame;
}

float ZeSpectrumTool::gain(int i) const
{
    return i >= 0 && i < MaxPartials ? m_gain[size_t(i)].load(std::memory_order_relaxed) : 0.0f;
}

float ZeSpectrumTool::frequencyFactor(int i) const
{
    return i >= 0 && i < MaxPartials ? m_frequencyFactor[size_t(i)].load(std::memory_order_relaxed) : 0.0f;
}

float ZeSpectrumTool::modulation(int i) const
{
    return i >= 0 && i < MaxPartials ? m_modulation[size_t(i)].load(std::memory_order_relaxed) : 0.0f;
}

double ZeSpectrumTool::pitchFactor() const
{
    const double v = m_pitchShift ? m_pitchShift->value() : 0.5;
    // Two straight pieces that meet at 1: value 0 gives 0.5, 0.5 gives 1, 0.75 gives 1.5 and 1
    // gives 2, so the range is an octave either way.
    return v < 0.5 ? v + 0.5 : 2.0 * v;
}

const ZeSpectrumTool *ZeSpectrumTool::proxyTool() const
{
    const ZeSpectrumTool *tool = this;
    // The walk ends at a tool whose proxy is itself or not a tool. In a loop the hop limit ends
    // it, and the tool reached by then is used.
    for (int hop = 0; hop < MaxProxyHops; ++hop) {
        // The audio thread's copy of the proxy, never the guarded pointer.
        const auto *next = qobject_cast<const ZeSpectrumTool *>(tool->audioProxy());
        if (!next || next == tool)
            break;
        tool = next;
    }
    return tool;
}

float ZeSpectrumTool::proxyAmplitude(int i) const
{
    return proxyTool()->gain(i);
}

float ZeSpectrumTool::proxyFrequency(int i) const
{
    return proxyTool()->frequencyFactor(i);
}

bool ZeSpectrumTool::process()
{
    // When no cycle begins, the earlier result is reported. From here on each exit goes through
    // finishCycle, so that endCycle matches this call.
    if (!beginCycle())
        return hasOutput();

    const int n = m_partialCount;
    bool modulated = false;
    if (audioProxy()) {
        // Held const so that iterating it never detaches (allocates).
        const QList<ZeAudioProcess *> audioSources = sources(0);
        for (ZeAudioProcess *source : audioSources) {
            if (!source || source->producesSpectrum())
                continue;
            source->process();
            const ZeAudioBuffer *buffer = source->outputBuffer();
            const float *samples = buffer ? buffer->channel(0) : nullptr;
            // Never read past what the source actually holds.
            const int length = buffer ? std::min(blockSize(), buffer->frameCount()) : 0;
            if (!samples || length <= 0)
                continue;
            // The block may be shorter than last time, so the saved position is wrapped into it; a
            // NaN falls back to 0.
            double position = std::fmod(m_modulationPosition, double(length));
            if (!(position >= 0.0))
                position = 0.0;
            // One block is spread over the partials: 512 samples and 64 partials give a step of 8,
            // reading samples 0, 8, 16 up to 504 from position 0.
            const double step = double(length) / n;
            for (int i = 0; i < n; ++i) {
                const float s = samples[std::min(int(position), length - 1)];
                position = std::fmod(position + step, double(length));
                // Maps a sample from -1..1 to 0..1: a zero sample gives 0.5, which generate treats
                // as no shift.
                m_modulation[size_t(i)].store(clampUnit((double(s) + 1.0) * 0.5), std::memory_order_relaxed);
            }
            m_modulationPosition = position;
            modulated = true;
        }
    }

    // Generating replaces shaping: spectral sources are not pulled in this mode, and without an
    // active note the cycle has no output.
    if (m_generate && m_generate->value() > 0.0) {
        if (!m_noteActive.load(std::memory_order_relaxed))
            return finishCycle(false);
        generate(modulated);
        m_activeCount.store(n, std::memory_order_relaxed);
        return finishCycle(true);
    }

    pullSpectrumSources(*this, [this](ZeAudioProcess *source) {
        // Only 16 output frames exist; higher source channels are ignored.
        const int channels = std::min(source->channelCount(), int(OutputCount));
        for (int c = 0; c < channels; ++c) {
            // applyToSpectrum overwrites the output frame, so sources that share a channel are not
            // summed; the later one stays.
            if (const ZeSpectrum *frame = source->outputSpectrum(c, 0))
                applyToSpectrum(frame, c);
        }
    });
    return finishCycle(true);
}

// Closes each cycle that process opened. Without output it publishes an empty frame, so a display
// can clear instead of keeping the last note.
bool ZeSpectrumTool::finishCycle(bool hasOutput)
{
    // Displays copy this instead of reading the frame the next cycle rewrites.
    if (hasOutput)
        m_snapshot->publish(*m_outputs[0], m_baseFrequency.load(std::memory_order_relaxed));
    else
        m_snapshot->publish(nullptr, 0, m_baseFrequency.load(std::memory_order_relaxed));
    return endCycle(hasOutput);
}

void ZeSpectrumTool::generate(bool modulated)
{
    const int n = m_partialCount;
    const double base = m_baseFrequency.load(std::memory_order_relaxed);
    // Gains and factors come from the end of the proxy chain, while modulation, volume and the
    // inverse switch are this tool's own.
    const ZeSpectrumTool *source = proxyTool();
    const bool inverse = m_generateInverse && m_generateInverse->value() > 0.0;
    const double volume = m_generateVolume ? m_generateVolume->value() : 0.125;
    const int channels = std::min(channelCount(), int(OutputCount));
    for (int c = 0; c < channels; ++c) {
        ZeSpectrum *out = m_outputs[size_t(c)].get();
        if (out->count() != n)
            out->resize(n); // only after a change of partial count
        ZeSpectrum::Partial *p = out->partials();
        if (!p)
            continue;
        for (int i = 0; i < n; ++i) {
            const double a = source->gain(i);
            const double q = source->frequencyFactor(i);
            const double harmonic = i * base;
            if (modulated) {
                p[i].amplitude = float(a);
                // Both offsets are measured from 0.5 and add up: harmonic 200 Hz with modulation
                // 0.75 and factor 0.75 gives (0.25 + 0.25) * 200 + 200 = 300 Hz.
                p[i].frequency = float(((m_modulation[size_t(i)].load(std::memory_order_relaxed) - 0.5) + (q - 0.5))
                                           * harmonic + harmonic);
            } else {
                // Gain 0.25 gives 0.5 plain, or 1.5 * 0.125 = 0.1875 when inverse at the default
                // volume, which acts on the inverse form only.
                p[i].amplitude = float(inverse ? inverseCurve(2.0 * a) * volume : 2.0 * a);
                p[i].frequency = float(q * harmonic + 0.5 * harmonic);
            }
        }
    }
}

void ZeSpectrumTool::applyToSpectrum(const ZeSpectrum *in, int channel)
{
    if (!in || channel < 0 || channel >= OutputCount)
        return;
    ZeSpectrum *out = m_outputs[size_t(channel)].get();
    if (out != in)
        out->copyFormat(*in);
    // The smaller count bounds the loops below: 1025 input partials with 64 in the tool shape 64.
    const int active = std::min(in->count(), m_partialCount);
    m_activeCount.store(active, std::memory_order_relaxed);
    const ZeSpectrum::Partial *src = in->partials();
    ZeSpectrum::Partial *dst = out->partials();
    if (!src || !dst || active <= 0)
        return;
    // The value lists are read through what is taken here: a change that
    // lands while a late cycle shapes swaps in new lists, and the old ones
    // stay until that cycle has ended. at() and constBegin() never detach
    // (which would allocate here).
    const int listed = std::min(m_amplitudeValues.size(), m_frequencyValues.size());
    const QList<QGuiValue *>::const_iterator amplitudeValue = m_amplitudeValues.constBegin();
    const QList<QGuiValue *>::const_iterator frequencyValue = m_frequencyValues.constBegin();
    if (void (*hook)() = g_shapingHook.load(std::memory_order_relaxed))
        hook();
    const float base = float(in->baseFrequency());
    const float p = float(pitchFactor());
    // Remembered so that keepsSilence can tell whether the pitch has moved since.
    m_shapedPitch = p;

    // Gains only: amplitudes come from the atomic table, and a gain of 0.5 halves the partial
    // here, while the last branch doubles the value so that 0.5 keeps it.
    if (m_editAmplitudes && !m_editFrequencies) {
        const double add = m_addGenerateVolume ? m_addGenerateVolume->value() : 0.0;
        if (add > 0.0) {
            const ZeSpectrumTool *shape = proxyTool();
            for (int i = 0; i < active; ++i) {
                const float g = m_gain[size_t(i)].load(std::memory_order_relaxed);
                dst[i].frequency = src[i].frequency * p;
                // Input 1 with gain 0.5, shape gain 0.25 and add 0.1 gives 0.5 + 1.5 * 0.1 = 0.65.
                dst[i].amplitude = float(src[i].amplitude * g + inverseCurve(2.0 * shape->gain(i)) * add);
            }
        } else {
            for (int i = 0; i < active; ++i) {
                dst[i].frequency = src[i].frequency * p;
                dst[i].amplitude = src[i].amplitude * m_gain[size_t(i)].load(std::memory_order_relaxed);
            }
        }
    } else if (m_editFrequencies && !m_editAmplitudes) {
        // The value lists can be shorter than the partial count read earlier if a rebuild lands in
        // between, so both bound the loop.
        for (int i = 0; i < std::min(active, listed); ++i) {
            const double s = frequencyCurve(frequencyValue[i]->value());
            // Scales the distance from the bin centre: base 100, partial 3, pitched input 310 Hz
            // and value 0.25 give 0.5 * 10 + 300 = 305 Hz.
            dst[i].frequency = float(s * (src[i].frequency * p - i * base) + i * base);
        }
    } else {
        // Also taken when neither mode is on; the pitch factor is not applied here.
        for (int i = 0; i < std::min(active, listed); ++i) {
            const double s = frequencyCurve(frequencyValue[i]->value());
            dst[i].amplitude = float(2.0 * amplitudeValue[i]->value() * src[i].amplitude);
            dst[i].frequency = float(s * (src[i].frequency - i * base) + i * base);
        }
    }
}

bool ZeSpectrumTool::keepsSilence() const
{
    if (!m_editAmplitudes || m_editFrequencies)
        return false;
    if (m_generate && m_generate->value() > 0.0)
        return false;
    // The added amplitude does not depend on the input, so it could make a silent partial sound.
    if (m_addGenerateVolume && m_addGenerateVolume->value() > 0.0)
        return false;
    // Exact comparison works because both sides are the same float conversion of the same formula,
    // so an unchanged pitch value matches.
    return float(pitchFactor()) == m_shapedPitch;
}

void ZeSpectrumTool::openEditor()
{
    // A window already open is closed even when no hook is set to make a new one.
    closeEditor();
    if (!g_editorHooks.open)
        return;
    QWidget *window = g_editorHooks.open(this);
    setEditor(window);
    if (window && g_editorHooks.setFrequencyRange)
        g_editorHooks.setFrequencyRange(window, m_minFrequency, m_maxFrequency);
}
