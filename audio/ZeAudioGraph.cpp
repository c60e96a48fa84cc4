/*
 * Keeps an audio graph as a saveable tree: processes and connection records are its children,
 * while the sound flows through the processes' own source lists. Edits change both together, and
 * rebuildAfterLoad makes the links again from the ids in the records. connectOutput hooks the
 * graph's output to a destination shared by all graphs. A note-off takes it away again through a
 * posted event, at once or, if processes asked to hold the connection, when the audio thread has
 * sent as many requests as there are holds; a timer on the GUI thread looks for them.
 */
#include "audio/ZeAudioGraph.h"

#include "audio/ZeAudioBuffer.h"
#include "audio/ZeAudioSys.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {
// One destination for all graphs; the pointer turns null when the destination is deleted, so its
// users check it.
QPointer<ZeAudioProcess> g_destination;
int g_eventType = 0;

// A posted disconnect names the connection it was meant for, so it never
// undoes a connection made after it was posted.
class DisconnectEvent : public QEvent
{
public:
    DisconnectEvent(int type, uint64_t connection) : QEvent(QEvent::Type(type)), connection(connection) {}
    const uint64_t connection;
};
} // namespace

// ---------------------------------------------------------------- gain

ZeGainProcess::ZeGainProcess(ZeMediaDevice *device, ZeObject *owner) : ZeAudioProcess(device, owner)
{
    setTypeName(QStringLiteral("ZeGainProcess"));
    setProcessName(QStringLiteral("Gain"));
    setBusType(ZeBusStereo);
}

ZeGainProcess::~ZeGainProcess()
{
    prepareDestroy();
}

bool ZeGainProcess::render(bool pulled)
{
    if (!pulled)
        return false;
    const float gain = float(m_gain.load(std::memory_order_relaxed));
    ZeAudioBuffer *out = outputBuffer();
    float peak = float(m_peak.load(std::memory_order_relaxed));
    const int n = std::min(blockSize(), out->frameCount());
    for (int c = 0; c < out->channelCount(); ++c) {
        float *s = out->channel(c);
        for (int i = 0; i < n; ++i) {
            s[i] *= gain;
            peak = std::max(peak, std::fabs(s[i]));
        }
    }
    m_peak.store(peak, std::memory_order_relaxed);
    return true;
}

// ---------------------------------------------------------------- connection

ZeAudioGraphConnection::ZeAudioGraphConnection(int sourceId, int targetId, int targetPort)
    : ZeNode(QStringLiteral("ZeAudioGraphConnection")), m_sourceId(sourceId), m_targetId(targetId),
      m_targetPort(targetPort)
{
}

bool ZeAudioGraphConnection::writeProperties(QDomElement &, QDomElement &props)
{
    writeIntAttribute(props, QStringLiteral("sourceID"), m_sourceId);
    writeIntAttribute(props, QStringLiteral("targetID"), m_targetId);
    writeIntAttribute(props, QStringLiteral("targetPortIndex"), m_targetPort);
    return true;
}

bool ZeAudioGraphConnection::readProperties(const QDomElement &, const QDomElement &props)
{
    m_sourceId = readIntAttribute(props, QStringLiteral("sourceID"), 0);
    m_targetId = readIntAttribute(props, QStringLiteral("targetID"), 0);
    m_targetPort = readIntAttribute(props, QStringLiteral("targetPortIndex"), 0);
    return true;
}

// ---------------------------------------------------------------- graph

ZeAudioGraph::ZeAudioGraph()
    : ZeNode(QStringLiteral("ZeAudioGraph")), m_document(QStringLiteral("audgrf"))
{
    ZeNode::setName(QStringLiteral("Audio Graph"));
    eventType();
    m_requestTimer.setInterval(10);
    QObject::connect(&m_requestTimer, &QTimer::timeout, this, [this] { pickUpRequests(); });
}

ZeAudioGraph::~ZeAudioGraph()
{
    m_requestTimer.stop();
    purgeStaleConnections();
    releaseOutput();
    deleteAllChildren();
}

void ZeAudioGraph::setOutputDestinationProcess(ZeAudioProcess *destination)
{
    g_destination = destination;
}

ZeAudioProcess *ZeAudioGraph::outputDestination()
{
    return g_destination.data();
}

int ZeAudioGraph::eventType()
{
    if (!g_eventType)
        g_eventType = QEvent::registerEventType();
    return g_eventType;
}

bool ZeAudioGraph::connectOutput()
{
    if (m_connected.load())
        return true;
    ZeAudioProcess *dest = outputDestination();
    ZeAudioGraphOutput *out = output();
    if (!dest || !out)
        return false;
    out->setBusType(dest->outputBusType(), 0);
    // A fade that a disconnect cut short must not go on in the new note.
    out->cancelFade();
    dest->addSource(out, false, 0);
    // A new number for the new link: a disconnect posted under 4 finds 5 here and does nothing.
    ++m_connection;
    m_connected.store(true);
    return true;
}

void ZeAudioGraph::postDisconnect()
{
    QCoreApplication::postEvent(this, new DisconnectEvent(eventType(), m_connection), 1000000);
}

// Takes effect during broadcastNoteOff, which resets the flag and the count before it calls the
// processes and reads the flag afterwards. Each call adds a hold that needs a disconnect request
// of its own.
void ZeAudioGraph::keepConnected()
{
    m_keepConnected = true;
    ++m_holds;
}

void ZeAudioGraph::pickUpRequests()
{
    // Disconnected meanwhile (by hand, or a new destination that failed):
    // nothing is left to wait for.
    if (!m_connected.load()) {
        m_holds = 0;
        m_requestTimer.stop();
        return;
    }
    // With two holds, the first finished tail makes 1 request and the wait goes on; the second
    // makes 2 and the disconnect is posted.
    if (m_disconnectRequests.load() < m_holds)
        return;
    m_disconnectRequests.store(0);
    m_holds = 0;
    m_requestTimer.stop();
    postDisconnect();
}

bool ZeAudioGraph::event(QEvent *e)
{
    if (e->type() != QEvent::Type(eventType()))
        return ZeNode::event(e);
    const auto *request = dynamic_cast<DisconnectEvent *>(e);
    if (m_connected.load() && (!request || request->connection == m_connection)) {
        m_connected.store(false);
        ZeAudioProcess *dest = outputDestination();
        if (dest && m_output)
            dest->removeSource(m_output.data(), -1);
        // Called by name and directly: the listener needs an invokable method
        // audioGraphDisconnected taking a ZeAudioGraph pointer, and it runs before this event is
        // finished.
        if (m_listener)
            QMetaObject::invokeMethod(m_listener, "audioGraphDisconnected", Qt::DirectConnection,
                                      Q_ARG(ZeAudioGraph *, this));
    }
    return true;
}

void ZeAudioGraph::addProcess(ZeAudioProcess *process, bool retain)
{
    purgeStaleConnections();
    if (!process)
        return;
    process->setGraphId(takeProcessId());
    addChild(process);
    if (retain)
        process->retain();
    process->setGraph(this);
    emit changed(this);
}

void ZeAudioGraph::removeProcess(ZeAudioProcess *process)
{
    purgeStaleConnections();
    if (process && process != static_cast<ZeAudioProcess *>(m_output.data()))
        deleteChild(process);
    emit changed(this);
}

// Makes a record, which is what gets saved, and the actual link, which carries the sound. Nothing
// is made for a source already at that port or a port the target lacks; the same source may feed
// another port.
void ZeAudioGraph::connect(ZeAudioProcess *source, ZeAudioProcess *target, int port, bool adoptBusType)
{
    purgeStaleConnections();
    if (!source || !target || target->sources(port).contains(source))
        return;
    if (port < 0 || port >= target->ports().size())
        return;
    addChild(new ZeAudioGraphConnection(source->graphId(), target->graphId(), port));
    target->addSource(source, adoptBusType, port);
    emit changed(this);
}

void ZeAudioGraph::disconnect(ZeAudioProcess *source, ZeAudioProcess *target, int port)
{
    purgeStaleConnections();
    if (source && target && target->sources(port).contains(source)) {
        if (ZeAudioGraphConnection *c = findConnection(source->graphId(), target->graphId(), port)) {
            ZeNode::deleteChild(c);
            target->removeSource(source, port);
            emit changed(this);
        }
    }
    purgeStaleConnections();
}

void ZeAudioGraph::setOutputDestination(ZeAudioProcess *process)
{
    purgeStaleConnections();
    if (!process || process == outputDestination())
        return;
    const bool wasConnected = m_connected.load();
    postDisconnect();
    // The old destination drops the output now; the posted event then finds
    // the graph disconnected.
    if (wasConnected) {
        if (ZeAudioProcess *old = outputDestination())
            if (m_output)
                old->removeSource(m_output.data(), -1);
        m_connected.store(false);
    }
    setOutputDestinationProcess(process);
    // The reconnection gets a new number, so the event posted above, which names the old one, has
    // no effect.
    if (m_output && wasConnected)
        connectOutput();
}

// The output has its own fixed id and bypasses addProcess, so the id counter does not move and
// changed is not emitted. Callers make sure that no output exists yet.
void ZeAudioGraph::makeOutput()
{
    auto *out = new ZeAudioGraphOutput;
    out->setGraphId(outputId);
    m_output = out;
    addChild(out);
    out->setGraph(this);
}

void ZeAudioGraph::clear(bool createOutput)
{
    purgeStaleConnections();
    releaseOutput();
    deleteAllChildren();
    if (createOutput && outputDestination())
        makeOutput();
}

void ZeAudioGraph::registerForNotifications(ZeAudioProcess *process)
{
    if (process && !m_notified.contains(process))
        m_notified.append(process);
}

void ZeAudioGraph::unregisterForNotifications(ZeAudioProcess *process)
{
    m_notified.removeAll(process);
}

void ZeAudioGraph::broadcastNoteOn(double frequency, double velocity, int channel)
{
    // Goes through a copy, so a process may register or unregister from its handler without
    // disturbing the loop; the other broadcasts do the same.
    for (ZeAudioProcess *p : QList<ZeAudioProcess *>(m_notified))
        p->noteOn(frequency, velocity, channel);
}

void ZeAudioGraph::broadcastNoteOff(double frequency)
{
    // A new note-off restarts every tail: requests of earlier ones are void.
    m_keepConnected = false;
    m_holds = 0;
    m_disconnectRequests.store(0);
    for (ZeAudioProcess *p : QList<ZeAudioProcess *>(m_notified))
        p->noteOff(frequency);
    // The flag is set if a process called keepConnected during the loop. Then the timer waits for
    // the tails; otherwise the disconnect is posted right away.
    if (m_keepConnected) {
        m_requestTimer.start();
    } else {
        m_requestTimer.stop();
        postDisconnect();
    }
}

void ZeAudioGraph::broadcastControlChange(int controller, double value)
{
    for (ZeAudioProcess *p : QList<ZeAudioProcess *>(m_notified))
        p->controlChange(controller, value);
}

void ZeAudioGraph::broadcastPitchBend(double value)
{
    for (ZeAudioProcess *p : QList<ZeAudioProcess *>(m_notified))
        p->pitchBend(value);
}

void ZeAudioGraph::broadcastAfterTouch(double value)
{
    for (ZeAudioProcess *p : QList<ZeAudioProcess *>(m_notified))
        p->afterTouch(value);
}

bool ZeAudioGraph::saveDocument()
{
    // Written to a temporary file and renamed: a failed write keeps the old file.
    if (!saveToFile(m_filePath, QStringLiteral("ZeDocument")))
        return false;
    m_folder = QFileInfo(m_filePath).absolutePath();
    return true;
}

bool ZeAudioGraph::saveDocumentAs(const QString &path)
{
    m_filePath = path;
    return saveDocument();
}

QList<ZeAudioProcess *> ZeAudioGraph::processes() const
{
    QList<ZeAudioProcess *> list;
    for (ZeNode *child : children())
        if (auto *p = qobject_cast<ZeAudioProcess *>(child))
            list.append(p);
    return list;
}

// Turns loaded children into a working graph, in an order that matters: find the output and the
// largest id, move other processes off the output's id, make a missing output, and link last, when
// each id leads to the right process.
bool ZeAudioGraph::rebuildAfterLoad()
{
    purgeStaleConnections();
    // The counter starts above the largest id found: ids 1, 5 and 9 give 10, and a graph without
    // processes gives 3.
    int largest = 2;
    for (ZeAudioProcess *p : processes()) {
        p->setGraph(this);
        largest = std::max(largest, p->graphId());
        // Only a real output node may take the output's place.
        if (p->graphId() == outputId && !m_output)
            if (auto *out = qobject_cast<ZeAudioGraphOutput *>(p))
                m_output = out;
    }
    // A document may hold any int as an id: the counter never steps past
    // the largest one.
    m_idsExhausted = largest == std::numeric_limits<int>::max();
    m_nextId = m_idsExhausted ? largest : largest + 1;
    // Any other process at the output's id would shadow the output in
    // processById, and the output's connections would be wired to it.
    for (ZeAudioProcess *p : processes())
        if (p->graphId() == outputId && p != static_cast<ZeAudioProcess *>(m_output.data()))
            p->setGraphId(takeProcessId());
    if (!m_output)
        makeOutput();
    // One lookup for the whole load; the first process under an id is the
    // one processById answers, so it is the one linked.
    const QList<ZeAudioProcess *> all = processes();
    QHash<int, ZeAudioProcess *> byId;
    byId.reserve(all.size());
    for (ZeAudioProcess *p : all)
        if (!byId.contains(p->graphId()))
            byId.insert(p->graphId(), p);
    // Each link walks everything upstream of its target for channel counts;
    // the batch passes over what earlier links already settled.
    ZeAudioProcess::ChannelCountBatch batch;
    for (ZeAudioGraphConnection *c : connections()) {
        ZeAudioProcess *source = byId.value(c->sourceId(), nullptr);
        ZeAudioProcess *target = byId.value(c->targetId(), nullptr);
        // A record whose source or target id finds no process stays a child but makes no link.
        if (source && target)
            target->addSource(source, false, c->targetPortIndex());
    }
    return true;
}

// Hands out the counter's id and steps on. The largest int is given out without a step, since
// adding 1 would overflow; after that, gaps are filled. A gap counts as taken when a child bears
// its id, so assign and add one process before taking the next id.
int ZeAudioGraph::takeProcessId()
{
    if (!m_idsExhausted) {
        const int id = m_nextId;
        if (id == std::numeric_limits<int>::max())
            m_idsExhausted = true;
        else
            ++m_nextId;
        return id;
    }
    return smallestFreeId();
}

int ZeAudioGraph::nextProcessId() const
{
    return m_idsExhausted ? smallestFreeId() : m_nextId;
}

int ZeAudioGraph::smallestFreeId() const
{
    // Only once a loaded id has reached the largest int. Among n processes
    // one of the ids 2 .. n + 2 is always free.
    std::vector<int> taken;
    for (ZeAudioProcess *p : processes())
        if (p->graphId() > outputId)
            taken.push_back(p->graphId());
    std::sort(taken.begin(), taken.end());
    // With 2, 3, 3 and 5 taken, id climbs to 3 and 4, passes the second 3 and stops at 5 with 4 as
    // the answer.
    int id = outputId + 1;
    for (const int t : taken) {
        if (t > id)
            break;
        if (t == id)
            ++id;
    }
    return id;
}

// Deletes the records that deleteChild set aside. A record is compared by address with the
// children before it is used, as it may be gone already.
void ZeAudioGraph::purgeStaleConnections()
{
    const QList<ZeAudioGraphConnection *> stale = m_stale;
    m_stale.clear();
    for (ZeAudioGraphConnection *c : stale)
        if (children().contains(c))
            ZeNode::deleteChild(c);
}

QDomDocument ZeAudioGraph::createGraphDocument()
{
    // Keeps records of deleted processes out of the saved document.
    purgeStaleConnections();
    m_document = QDomDocument(QStringLiteral("audgrf"));
    return createDocument(QStringLiteral("audioGraph"));
}

// Deletes a child after cutting its links. For a process with id 4, a record from 4 to 7 makes 7
// drop it as a source; its own sources are let go first. The records are set aside rather than
// deleted here, and the next purge removes them. The output is refused.
void ZeAudioGraph::deleteChild(ZeNode *child)
{
    if (!child || child == static_cast<ZeNode *>(m_output.data()))
        return;
    if (auto *p = qobject_cast<ZeAudioProcess *>(child)) {
        p->removeAllSources(-1);
        p->clearGraph();
        for (ZeAudioGraphConnection *c : m_deletingAll ? QList<ZeAudioGraphConnection *>() : connections()) {
            if (c->sourceId() != p->graphId() && c->targetId() != p->graphId())
                continue;
            if (!m_stale.contains(c))
                m_stale.append(c);
            const int other = c->sourceId() == p->graphId() ? c->targetId() : c->sourceId();
            if (ZeAudioProcess *o = processById(other))
                o->removeSource(p, -1);
        }
        m_notified.removeAll(p);
    }
    for (int i = m_stale.size() - 1; i >= 0; --i)
        if (static_cast<ZeNode *>(m_stale.at(i)) == child)
            m_stale.removeAt(i);
    ZeNode::deleteChild(child);
}

void ZeAudioGraph::deleteAllChildren()
{
    // Every process lets go of its sources first; then none feeds another
    // and the records go as well, so no deletion needs to search them (a
    // large graph would take a search of every record per process).
    ZeAudioProcess::ChannelCountBatch batch;
    for (ZeAudioProcess *p : processes())
        p->removeAllSources(-1);
    // deleteChild skips its search of the records while this is set. The output must have been
    // released before, since deleteChild refuses it.
    m_deletingAll = true;
    deleteChildren(QString());
    m_deletingAll = false;
}

ZeAudioProcess *ZeAudioGraph::processById(int id) const
{
    for (ZeAudioProcess *p : processes())
        if (p->graphId() == id)
            return p;
    return nullptr;
}

QList<ZeAudioGraphConnection *> ZeAudioGraph::connections() const
{
    // Only the graph's own records: a foreign child of that name is none.
    QList<ZeAudioGraphConnection *> list;
    for (ZeNode *n : children())
        if (n->className() == QLatin1String("ZeAudioGraphConnection"))
            if (auto *c = qobject_cast<ZeAudioGraphConnection *>(n))
                list.append(c);
    return list;
}

ZeAudioGraphConnection *ZeAudioGraph::findConnection(int sourceId, int targetId, int port) const
{
    for (ZeAudioGraphConnection *c : connections()) {
        if (c->sourceId() == sourceId && c->targetId() == targetId && c->targetPortIndex() == port)
            return c;
    }
    return nullptr;
}

// m_output is cleared first, then the output leaves its destination, if connected, and the
// notification list. As a child it is deleted through the base class; outside the children its
// parent is reset and the reference given up directly.
void ZeAudioGraph::releaseOutput()
{
    ZeAudioGraphOutput *out = m_output.data();
    m_output = nullptr;
    if (!out)
        return;
    if (m_connected.exchange(false))
        if (ZeAudioProcess *dest = outputDestination())
            dest->removeSource(out, -1);
    m_notified.removeAll(out);
    if (children().contains(out)) {
        out->clearGraph();
        ZeNode::deleteChild(out);
    } else {
        out->setParentNode(nullptr);
        out->release();
    }
}

// ---------------------------------------------------------------- output

ZeAudioGraphOutput::ZeAudioGraphOutput() : ZeGainProcess(nullptr, nullptr)
{
    setTypeName(QStringLiteral("ZeAudioGraphOutput"));
    setProcessName(QStringLiteral("Audio Graph Out"));
    setGraphNotifications(true);
    m_savedGain = gain();
}

ZeAudioGraphOutput::~ZeAudioGraphOutput()
{
    prepareDestroy();
}

// Sets up a fade that process carries out block by block. The step is the length of a block in
// seconds, 512 frames at 48000 Hz being about 0.0107; without a sample rate it is 1, so the
// remaining time still runs down. m_fadeRemaining is stored last of the three, because a value
// above 0 starts the fade.
void ZeAudioGraphOutput::noteOff(double)
{
    if (!m_fadingEnabled)
        return;
    // A note-off during a fade restarts it from the gain before the fade,
    // not from the faded one.
    if (m_fadeRemaining.load() <= 0.0)
        m_savedGain.store(gain());
    const double rate = sampleRate();
    m_fadeStep.store(rate > 0.0 ? outputBuffer()->frameCount() / rate : 1.0);
    m_fadeRemaining.store(m_fadeLength);
    // The fade needs the connection until it has run its length.
    holdGraphConnection();
}

void ZeAudioGraphOutput::cancelFade()
{
    if (m_fadeRemaining.exchange(0.0) > 0.0)
        setGain(m_savedGain.load());
}

// Renders nothing while the graph is disconnected. During a fade the gain falls in proportion to
// the time left: with a quarter of the length left and 0.8 saved, the block plays at 0.2.
bool ZeAudioGraphOutput::process()
{
    auto *g = qobject_cast<ZeAudioGraph *>(parentNode());
    ZeAudioGraph *owner = g ? g : static_cast<ZeAudioGraph *>(graph());
    if (!owner || !owner->isConnected())
        return false;
    double remaining = m_fadeRemaining.load();
    if (remaining > 0.0) {
        const double saved = m_savedGain.load();
        setGain(remaining / m_fadeLength * saved);
        const bool r = ZeGainProcess::process();
        // A repeated call does not advance the fade, so its length does not depend on how many
        // targets pull the output.
        if (!wasRepeatedCall()) {
            remaining -= m_fadeStep.load();
            if (remaining <= 0.0) {
                remaining = 0.0;
                // The faded block is already rendered, so the full gain returns for the next note
                // without being heard in this one.
                setGain(saved);
                owner->requestDisconnect(); // picked up by the GUI thread
            }
            m_fadeRemaining.store(remaining);
        }
        return r;
    }
    return ZeGainProcess::process();
}

// ---------------------------------------------------------------- factory

ZeNode *createAudioGraphNode(const QString &className)
{
    // Other class names answer null. A connection made here has its ids and port filled in by
    // readProperties.
    if (className == QLatin1String("ZeAudioGraph"))
        return new ZeAudioGraph;
    if (className == QLatin1String("ZeAudioGraphConnection"))
        return new ZeAudioGraphConnection;
    if (className == QLatin1String("ZeAudioGraphOutput"))
        return new ZeAudioGraphOutput;
    return nullptr;
}
