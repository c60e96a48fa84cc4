#include "spectral/ZeSpectrumRenderer.h"

#include <algorithm>

#include "audio/ZeAudioBuffer.h"
#include "audio/ZeAudioGraph.h"
#include "audio/ZeAudioSys.h"
#include "spectral/ZeOscillatorPool.h"
#include "spectral/ZeSpectrum.h"
#include "spectral/ZeSpectrumProcessor.h"

namespace {
std::atomic<void (*)(const ZeAudioProcess *, int)> g_lookupHook{nullptr};
} // namespace

void ZeSpectrumRenderer::setLookupHook(void (*hook)(const ZeAudioProcess *wanted, int passed))
{
    g_lookupHook.store(hook);
}

ZeSpectrumRenderer::ZeSpectrumRenderer(ZeMediaDevice *device, ZeObject *owner) : ZeAudioProcess(device, owner)
{
    setTypeName(QStringLiteral("ZeSpectrumRenderer"));
    setProcessName(QStringLiteral("Spectrum Renderer"));
    setProducesSpectrum(true);
    setBusType(ZeBusStereo, 0);
    setGraphNotifications(true);
}

ZeSpectrumRenderer::~ZeSpectrumRenderer()
{
    prepareDestroy();
    detachProcessors();
    beginChange();
    // The base's end frees the lists and processors taken out before.
    if (ProcessorList *list = m_processors.exchange(nullptr)) {
        for (int i = 0; i < list->count; ++i)
            delete list->processors[size_t(i)];
        delete list;
    }
    endChange();
}

void ZeSpectrumRenderer::beginChange()
{
    if (m_audioSystem)
        m_audioSystem->beginChange();
}

void ZeSpectrumRenderer::endChange()
{
    if (m_audioSystem)
        m_audioSystem->endChange();
}

int ZeSpectrumRenderer::processorCount() const
{
    const ProcessorList *list = m_processors.load(std::memory_order_acquire);
    return list ? list->count : 0;
}

ZeSpectrumProcessor *ZeSpectrumRenderer::findProcessor(ZeAudioProcess *source) const
{
    // One list throughout: a change meanwhile publishes another and leaves
    // this one as it is until the step has ended.
    const ProcessorList *list = m_processors.load(std::memory_order_acquire);
    if (!source || !list)
        return nullptr;
    for (int i = 0; i < list->count; ++i) {
        if (list->processors[size_t(i)]->source() == source)
            return list->processors[size_t(i)];
        if (void (*hook)(const ZeAudioProcess *, int) = g_lookupHook.load(std::memory_order_relaxed))
            hook(source, i + 1);
    }
    return nullptr;
}

void ZeSpectrumRenderer::publish(ProcessorList *next, ZeSpectrumProcessor *taken)
{
    ProcessorList *old = m_processors.exchange(next, std::memory_order_acq_rel);
    if (!old && !taken)
        return;
    // A step under way, or one the change bracket gave up on, may still
    // walk the old list and run the processor taken out. Their end may come
    // while the driver renders again: the processor hands its voices back
    // inside the bracket, since cycles take voices from the same pool and
    // the pool has no lock. The audio system outlives what is retired here.
    ZeAudioSys *const system = m_audioSystem;
    retire([old, taken, system] {
        if (taken && system)
            system->beginChange();
        delete taken;
        if (taken && system)
            system->endChange();
        delete old;
    });
}

bool ZeSpectrumRenderer::makeProcessor(ZeAudioProcess *source)
{
    if (!source || source == this || !source->producesSpectrum() || findProcessor(source)
        || processorCount() >= MaxProcessors)
        return false;
    const ProcessorList *current = m_processors.load(std::memory_order_relaxed);
    auto *next = current ? new ProcessorList(*current) : new ProcessorList;
    next->processors[size_t(next->count++)] = new ZeSpectrumProcessor(source);
    publish(next, nullptr);
    return true;
}

void ZeSpectrumRenderer::deleteProcessorOf(ZeAudioProcess *source)
{
    const ProcessorList *current = m_processors.load(std::memory_order_relaxed);
    if (!current)
        return;
    for (int i = 0; i < current->count; ++i) {
        ZeSpectrumProcessor *p = current->processors[size_t(i)];
        if (p->source() != source)
            continue;
        auto *next = new ProcessorList;
        for (int j = 0; j < current->count; ++j)
            if (j != i)
                next->processors[size_t(next->count++)] = current->processors[size_t(j)];
        publish(next, p);
        return;
    }
}

void ZeSpectrumRenderer::addSource(ZeAudioProcess *source, bool adoptBusType, int port)
{
    beginChange();
    if (m_attached && port == 0 && !sources(0).contains(source))
        makeProcessor(source);
    ZeAudioProcess::addSource(source, adoptBusType, port);
    endChange();
}

void ZeSpectrumRenderer::removeSource(ZeAudioProcess *source, int port)
{
    if (!source)
        return;
    beginChange();
    // Only the pulled port has processors.
    if (port <= 0 && sources(0).contains(source))
        deleteProcessorOf(source);
    ZeAudioProcess::removeSource(source, port);
    endChange();
}

void ZeSpectrumRenderer::attachProcessors()
{
    if (m_attached)
        return;
    beginChange();
    m_attached = true;
    const QList<ZeAudioProcess *> list = sources(0);
    for (ZeAudioProcess *s : list)
        makeProcessor(s);
    endChange();
}

void ZeSpectrumRenderer::detachProcessors()
{
    if (!m_attached)
        return;
    beginChange();
    m_attached = false;
    const QList<ZeAudioProcess *> list = sources(0);
    for (ZeAudioProcess *s : list)
        deleteProcessorOf(s);
    endChange();
}

void ZeSpectrumRenderer::noteOn(double, double, int)
{
    m_fadeRemaining.store(0.0, std::memory_order_relaxed);
    m_faded.store(false, std::memory_order_relaxed);
}

void ZeSpectrumRenderer::noteOff(double)
{
    const double rate = m_audioSystem ? m_audioSystem->sampleRate() : 48000.0;
    const ZeAudioBuffer *buffer = outputBuffer();
    const double frames = buffer ? buffer->frameCount() : blockSize();
    // Without a usable rate or block the fade ends in the next cycle.
    const double step = rate > 0.0 && frames > 0.0 ? frames / rate : m_fadeLength;
    m_fadeStep.store(step, std::memory_order_relaxed);
    m_faded.store(false, std::memory_order_relaxed);
    m_fadeRemaining.store(m_fadeLength, std::memory_order_release); // after the step
    holdGraphConnection(); // the graph stays connected until the fade is over
}

void ZeSpectrumRenderer::requestGraphDisconnect()
{
    releaseGraphConnection();
}

bool ZeSpectrumRenderer::process()
{
    if (!beginCycle())
        return hasOutput();

    const double seen = m_fadeRemaining.load(std::memory_order_acquire);
    double remaining = seen;
    double gain = 1.0;
    if (remaining > 0.0)
        gain = remaining / m_fadeLength;
    else if (m_faded.load(std::memory_order_relaxed))
        gain = 0.0;

    // Held const: iterating a non-const copy would detach it, an allocation.
    const QList<ZeAudioProcess *> list = sources(0);
    for (ZeAudioProcess *source : list) {
        if (!source)
            continue;
        source->process();
        if (!source->producesSpectrum())
            continue;
        ZeSpectrumProcessor *processor = findProcessor(source);
        if (!processor)
            continue;
        const int channels = std::min(source->channelCount(), int(ZeSpectrumProcessor::MaxChannels));
        for (int g = 0; g < channels; ++g) {
            ZeSpectrum *frame = source->outputSpectrum(g, 0);
            if (!frame)
                continue;
            ZeOscillatorVoiceBlock *block = processor->voicesFor(g, frame);
            const int n = frame->count();
            const ZeSpectrum::Partial *p = frame->partials();
            if (!block || block->count < n || (n > 0 && !p))
                continue;
            for (int j = 0; j < n; ++j) {
                ZeSpectrum::Partial *slot = block->voices[j]->slot;
                slot->amplitude = float(p[j].amplitude * gain);
                slot->frequency = p[j].frequency;
            }
            if (frame->changed())
                frame->setChanged(false);
        }
    }

    if (remaining > 0.0) {
        remaining -= m_fadeStep.load(std::memory_order_relaxed);
        double expected = seen;
        // A note-off that came meanwhile starts its own fade; keep it.
        if (m_fadeRemaining.compare_exchange_strong(expected, std::max(remaining, 0.0), std::memory_order_relaxed)
            && remaining <= 0.0) {
            m_faded.store(true, std::memory_order_relaxed);
            requestGraphDisconnect();
        }
    }
    return endCycle(true);
}
