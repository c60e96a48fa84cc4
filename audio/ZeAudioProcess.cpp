#include "audio/ZeAudioProcess.h"

#include "audio/ZeAudioBuffer.h"
#include "audio/ZeAudioGraph.h"
#include "audio/ZeAudioSys.h"
#include "audio/ZeBusNode.h"
#include "audio/ZeMediaDevice.h"
#include "core/platform/ZeClock.h"

#include <QDomElement>

namespace {
ZeAudioProcess *g_destroying = nullptr;
}

// Ends a cycle on every exit of the render steps.
class CycleGuard
{
public:
    explicit CycleGuard(ZeAudioProcess *p) : m_process(p) {}
    ~CycleGuard()
    {
        if (m_process->m_inCycle.load())
            m_process->endCycle(m_result);
    }
    bool finish(bool result)
    {
        m_result = result;
        return m_process->endCycle(result);
    }

private:
    ZeAudioProcess *m_process;
    bool m_result = false;
};

ZeAudioPort::ZeAudioPort(int tag, int subTag, ZeObject *owner)
    : ZeNode(QStringLiteral("ZeAudioPort"), nullptr, owner), m_tag(tag), m_subTag(subTag)
{
    ZeNode::setName(QStringLiteral("Audio Port"));
    ZeAudioSys *sys = ZeAudioSys::instance();
    m_mixBuffer = new ZeAudioBuffer(sys ? sys->blockSize() : 0, 0);
}

ZeAudioPort::~ZeAudioPort()
{
    m_mixBuffer->release();
}

bool ZeAudioPort::mixSources()
{
    m_mixBuffer->clear();
    bool any = false;
    for (int i = 0; i < m_sources.size(); ++i) {
        ZeAudioProcess *s = m_sources.at(i);
        if (!s->process())
            continue;
        if (!any)
            m_mixBuffer->copyFrom(s->outputBuffer());
        else
            m_mixBuffer->mixFrom(s->outputBuffer());
        any = true;
    }
    return any;
}

ZeAudioProcess::ZeAudioProcess(ZeMediaDevice *device, ZeObject *owner)
    : ZeBus(device, owner), IAudioNotifyReceiver(true)
{
    setTypeName(QStringLiteral("ZeAudioProcess"));
    m_performance.setMeasurementLabel(QStringLiteral("NO LABEL"));
    auto *port = new ZeAudioPort(1, 1, this);
    port->ZeNode::setName(QStringLiteral("Audio Input"));
    port->setIndex(0);
    m_ports.append(port);
    if (device)
        setProcessName(device->name());
    m_audioSystem = ZeAudioSys::instance();
    m_blockSize = m_audioSystem ? m_audioSystem->blockSize() : 0;
    m_outputBuffer = new ZeAudioBuffer(m_blockSize, 0);
    if (m_audioSystem) {
        m_audioSystem->addNotifyReceiver(this);
        m_audioSystem->retain();
        m_seenBlockSize = m_audioSystem->blockSize();
        m_sampleRate = m_audioSystem->sampleRate();
    }
    m_displayer = ZePerformanceDisplayer::instance();
    if (m_displayer)
        m_displayer->retain();
}

void ZeAudioProcess::prepareDestroy()
{
    if (m_prepared)
        return;
    m_prepared = true;
    lock(); // no unlock follows
    // Leaving the audio system makes every other process drop this one.
    if (m_audioSystem)
        m_audioSystem->removeNotifyReceiver(this);
}

ZeAudioProcess::~ZeAudioProcess()
{
    if (m_destroying || g_destroying == this)
        return;
    ZeAudioProcess *saved = g_destroying;
    g_destroying = this;
    m_destroying = true;

    removeAllInserts(true);
    prepareDestroy();
    if (m_displayer)
        m_displayer->release();
    m_displayer = nullptr;
    if (m_audioSystem)
        m_audioSystem->release();
    m_audioSystem = nullptr;

    const QList<ZeAudioPort *> ports = m_ports;
    m_ports.clear();
    for (ZeAudioPort *port : ports) {
        const QList<ZeAudioProcess *> sources = port->sources();
        port->removeAllSources();
        for (ZeAudioProcess *s : sources) {
            if (m_ownsSources)
                s->release();
            else
                s->consumerDestroyed(this);
        }
        port->release();
    }
    m_outputBuffer->release();
    m_outputBuffer = nullptr;
    g_destroying = saved;
}

bool ZeAudioProcess::beginCycle()
{
    if (m_disabled.load()) {
        m_hasOutput = false;
        return false;
    }
    // In-cycle first, then the lock count: a lock raised meanwhile either
    // sees this cycle running or this cycle sees the lock.
    const bool wasInCycle = m_inCycle.exchange(true);
    if (m_lockCount.load() != 0) {
        m_inCycle.store(wasInCycle);
        m_hasOutput = false;
        return false;
    }
    const int cycle = m_audioSystem ? m_audioSystem->cycleCount() : m_lastCycle + 1;
    if (cycle != m_lastCycle) {
        m_lastCycle = cycle;
        m_hasOutput = false;
        m_repeatedCall = false;
        return true;
    }
    m_inCycle.store(wasInCycle); // a loop in the graph may re-enter a running cycle
    m_repeatedCall = true;
    return false;
}

bool ZeAudioProcess::endCycle(bool hasOutput)
{
    m_hasOutput = hasOutput;
    m_inCycle.store(false);
    return hasOutput;
}

bool ZeAudioProcess::process()
{
    if (!beginCycle())
        return m_hasOutput;
    CycleGuard guard(this);
    const bool pulled = pullInputs();
    return guard.finish(render(pulled));
}

bool ZeAudioProcess::pullInputs()
{
    bool has = false;
    if (m_outputBuffer) {
        m_outputBuffer->clear();
        if (!m_ports.isEmpty()) {
            const QList<ZeAudioProcess *> &sources = m_ports.at(0)->sources();
            for (int i = 0; i < sources.size(); ++i) {
                ZeAudioProcess *s = sources.at(i);
                if (!s->process())
                    continue;
                if (!has)
                    m_outputBuffer->copyFrom(s->outputBuffer());
                else
                    m_outputBuffer->mixFrom(s->outputBuffer());
                has = true;
            }
        }
        // The lowest enabled insert works on its host's pulled block.
        if (m_insertFeed && m_insertFeed->m_outputBuffer) {
            m_outputBuffer->copyFrom(m_insertFeed->m_outputBuffer);
            has = m_insertFeed->m_pulledHasOutput;
        }
    }
    m_pulledHasOutput = has;
    return runInserts(has);
}

bool ZeAudioProcess::runInserts(bool pulled)
{
    if (!m_insertHead || m_chainRunning || !m_insertsActive.load() || !m_outputBuffer)
        return pulled;
    m_chainRunning = true;
    const bool has = m_insertHead->process();
    m_outputBuffer->copyFrom(m_insertHead->outputBuffer());
    m_repeatedCall = m_insertHead->wasRepeatedCall();
    m_chainRunning = false;
    return has;
}

double ZeAudioProcess::sampleRate() const
{
    return m_audioSystem ? m_audioSystem->sampleRate() : 48000.0;
}

void ZeAudioProcess::lock()
{
    if (m_lockCount.fetch_add(1) + 1 != 1 || !m_inCycle.load())
        return;
    const int64_t start = milliseconds();
    while (m_inCycle.load()) {
        if (milliseconds() - start > lockWaitMs)
            break;
        sleepMs(1);
    }
}

void ZeAudioProcess::unlock()
{
    m_lockCount.fetch_sub(1);
}

float *ZeAudioProcess::inputBufferForPin(ZePinNode *pin)
{
    if (!pin || pin->direction() != 1 || !m_outputBuffer)
        return nullptr;
    return m_outputBuffer->channel(pin->channelIndex());
}

void ZeAudioProcess::setInsert(ZeAudioProcess *process, int slot)
{
    if (slot < 0 || slot >= insertSlotCount || process == this)
        return;
    lock();
    m_inserts[slot] = process;
    m_insertEnabled[slot] = process != nullptr;
    rebuildInsertChain();
    unlock();
}

void ZeAudioProcess::removeInsertAt(int slot, bool deleteIt)
{
    if (slot >= 0 && slot < insertSlotCount && m_inserts[slot])
        removeInsert(m_inserts[slot], deleteIt);
}

void ZeAudioProcess::removeInsert(ZeAudioProcess *process, bool deleteIt)
{
    if (!process)
        return;
    lock();
    bool deleted = false;
    for (int i = 0; i < insertSlotCount; ++i) {
        if (m_inserts[i] != process)
            continue;
        m_inserts[i] = nullptr;
        m_insertEnabled[i] = false;
        if (deleted)
            continue;
        if (process->sources(0).contains(this))
            process->removeSource(this, -1);
        process->m_insertFeed = nullptr;
        if (m_deleteInsertsOnRemove && deleteIt) {
            process->release();
            deleted = true;
        }
    }
    rebuildInsertChain();
    unlock();
}

void ZeAudioProcess::removeAllInserts(bool deleteThem)
{
    for (int i = 0; i < insertSlotCount; ++i)
        if (m_inserts[i])
            removeInsert(m_inserts[i], deleteThem);
}

QList<ZeAudioProcess *> ZeAudioProcess::inserts() const
{
    QList<ZeAudioProcess *> list;
    for (ZeAudioProcess *p : m_inserts)
        if (p)
            list.append(p);
    return list;
}

void ZeAudioProcess::setInsertEnabled(int slot, bool enabled)
{
    if (slot < 0 || slot >= insertSlotCount || m_insertEnabled[slot] == enabled)
        return;
    lock();
    m_insertEnabled[slot] = enabled;
    rebuildInsertChain();
    unlock();
}

bool ZeAudioProcess::isInsertEnabled(int slot) const
{
    return slot >= 0 && slot < insertSlotCount && m_insertEnabled[slot];
}

void ZeAudioProcess::rebuildInsertChain()
{
    m_insertHead = nullptr;
    ZeAudioProcess *previous = nullptr;
    for (int i = insertSlotCount - 1; i >= 0; --i) {
        ZeAudioProcess *p = m_inserts[i];
        if (!p)
            continue;
        p->removeAllSources(-1);
        p->m_insertFeed = nullptr;
        if (!m_insertEnabled[i])
            continue;
        if (!m_insertHead)
            m_insertHead = p;
        else
            previous->addSource(p, false, 0);
        previous = p;
    }
    if (previous)
        previous->m_insertFeed = this;
}

void ZeAudioProcess::setBusType(int code, int customChannels)
{
    if (m_outputBuffer)
        m_outputBuffer->setBusType(code, customChannels);
}

void ZeAudioProcess::updateChannelCount()
{
    if (m_updatingChannels)
        return;
    m_updatingChannels = true;
    int n = 0;
    for (ZeAudioPort *port : m_ports) {
        const QList<ZeAudioProcess *> sources = port->sources();
        for (ZeAudioProcess *s : sources) {
            s->updateChannelCount();
            if (s->outputBuffer())
                n = std::max(n, s->channelCount());
        }
    }
    if (m_outputBuffer && m_outputBuffer->channelCount() < n) {
        lock();
        m_outputBuffer->setBusType(busTypeForChannelCount(n), n);
        unlock();
    }
    m_updatingChannels = false;
}

int ZeAudioProcess::channelCount() const
{
    return m_outputBuffer ? m_outputBuffer->channelCount() : 0;
}

int ZeAudioProcess::inputSourceChannelCount() const
{
    int n = 0;
    for (ZeAudioPort *port : m_ports)
        for (ZeAudioProcess *s : port->sources())
            n += s->channelCount();
    return n;
}

void ZeAudioProcess::setGraph(ZeAudioGraph *graph)
{
    m_graph.store(graph);
    if (graph && m_graphNotifications)
        graph->registerForNotifications(this);
}

void ZeAudioProcess::clearGraph()
{
    ZeAudioGraph *graph = m_graph.exchange(nullptr);
    if (graph && m_graphNotifications)
        graph->unregisterForNotifications(this);
}

void ZeAudioProcess::setGraphNotifications(bool on)
{
    ZeAudioGraph *graph = m_graph.load();
    if (graph && on != m_graphNotifications) {
        if (on)
            graph->registerForNotifications(this);
        else
            graph->unregisterForNotifications(this);
    }
    m_graphNotifications = on;
}

void ZeAudioProcess::holdGraphConnection()
{
    if (ZeAudioGraph *g = graph())
        g->keepConnected();
}

void ZeAudioProcess::releaseGraphConnection()
{
    if (ZeAudioGraph *g = graph())
        g->requestDisconnect();
}

void ZeAudioProcess::addSource(ZeAudioProcess *source, bool adoptBusType, int port)
{
    // A process is never its own source: it could not be removed again.
    if (port < 0 || port >= m_ports.size() || !source || source == this)
        return;
    ZeAudioPort *p = m_ports.at(port);
    if (!p || p->sources().contains(source))
        return;
    lock();
    p->addSource(source);
    if (adoptBusType)
        setBusType(source->outputBuffer() ? source->outputBusType() : 0, 0);
    updateChannelCount();
    unlock();
    emit sourceAddedSignal(this, source);
}

void ZeAudioProcess::removeSource(ZeAudioProcess *source, int port)
{
    if (!source || source == this)
        return;
    if (port < 0) {
        for (int i = 0; i < m_ports.size(); ++i)
            removeSource(source, i);
        return;
    }
    if (port >= m_ports.size())
        return;
    ZeAudioPort *p = m_ports.at(port);
    if (!p || !p->sources().contains(source))
        return;
    lock();
    p->removeSource(source);
    updateChannelCount();
    ZeAudioProcess *reported = source;
    if (m_ownsSources) {
        source->release();
        reported = nullptr;
    }
    unlock();
    emit sourceRemovedSignal(this, reported);
}

void ZeAudioProcess::removeAllSources(int port)
{
    if (port < 0) {
        for (int i = 0; i < m_ports.size(); ++i)
            removeAllSources(i);
        return;
    }
    if (port >= m_ports.size())
        return;
    ZeAudioPort *p = m_ports.at(port);
    while (p && p->sourceCount() > 0) {
        ZeAudioProcess *first = p->sources().first();
        const int before = p->sourceCount();
        removeSource(first, -1);
        if (p->sourceCount() >= before)
            p->removeSource(first); // never loop on a source that cannot leave
    }
    updateChannelCount();
}

int ZeAudioProcess::sourceCount(int port) const
{
    if (port < 0) {
        int n = 0;
        for (ZeAudioPort *p : m_ports)
            n += p->sourceCount();
        return n;
    }
    return port < m_ports.size() ? m_ports.at(port)->sourceCount() : 0;
}

QList<ZeAudioProcess *> ZeAudioProcess::sources(int port) const
{
    if (port < 0 || port >= m_ports.size())
        return {};
    return m_ports.at(port)->sources();
}

bool ZeAudioProcess::hasSource(ZeAudioProcess *source) const
{
    for (ZeAudioPort *p : m_ports)
        if (p->sources().contains(source))
            return true;
    return false;
}

void ZeAudioProcess::detachSource(ZeAudioProcess *source)
{
    if (source != this)
        removeSource(source, -1);
}

void ZeAudioProcess::detachDepartedProcess(IAudioNotifyReceiver *departed)
{
    if (departed && departed->isAudioProcess())
        detachSource(static_cast<ZeAudioProcess *>(departed));
}

void ZeAudioProcess::audioSetupChanged()
{
    if (!m_audioSystem)
        return;
    if (m_audioSystem->blockSize() != m_seenBlockSize) {
        m_seenBlockSize = m_audioSystem->blockSize();
        blockSizeChanged();
    }
    if (m_audioSystem->sampleRate() != m_sampleRate) {
        m_sampleRate = m_audioSystem->sampleRate();
        sampleRateChanged();
    }
}

void ZeAudioProcess::blockSizeChanged()
{
    if (!m_audioSystem)
        return;
    m_seenBlockSize = m_audioSystem->blockSize();
    if (m_outputBuffer)
        m_outputBuffer->setFrameCount(m_seenBlockSize);
    m_blockSize = m_seenBlockSize;
    for (ZeAudioPort *port : m_ports) {
        const QList<ZeAudioProcess *> sources = port->sources();
        for (ZeAudioProcess *s : sources)
            s->blockSizeChanged();
    }
}

void ZeAudioProcess::sampleRateChanged()
{
    if (m_audioSystem)
        m_sampleRate = m_audioSystem->sampleRate();
}

float *ZeAudioProcess::channelData(int channel) const
{
    return m_outputBuffer ? m_outputBuffer->channel(channel) : nullptr;
}

int ZeAudioProcess::outputBusType() const
{
    return m_outputBuffer ? m_outputBuffer->busType() : 0;
}

void ZeAudioProcess::copyOutputFrom(ZeAudioProcess *other)
{
    if (other && m_outputBuffer)
        m_outputBuffer->copyFrom(other->outputBuffer());
}

void ZeAudioProcess::setProcessName(const QString &name)
{
    m_performance.setMeasurementLabel(name);
    ZeNode::setName(name);
}

bool ZeAudioProcess::writeProperties(QDomElement &nodeElement, QDomElement &propertiesElement)
{
    (void)nodeElement;
    writeIntAttribute(propertiesElement, QStringLiteral("iD"), m_graphId);
    writeIntAttribute(propertiesElement, QStringLiteral("x"), m_x);
    writeIntAttribute(propertiesElement, QStringLiteral("y"), m_y);
    writeIntAttribute(propertiesElement, QStringLiteral("busType"), outputBusType());
    return true;
}

bool ZeAudioProcess::readProperties(const QDomElement &nodeElement, const QDomElement &propertiesElement)
{
    (void)nodeElement;
    m_graphId = readIntAttribute(propertiesElement, QStringLiteral("iD"), 0);
    m_x = readIntAttribute(propertiesElement, QStringLiteral("x"), 0);
    m_y = readIntAttribute(propertiesElement, QStringLiteral("y"), 0);
    // setBusType maps unknown codes to no channels.
    setBusType(readIntAttribute(propertiesElement, QStringLiteral("busType"), outputBusType()), 0);
    return true;
}
