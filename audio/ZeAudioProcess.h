#pragma once

#include "audio/IAudioNotifyReceiver.h"
#include "audio/ZeAbstractAudio.h"
#include "audio/ZeBus.h"
#include "core/ZePerformanceDisplayer.h"

#include <QList>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

class ZeAudioBuffer;
class ZeAudioGraph;
class ZeAudioProcess;
class ZeAudioSys;
class ZePinNode;
class ZeSpectrum;

// An input port: the sources a process pulls, and a mix buffer.
class ZeAudioPort : public ZeNode
{
    Q_OBJECT

public:
    ZeAudioPort(int tag, int subTag, ZeObject *owner);
    ~ZeAudioPort() override;

    virtual void setTag(int tag) { m_tag = tag; }
    virtual int tag() const { return m_tag; }
    virtual void setSubTag(int tag) { m_subTag = tag; }
    virtual int subTag() const { return m_subTag; }
    virtual void addSource(ZeAudioProcess *source) { m_sources.append(source); }
    virtual void removeSource(ZeAudioProcess *source) { m_sources.removeAll(source); }
    virtual void removeAllSources() { m_sources.clear(); }
    virtual int sourceCount() const { return m_sources.size(); }
    virtual const QList<ZeAudioProcess *> &sources() const { return m_sources; }
    virtual bool mixSources();
    virtual ZeAudioBuffer *mixBuffer() const { return m_mixBuffer; }

private:
    QList<ZeAudioProcess *> m_sources;
    ZeAudioBuffer *m_mixBuffer;
    int m_tag;
    int m_subTag;
};

// The source side of a process.
class IZeAudioSource
{
public:
    virtual ~IZeAudioSource() = default;
    virtual void addSource(ZeAudioProcess *source, bool adoptBusType = false, int port = 0) = 0;
    virtual void removeSource(ZeAudioProcess *source, int port = -1) = 0;
    virtual void removeAllSources(int port = -1) = 0;
    virtual int sourceCount(int port = -1) const = 0;
    virtual QList<ZeAudioProcess *> sources(int port = 0) const = 0;
    virtual bool hasSource(ZeAudioProcess *source) const = 0;
    virtual void detachSource(ZeAudioProcess *source) = 0;
    virtual void consumerDestroyed(ZeAudioProcess *consumer) = 0;
    virtual void setOwnsSources(bool owns) = 0;
    virtual void setDeleteInsertsOnRemove(bool on) = 0;
};

// A node of the audio graph, which consumers pull. However often it is
// pulled, it renders once a cycle: its port-0 sources into its output
// buffer, then its insert chain, then the subclass's render step.
//
// Threads: process and the cycle steps run on the driver's thread, the rest
// on the GUI thread. The GUI thread changes sources, inserts and layout only
// between lock and unlock (or inside the audio system's change bracket).
// Lock handshake: the audio thread sets in-cycle first and then checks the
// lock count, backing out when locked; lock raises the count first and then
// waits for in-cycle to clear. The wait is bounded, and waited once for
// each held driver step; so a change made under the lock hands what it
// took out of use to retire, which frees it only once the driver steps
// under way have ended.
class ZeAudioProcess : public ZeBus, public IZeAudioSource, public IAudioNotifyReceiver
{
    Q_OBJECT

public:
    static constexpr int insertSlotCount = 16;
    static constexpr int lockWaitMs = 500;
    // How often the event loop looks whether a cycle the lock gave up on has ended.
    static constexpr int retirePollMs = 20;

    ZeAudioProcess(ZeMediaDevice *device, ZeObject *owner);
    ~ZeAudioProcess() override;

    // Takes the process out of the audio graph before it is destroyed: it
    // is locked and every other process drops it as a source, so the audio
    // thread never calls into a half-destroyed object. Subclass destructors
    // call it first; it runs once.
    void prepareDestroy();

    // The last release takes the process out of the graph first; when the
    // lock gave up on a cycle in it, or a wait gave up on a driver step
    // still under way, the delete waits until that has ended (the event
    // loop looks again), so a late cycle never runs in a freed process or
    // insert. Answers null
    // once the caller's reference is gone, deleted or not.
    ZeObject *release() override;
    // Deletes the released processes whose late cycle has ended; answers
    // how many still wait. The audio system calls it once its driver has
    // stopped, so an exit leaves none behind that it could free.
    static int deleteReleased();

    virtual bool beginCycle();
    virtual bool endCycle(bool hasOutput);
    // The template method: begin cycle, pull inputs, render, end cycle.
    virtual bool process();
    virtual bool pullInputs();
    virtual int blockSize() const { return m_blockSize.load(std::memory_order_relaxed); }
    virtual double sampleRate() const;
    virtual void lock();
    virtual void unlock();
    virtual bool wasRepeatedCall() const { return m_repeatedCall; }
    virtual void setDisabled(bool disabled) { m_disabled.store(disabled); }
    virtual void idle() {}
    // Audio thread, after the cycle it was pulled in: what it gave is
    // silence, and every later cycle would give the same silence until
    // something is changed from outside the audio thread, which wakes the
    // output (ZeAsioRest.h): the output may then rest. Only a process that
    // knows it says so.
    virtual bool staysSilent() const { return false; }
    virtual float *inputBufferForPin(ZePinNode *pin);
    virtual void setInsert(ZeAudioProcess *process, int slot);
    virtual void removeInsertAt(int slot, bool deleteIt);
    virtual void removeInsert(ZeAudioProcess *process, bool deleteIt);
    virtual void removeAllInserts(bool deleteThem);
    virtual QList<ZeAudioProcess *> inserts() const;
    virtual void setInsertsActive(bool active) { m_insertsActive.store(active); }
    virtual void setInsertEnabled(int slot, bool enabled);
    virtual bool isInsertEnabled(int slot) const;
    virtual void setBusType(int code, int customChannels = 0);
    // Walks up the graph without recursion (any depth is safe). An override
    // that calls this one should do so last: the walk over the sources goes
    // on after the override has returned.
    virtual void updateChannelCount();
    virtual int channelCount() const;
    virtual int inputSourceChannelCount() const;
    virtual void setFlagA(bool on) { m_flagA.store(on); }
    virtual void setFlagB(bool on) { m_flagB.store(on); }
    virtual bool flagA() const { return m_flagA.load(); }
    virtual bool flagB() const { return m_flagB.load(); }
    virtual void setGraph(ZeAudioGraph *graph);
    virtual void clearGraph();
    virtual ZeAudioGraph *graph() const { return m_graph.load(); }
    // A node with a tail after note-off: holdGraphConnection in noteOff (GUI
    // thread) keeps its graph connected; releaseGraphConnection once from the
    // audio thread when the tail has ended (lock-free, allocates nothing)
    // lets the graph disconnect after the last holder has let go.
    void holdGraphConnection();
    void releaseGraphConnection();
    virtual void setGraphNotifications(bool on);
    virtual void noteOn(double frequency, double velocity, int channel) { (void)frequency, (void)velocity, (void)channel; }
    virtual void noteOff(double frequency) { (void)frequency; }
    virtual void controlChange(int controller, double value) { (void)controller, (void)value; }
    virtual void pitchBend(double value) { (void)value; }
    virtual void afterTouch(double value) { (void)value; }
    virtual int x() const { return m_x; }
    virtual void setX(int x) { m_x = x; }
    virtual int y() const { return m_y; }
    virtual void setY(int y) { m_y = y; }
    virtual bool producesSpectrum() const { return m_producesSpectrum; }
    virtual ZeSpectrum *outputSpectrum(int channel, int index) { (void)channel, (void)index; return nullptr; }
    virtual bool hasSpectrum(int channel) const { (void)channel; return m_producesSpectrum; }
    virtual QList<ZeAudioPort *> ports() const { return m_ports; }
    virtual void rebuildInsertChain();

    // IZeAudioSource
    void addSource(ZeAudioProcess *source, bool adoptBusType = false, int port = 0) override;
    void removeSource(ZeAudioProcess *source, int port = -1) override;
    void removeAllSources(int port = -1) override;
    int sourceCount(int port = -1) const override;
    QList<ZeAudioProcess *> sources(int port = 0) const override;
    bool hasSource(ZeAudioProcess *source) const override;
    void detachSource(ZeAudioProcess *source) override;
    void consumerDestroyed(ZeAudioProcess *consumer) override { (void)consumer; }
    void setOwnsSources(bool owns) override { m_ownsSources = owns; }
    void setDeleteInsertsOnRemove(bool on) override { m_deleteInsertsOnRemove = on; }

    // IAudioNotifyReceiver
    void audioSetupChanged() override;
    void blockSizeChanged() override;
    void sampleRateChanged() override;
    void setBlockSize(int frames) override { m_blockSize.store(frames, std::memory_order_relaxed); }
    void detachDepartedProcess(IAudioNotifyReceiver *departed) override;

    ZeAudioBuffer *outputBuffer() const { return m_outputBuffer; }
    float *channelData(int channel) const;
    int outputBusType() const;
    void copyOutputFrom(ZeAudioProcess *other);
    void setProcessName(const QString &name);
    void setName(const QString &name) override { setProcessName(name); }
    bool hasOutput() const { return m_hasOutput; }
    bool isInCycle() const { return m_inCycle.load(); }
    int lockCount() const { return m_lockCount.load(); }
    // Frees taken out of use that wait for a driver step to end.
    int retiredCount() const { return int(m_retired.size()); }
    int graphId() const { return m_graphId; }
    void setGraphId(int id) { m_graphId = id; }
    void setProducesSpectrum(bool on) { m_producesSpectrum = on; }
    IPerformanceMeasurement &performanceRecord() { return m_performance; }

    bool writeProperties(QDomElement &nodeElement, QDomElement &propertiesElement) override;
    bool readProperties(const QDomElement &nodeElement, const QDomElement &propertiesElement) override;

    // Open (on the GUI thread) around many link changes in a row, such as a
    // graph load: the channel-count walks inside it pass over the processes
    // upstream already known to keep their counts, so n links cost about n
    // steps rather than n walks over everything upstream. The counts come
    // out as without it. Inside one, layouts change only through setBusType
    // and the walks. Nested ones join the outermost.
    class ChannelCountBatch
    {
    public:
        ChannelCountBatch();
        ~ChannelCountBatch();
        ChannelCountBatch(const ChannelCountBatch &) = delete;
        ChannelCountBatch &operator=(const ChannelCountBatch &) = delete;

    private:
        bool m_opened;
    };

signals:
    void sourceAddedSignal(ZeAudioProcess *process, ZeAudioProcess *source);
    void sourceRemovedSignal(ZeAudioProcess *process, ZeAudioProcess *source);
    void processNameChanged(ZeAudioProcess *process);

protected:
    // The subclass's step on the output buffer, inside the cycle; answers
    // whether the block holds output. The default passes the pull through.
    virtual bool render(bool pulled) { return pulled; }
    // The insert chain over the pulled output.
    bool runInserts(bool pulled);
    // staysSilent of a process that gives what its sources give: each of
    // its sources stays silent, no insert works on it, it is not locked.
    bool sourcesStaySilent() const;

    // GUI thread, after a change under the lock: `freeing` (a callable, its
    // captures going with it) frees what the change took out of use. It
    // runs at once when no driver step runs; else once the steps under way
    // have ended: a cycle the lock gave up on may still use it, and a
    // consumer may still be reading this process's frames in its step.
    template <typename F>
    void retire(F &&freeing)
    {
        const uint64_t late = lateCycleRunning() ? m_lateMark : 0;
        retireAfter(ZeDriverStep::anyRunning() ? std::max(late, ZeDriverStep::mark()) : late,
                    std::forward<F>(freeing));
    }

    ZeAudioBuffer *m_outputBuffer = nullptr;
    ZeAudioSys *m_audioSystem = nullptr;

private:
    friend class CycleGuard;
    friend class ZeChannelWalk;
    friend class ZeBlockSizeWalk;

    struct Retired
    {
        virtual ~Retired() = default;
        virtual void free() = 0;
    };
    template <typename F>
    struct RetiredCall final : Retired
    {
        explicit RetiredCall(F &&f) : call(std::move(f)) {}
        explicit RetiredCall(const F &f) : call(f) {}
        void free() override { call(); }
        F call;
    };
    bool lateCycleRunning();
    template <typename F>
    void retireAfter(uint64_t mark, F &&freeing)
    {
        if (mark == 0) {
            freeRetired();
            freeing();
            return;
        }
        keepRetired(mark, std::make_unique<RetiredCall<std::decay_t<F>>>(std::forward<F>(freeing)));
    }
    void keepRetired(uint64_t mark, std::unique_ptr<Retired> retired);
    // Frees the kept ones when the steps of their mark have ended, else
    // looks again later.
    void freeRetired();
    void runRetired();
    // Under the lock: the output buffer takes the layout, its old channels retired.
    void relayout(int code, int customChannels);

    IPerformanceMeasurement m_performance;
    ZeAudioProcess *m_inserts[insertSlotCount] = {};
    bool m_insertEnabled[insertSlotCount] = {};
    QList<ZeAudioPort *> m_ports;
    double m_sampleRate = 0.0;
    int m_lastCycle = -1;
    std::atomic<int> m_lockCount{0};
    int m_seenBlockSize = 0;
    int m_x = 0;
    int m_y = 0;
    int m_graphId = 0;
    // Told by the window's thread, read by a cycle that may already run.
    std::atomic<int> m_blockSize{0};
    ZeAudioProcess *m_insertHead = nullptr;
    // Set on the lowest enabled insert: the process whose pulled block it takes.
    ZeAudioProcess *m_insertFeed = nullptr;
    // Read by the audio thread when a tail ends; set and cleared by the GUI.
    std::atomic<ZeAudioGraph *> m_graph{nullptr};
    ZePerformanceDisplayer *m_displayer = nullptr;
    bool m_chainRunning = false;
    bool m_ownsSources = false;
    bool m_deleteInsertsOnRemove = true;
    bool m_hasOutput = false;
    bool m_pulledHasOutput = false;
    bool m_repeatedCall = false;
    std::atomic<bool> m_inCycle{false};
    // The driver's rest check walking the sources (mutable: a const look).
    mutable std::atomic<int> m_looking{0};
    // What a lock waits for: a cycle, or the rest check, reading this process.
    bool readInProgress() const { return m_inCycle.load() || m_looking.load() > 0; }
    // This cycle opened the driver step it runs in (audio thread only).
    bool m_opensStep = false;
    std::atomic<bool> m_disabled{false};
    // Set by the GUI while the audio thread may read them.
    std::atomic<bool> m_flagA{false};
    std::atomic<bool> m_flagB{false};
    bool m_producesSpectrum = false;
    bool m_graphNotifications = false;
    bool m_updatingChannels = false;
    // Set while a block-size change goes upstream of this process: a loop
    // of sources ends where it started.
    bool m_resizing = false;
    // This process's place in the channel-count batch of that serial.
    uint64_t m_channelBatch = 0;
    int m_channelSlot = 0;
    bool m_destroying = false;
    bool m_prepared = false;
    std::atomic<bool> m_insertsActive{true};
    // The lock gave up on a cycle (GUI thread), and the mark of the steps
    // running at that moment.
    bool m_lateCycle = false;
    uint64_t m_lateMark = 0;
    bool m_retirePoll = false;
    // Released while a late cycle ran in it: deleted once that has ended.
    bool m_releasePending = false;
    std::vector<std::unique_ptr<Retired>> m_retired;
    // The kept ones go once the steps running at this mark have ended.
    uint64_t m_retiredMark = 0;
};
