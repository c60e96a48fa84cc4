#include "audio/ZeAudioProcess.h"

#include "audio/ZeAbstractAudio.h"
#include "audio/ZeAudioBuffer.h"
#include "audio/ZeAudioGraph.h"
#include "audio/ZeAudioSys.h"
#include "audio/ZeBusNode.h"
#include "audio/ZeMediaDevice.h"
#include "core/platform/ZeClock.h"

#include <QCoreApplication>
#include <QDomElement>
#include <QTimer>

#include <algorithm>
#include <vector>

namespace {
ZeAudioProcess *g_destroying = nullptr;
// Released processes that wait for a late cycle to end (GUI thread only).
std::vector<ZeAudioProcess *> g_releasedLate;
bool g_releasedPoll = false;
std::atomic<uint64_t> g_channelBatchSerial{0};
} // namespace

// The channel-count walks of one batch (or of one call outside any), with
// what they have learnt: for each process met, whether it is clean, that
// is, another walk would change neither it nor anything upstream of it,
// and which processes met take it as a source. Clean processes are passed
// over. A clean process has only clean sources, so one that stops being
// clean takes its consumers along. A walk is a stack of frames, in the
// order and with the re-entry guard of a plain recursive walk, so the
// counts come out the same; only work that changes nothing is left out.
class ZeChannelWalk
{
public:
    static ZeChannelWalk *active() { return t_active; }
    static void open() { t_active = new ZeChannelWalk; }
    static void close()
    {
        delete t_active;
        t_active = nullptr;
    }

    // From the base updateChannelCount of an unguarded process.
    static void update(ZeAudioProcess *p)
    {
        ZeChannelWalk *walk = t_active;
        if (walk && walk->m_stack && walk->m_expected == p) {
            walk->descend(p); // the running walk goes on upstream of p
            return;
        }
        if (walk) {
            walk->run(p);
            return;
        }
        ZeChannelWalk own;
        t_active = &own;
        own.run(p);
        t_active = nullptr;
    }

    // The source was appended to one of the target's ports.
    static void linked(ZeAudioProcess *target, ZeAudioProcess *source)
    {
        ZeChannelWalk *walk = t_active;
        if (!walk)
            return;
        const int t = walk->findSlot(target);
        if (t < 0)
            return; // its sources are recorded when a walk first meets it
        if (walk->m_entries[size_t(t)].known) {
            const int s = walk->slotOf(source);
            walk->m_entries[size_t(s)].consumers.push_back(t);
        }
        walk->markUnclean(t);
    }

    // The open walk and p's slot in it, or -1 when there is none or p is unknown to it.
    static int activeSlot(ZeAudioProcess *p, ZeChannelWalk *&walk)
    {
        walk = t_active;
        return walk ? walk->findSlot(p) : -1;
    }

    // Its layout changed, or it lost a source, outside the walks.
    static void changed(ZeAudioProcess *p)
    {
        ZeChannelWalk *walk = nullptr;
        const int slot = activeSlot(p, walk);
        if (slot < 0)
            return;
        walk->m_entries[size_t(slot)].forgetPrefix();
        walk->markUnclean(slot);
    }

    static void departed(ZeAudioProcess *p)
    {
        ZeChannelWalk *walk = nullptr;
        const int slot = activeSlot(p, walk);
        if (slot < 0)
            return;
        walk->markUnclean(slot);
        Entry &e = walk->m_entries[size_t(slot)];
        e.dead = true;
        e.consumers = {};
    }

private:
    struct Entry
    {
        std::vector<int> consumers;
        bool clean = false;
        bool known = false; // a walk has recorded it as consumer of its sources
        bool ownRule = false; // its override keeps a rule of its own: never clean
        bool dead = false;
        // The first sources of port 0 known clean, and their largest count:
        // a wide fan-in is not gone through again for every new link.
        int prefix = 0;
        int prefixMax = 0;
        void forgetPrefix() { prefix = prefixMax = 0; }
    };
    struct Frame
    {
        Frame(ZeAudioProcess *process, int slot, bool record) : process(process), slot(slot), record(record) {}
        ZeAudioProcess *process;
        int slot;
        bool record; // its sources are still to be recorded
        int port = 0;
        int next = 0;
        QList<ZeAudioProcess *> sources;
        int n = 0;
    };

    ZeChannelWalk() : m_serial(++g_channelBatchSerial) {}

    int findSlot(const ZeAudioProcess *p) const { return p->m_channelBatch == m_serial ? p->m_channelSlot : -1; }

    int slotOf(ZeAudioProcess *p)
    {
        if (p->m_channelBatch != m_serial) {
            p->m_channelBatch = m_serial;
            p->m_channelSlot = int(m_entries.size());
            m_entries.emplace_back();
        }
        return p->m_channelSlot;
    }

    void markUnclean(int slot)
    {
        if (!m_entries[size_t(slot)].clean)
            return; // its consumers are not clean either
        std::vector<int> todo{slot};
        while (!todo.empty()) {
            Entry &e = m_entries[size_t(todo.back())];
            todo.pop_back();
            if (!e.clean)
                continue; // its consumers are not clean either
            e.clean = false;
            for (const int c : e.consumers) {
                Entry &consumer = m_entries[size_t(c)];
                consumer.forgetPrefix();
                if (consumer.clean)
                    todo.push_back(c);
            }
        }
    }

    void push(ZeAudioProcess *p)
    {
        p->m_updatingChannels = true;
        const int slot = slotOf(p);
        Entry &e = m_entries[size_t(slot)];
        e.clean = false;
        m_stack->emplace_back(p, slot, !e.known);
        e.known = true;
    }

    void descend(ZeAudioProcess *p)
    {
        m_expected = nullptr;
        m_descended = true;
        push(p);
    }

    ZeAudioProcess *nextSource(Frame &f) const
    {
        const QList<ZeAudioPort *> &ports = f.process->m_ports;
        while (f.next >= f.sources.size()) {
            if (f.port >= ports.size())
                return nullptr;
            f.sources = ports.at(f.port++)->sources();
            f.next = 0;
            const Entry &e = m_entries[size_t(f.slot)];
            if (f.port == 1 && e.prefix <= f.sources.size()) {
                f.next = e.prefix;
                f.n = std::max(f.n, e.prefixMax);
            }
        }
        return f.sources.at(f.next++);
    }

    static void note(Frame &f, const ZeAudioProcess *source)
    {
        if (source->outputBuffer())
            f.n = std::max(f.n, source->channelCount());
    }

    // Every source clean, and the step would change nothing.
    bool settled(const ZeAudioProcess *p, const Entry &e) const
    {
        int n = e.prefixMax;
        for (int i = 0; i < p->m_ports.size(); ++i) {
            const QList<ZeAudioProcess *> &sources = p->m_ports.at(i)->sources();
            for (int k = i == 0 ? e.prefix : 0; k < sources.size(); ++k) {
                const ZeAudioProcess *s = sources.at(k);
                const int slot = findSlot(s);
                if (slot < 0 || !m_entries[size_t(slot)].clean)
                    return false;
                if (s->outputBuffer())
                    n = std::max(n, s->channelCount());
            }
        }
        const ZeAudioBuffer *b = p->m_outputBuffer;
        if (!b || b->channelCount() >= n)
            return true;
        const int code = busTypeForChannelCount(n);
        return b->busType() == code && b->channelCount() == ZeAudioBuffer::channelsForBusType(code, n);
    }

    void finish(const Frame &f)
    {
        ZeAudioProcess *p = f.process;
        if (p->m_outputBuffer && p->m_outputBuffer->channelCount() < f.n) {
            p->lock();
            p->relayout(busTypeForChannelCount(f.n), f.n);
            p->unlock();
        }
        p->m_updatingChannels = false;
        Entry &e = m_entries[size_t(f.slot)];
        e.clean = !e.ownRule && !e.dead && settled(p, e);
    }

    void run(ZeAudioProcess *top)
    {
        const int topSlot = findSlot(top);
        if (topSlot >= 0 && m_entries[size_t(topSlot)].clean)
            return;
        // An override may start a walk of its own inside this one.
        std::vector<Frame> stack;
        std::vector<Frame> *const outerStack = m_stack;
        ZeAudioProcess *const outerExpected = m_expected;
        const bool outerDescended = m_descended;
        m_stack = &stack;
        m_expected = nullptr;
        push(top);
        while (!stack.empty()) {
            ZeAudioProcess *s = nextSource(stack.back());
            if (!s) {
                const Frame done = std::move(stack.back());
                stack.pop_back();
                finish(done);
                if (!stack.empty())
                    note(stack.back(), done.process);
                continue;
            }
            const int slot = slotOf(s);
            if (stack.back().record)
                m_entries[size_t(slot)].consumers.push_back(stack.back().slot);
            if (m_entries[size_t(slot)].clean) {
                Frame &f = stack.back();
                note(f, s);
                Entry &e = m_entries[size_t(f.slot)];
                if (f.port == 1 && f.next - 1 == e.prefix) {
                    ++e.prefix;
                    if (s->outputBuffer())
                        e.prefixMax = std::max(e.prefixMax, s->channelCount());
                }
                continue;
            }
            m_expected = s;
            m_descended = false;
            s->updateChannelCount();
            const bool descended = m_descended;
            m_expected = nullptr;
            m_descended = false;
            if (descended)
                continue; // its frame is on top; it is noted when done
            // Neither guarded nor walked: an override with a rule of its own.
            if (!s->m_updatingChannels)
                m_entries[size_t(slot)].ownRule = true;
            note(stack.back(), s);
        }
        m_stack = outerStack;
        m_expected = outerExpected;
        m_descended = outerDescended;
    }

    static thread_local ZeChannelWalk *t_active;
    const uint64_t m_serial;
    std::vector<Entry> m_entries;
    std::vector<Frame> *m_stack = nullptr; // the frames of the walk under way
    ZeAudioProcess *m_expected = nullptr; // the source whose update the walk has called
    bool m_descended = false;
};

thread_local ZeChannelWalk *ZeChannelWalk::t_active = nullptr;

// A block-size change on its way upstream, one frame per process, in the
// order of a walk by recursion: each process first takes the new size,
// then passes it on to its sources, the processes on the way excepted.
class ZeBlockSizeWalk
{
public:
    // From the base blockSizeChanged, once the process took the new size.
    static void passOn(ZeAudioProcess *p)
    {
        ZeBlockSizeWalk *walk = t_active;
        if (walk && walk->m_expected == p) {
            walk->m_expected = nullptr;
            walk->push(p); // the running walk goes on upstream of p
            return;
        }
        ZeBlockSizeWalk own;
        t_active = &own;
        own.push(p);
        own.run();
        t_active = walk;
    }

private:
    struct Frame
    {
        explicit Frame(ZeAudioProcess *process) : process(process) {}
        ZeAudioProcess *process;
        int port = 0;
        int next = 0;
        QList<ZeAudioProcess *> sources;
    };

    void push(ZeAudioProcess *p)
    {
        p->m_resizing = true;
        m_stack.emplace_back(p);
    }

    void run()
    {
        while (!m_stack.empty()) {
            Frame &f = m_stack.back();
            const QList<ZeAudioPort *> &ports = f.process->m_ports;
            while (f.next >= f.sources.size() && f.port < ports.size()) {
                f.sources = ports.at(f.port++)->sources();
                f.next = 0;
            }
            if (f.next >= f.sources.size()) {
                f.process->m_resizing = false;
                m_stack.pop_back();
                continue;
            }
            ZeAudioProcess *s = f.sources.at(f.next++);
            m_expected = s;
            s->blockSizeChanged(); // an override may go on after the base part
            m_expected = nullptr;
        }
    }

    static thread_local ZeBlockSizeWalk *t_active;
    std::vector<Frame> m_stack;
    ZeAudioProcess *m_expected = nullptr; // the source whose change the walk has called
};

thread_local ZeBlockSizeWalk *ZeBlockSizeWalk::t_active = nullptr;

ZeAudioProcess::ChannelCountBatch::ChannelCountBatch() : m_opened(!ZeChannelWalk::active())
{
    if (m_opened)
        ZeChannelWalk::open();
}

ZeAudioProcess::ChannelCountBatch::~ChannelCountBatch()
{
    if (m_opened)
        ZeChannelWalk::close();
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
    m_blockSize.store(m_audioSystem ? m_audioSystem->blockSize() : 0, std::memory_order_relaxed);
    m_outputBuffer = new ZeAudioBuffer(m_blockSize.load(std::memory_order_relaxed), 0);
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
    ZeChannelWalk::departed(this);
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
    // Nothing more can be waited for: the process itself goes now.
    while (!m_retired.empty())
        runRetired();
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

ZeObject *ZeAudioProcess::release()
{
    if (m_releasePending)
        return nullptr; // already released: it goes once its cycle has ended
    if (referenceCount() != 1)
        return ZeBus::release();
    // Out of the graph before anything is looked at: a cycle that starts
    // after this backs out at the lock, and one already under way is seen
    // by it.
    prepareDestroy();
    if (!lateCycleRunning())
        return ZeBus::release();
    m_releasePending = true;
    g_releasedLate.push_back(this);
    deleteReleased(); // starts the watch
    return nullptr;
}

int ZeAudioProcess::deleteReleased()
{
    // Taken out first: a destructor may release more processes.
    std::vector<ZeAudioProcess *> due;
    for (auto it = g_releasedLate.begin(); it != g_releasedLate.end();) {
        if ((*it)->lateCycleRunning()) {
            ++it;
            continue;
        }
        due.push_back(*it);
        it = g_releasedLate.erase(it);
    }
    for (ZeAudioProcess *p : due)
        p->ZeBus::release();
    // Without an application there is no event loop to look again: the
    // rest waits for the audio system's last call, or is left at exit.
    if (!g_releasedLate.empty() && !g_releasedPoll && QCoreApplication::instance()) {
        g_releasedPoll = true;
        QTimer::singleShot(retirePollMs, QCoreApplication::instance(), [] {
            g_releasedPoll = false;
            deleteReleased();
        });
    }
    return int(g_releasedLate.size());
}

bool ZeAudioProcess::beginCycle()
{
    if (m_disabled.load()) {
        m_hasOutput = false;
        return false;
    }
    // Outside any driver step this cycle is one: counted before in-cycle is
    // set, so a lock that gives up on the cycle knows of its step.
    const bool opened = ZeDriverStep::open();
    // In-cycle first, then the lock count: a lock raised meanwhile either
    // sees this cycle running or this cycle sees the lock.
    const bool wasInCycle = m_inCycle.exchange(true);
    if (m_lockCount.load() != 0) {
        m_inCycle.store(wasInCycle);
        m_hasOutput = false;
        if (opened)
            ZeDriverStep::close();
        return false;
    }
    const int cycle = m_audioSystem ? m_audioSystem->cycleCount() : m_lastCycle + 1;
    if (cycle != m_lastCycle) {
        m_lastCycle = cycle;
        m_hasOutput = false;
        m_repeatedCall = false;
        m_opensStep = opened;
        return true;
    }
    m_inCycle.store(wasInCycle); // a loop in the graph may re-enter a running cycle
    m_repeatedCall = true;
    if (opened)
        ZeDriverStep::close();
    return false;
}

bool ZeAudioProcess::endCycle(bool hasOutput)
{
    m_hasOutput = hasOutput;
    m_inCycle.store(false);
    if (m_opensStep) {
        m_opensStep = false;
        ZeDriverStep::close();
    }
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
        // The lowest enabled insert works on its host's pulled block. Read
        // once: a change the lock could not hold off may clear it meanwhile.
        if (ZeAudioProcess *feed = m_insertFeed; feed && feed->m_outputBuffer) {
            m_outputBuffer->copyFrom(feed->m_outputBuffer);
            has = feed->m_pulledHasOutput;
        }
    }
    m_pulledHasOutput = has;
    return runInserts(has);
}

bool ZeAudioProcess::runInserts(bool pulled)
{
    // Taken once: a change the lock could not hold off may rebuild the
    // chain while this cycle runs it; a removed insert outlives the cycle.
    ZeAudioProcess *const head = m_insertHead;
    if (!head || m_chainRunning || !m_insertsActive.load() || !m_outputBuffer)
        return pulled;
    m_chainRunning = true;
    const bool has = head->process();
    m_outputBuffer->copyFrom(head->outputBuffer());
    m_repeatedCall = head->wasRepeatedCall();
    m_chainRunning = false;
    return has;
}

bool ZeAudioProcess::sourcesStaySilent() const
{
    // Marked before the lock count is read, as a cycle is: a change either
    // waits for this walk over the sources or this walk sees its lock.
    m_looking.fetch_add(1);
    bool silent = m_lockCount.load() == 0 && !m_insertFeed && !(m_insertHead && m_insertsActive.load());
    if (silent && !m_ports.isEmpty())
        for (const ZeAudioProcess *source : m_ports.at(0)->sources())
            if (!source->staysSilent()) {
                silent = false;
                break;
            }
    m_looking.fetch_sub(1);
    return silent;
}

double ZeAudioProcess::sampleRate() const
{
    return m_audioSystem ? m_audioSystem->sampleRate() : 48000.0;
}

void ZeAudioProcess::lock()
{
    if (m_lockCount.fetch_add(1) + 1 != 1 || !readInProgress())
        return;
    // A step given up on before is not waited for again, in any process:
    // the window's thread waits once for each held step.
    if (ZeDriverStep::lateStep() != 0) {
        m_lateMark = ZeDriverStep::mark();
        m_lateCycle = true;
        return;
    }
    const int64_t start = milliseconds();
    while (readInProgress()) {
        if (milliseconds() - start > lockWaitMs) {
            // Given up: that cycle, and its step, may still use what the
            // change takes out.
            ZeDriverStep::giveUp();
            m_lateMark = ZeDriverStep::mark();
            m_lateCycle = true;
            return;
        }
        sleepMs(1);
    }
}

void ZeAudioProcess::unlock()
{
    if (m_lockCount.fetch_sub(1) != 1)
        return;
    freeRetired();
    // What changed under the lock may sound: a resting output looks again.
    ZeAudioSys::wakeOutput();
}

bool ZeAudioProcess::lateCycleRunning()
{
    // The cycle given up on runs inside a step that was running at the
    // mark; consumers read this process's frames after its cycle, within
    // that same step.
    if (m_lateCycle && ZeDriverStep::passed(m_lateMark))
        m_lateCycle = false;
    if (!m_lateCycle) {
        // A step that another wait gave up on may still pull this process.
        if (ZeDriverStep::lateStep() == 0)
            return false;
        m_lateMark = ZeDriverStep::mark();
        m_lateCycle = true;
    }
    return true;
}

void ZeAudioProcess::keepRetired(uint64_t mark, std::unique_ptr<Retired> retired)
{
    m_retired.push_back(std::move(retired));
    m_retiredMark = std::max(m_retiredMark, mark);
    freeRetired(); // starts the watch
}

void ZeAudioProcess::freeRetired()
{
    if (m_retired.empty())
        return;
    if (!ZeDriverStep::passed(m_retiredMark)) {
        // Looked at again from the event loop until that cycle has ended.
        if (!m_retirePoll) {
            m_retirePoll = true;
            QTimer::singleShot(retirePollMs, this, [this] {
                m_retirePoll = false;
                freeRetired();
            });
        }
        return;
    }
    runRetired();
}

void ZeAudioProcess::runRetired()
{
    // Taken out first: a free may end in another change of this process.
    std::vector<std::unique_ptr<Retired>> due;
    due.swap(m_retired);
    m_retiredMark = 0;
    for (const std::unique_ptr<Retired> &r : due)
        r->free();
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
            retire([process] { process->release(); });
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
    if (!m_outputBuffer)
        return;
    if (m_outputBuffer->busType() == code
        && m_outputBuffer->channelCount() == ZeAudioBuffer::channelsForBusType(code, customChannels))
        return;
    // A new layout may reallocate the channels: never while a cycle renders us.
    lock();
    relayout(code, customChannels);
    unlock();
    ZeChannelWalk::changed(this);
}

void ZeAudioProcess::relayout(int code, int customChannels)
{
    // The new channels are made beside the old ones, which a cycle the lock
    // gave up on may still be writing, and a consumer may still be copying
    // in the step under way.
    auto *staged = new ZeAudioBuffer(m_outputBuffer->frameCount(), 0);
    staged->setBusType(code, customChannels);
    m_outputBuffer->swapStorage(*staged);
    retire([staged] { staged->release(); });
}

void ZeAudioProcess::updateChannelCount()
{
    if (!m_updatingChannels)
        ZeChannelWalk::update(this);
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
    ZeChannelWalk::linked(this, source);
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
    ZeChannelWalk::changed(this);
    updateChannelCount();
    ZeAudioProcess *reported = source;
    if (m_ownsSources) {
        retire([source] { source->release(); });
        reported = nullptr;
    }
    unlock();
    emit sourceRemovedSignal(this, reported);
}

void ZeAudioProcess::removeAllSources(int port)
{
    // Each removal walks what is left upstream: a batch keeps that to the
    // processes that may change.
    ChannelCountBatch batch;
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
        if (p->sourceCount() >= before) {
            p->removeSource(first); // never loop on a source that cannot leave
            ZeChannelWalk::changed(this);
        }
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
    if (!m_audioSystem || m_resizing)
        return;
    m_seenBlockSize = m_audioSystem->blockSize();
    if (m_outputBuffer && m_outputBuffer->frameCount() != m_seenBlockSize) {
        // Like a new layout: the output may be rendering us, so the new
        // channels are made beside the old ones, which a cycle the lock gave
        // up on or a consumer may still be using.
        lock();
        auto *staged = new ZeAudioBuffer(m_seenBlockSize, 0);
        staged->setBusType(m_outputBuffer->busType(), m_outputBuffer->channelCount());
        m_outputBuffer->swapStorage(*staged);
        retire([staged] { staged->release(); });
        unlock();
    }
    m_blockSize.store(m_seenBlockSize, std::memory_order_relaxed);
    // Without recursion, so that no depth of sources is too deep.
    ZeBlockSizeWalk::passOn(this);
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
