#pragma once

#include "audio/ZeAudioProcess.h"

#include <QDomDocument>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <cstdint>

class ZeAudioGraphOutput;

// A gain with a peak follower.
class ZeGainProcess : public ZeAudioProcess
{
    Q_OBJECT

public:
    ZeGainProcess(ZeMediaDevice *device = nullptr, ZeObject *owner = nullptr);
    ~ZeGainProcess() override;

    double gain() const { return m_gain.load(std::memory_order_relaxed); }
    void setGain(double gain) { m_gain.store(gain, std::memory_order_relaxed); }
    double peak() const { return m_peak.load(std::memory_order_relaxed); }
    void resetPeak() { m_peak.store(0.0, std::memory_order_relaxed); }

protected:
    bool render(bool pulled) override;

private:
    std::atomic<double> m_gain{1.0};
    std::atomic<double> m_peak{0.0};
};

// Record of one connection the graph made between two of its processes.
class ZeAudioGraphConnection : public ZeNode
{
    Q_OBJECT

public:
    ZeAudioGraphConnection(int sourceId = 0, int targetId = 0, int targetPort = 0);

    int sourceId() const { return m_sourceId; }
    int targetId() const { return m_targetId; }
    int targetPortIndex() const { return m_targetPort; }

    bool writeProperties(QDomElement &nodeElement, QDomElement &propertiesElement) override;
    bool readProperties(const QDomElement &nodeElement, const QDomElement &propertiesElement) override;

private:
    int m_sourceId;
    int m_targetId;
    int m_targetPort;
};

// A node owning audio processes under small ids (the output has id 1), the
// records of their connections, and an output that feeds the process-wide
// output destination on request. Used from the GUI thread, except for
// requestDisconnect, which a node's audio cycle calls.
class ZeAudioGraph : public ZeNode
{
    Q_OBJECT

public:
    static constexpr int outputId = 1;

    ZeAudioGraph();
    ~ZeAudioGraph() override;

    static void setOutputDestinationProcess(ZeAudioProcess *destination);
    static ZeAudioProcess *outputDestination();
    static int eventType();

    virtual bool connectOutput();
    virtual void postDisconnect();
    virtual bool isConnected() const { return m_connected.load(); }
    virtual void addProcess(ZeAudioProcess *process, bool retain);
    virtual void removeProcess(ZeAudioProcess *process);
    virtual void connect(ZeAudioProcess *source, ZeAudioProcess *target, int port, bool adoptBusType);
    virtual void disconnect(ZeAudioProcess *source, ZeAudioProcess *target, int port);
    virtual void setOutputDestination(ZeAudioProcess *process);
    virtual void clear(bool createOutput);
    virtual void registerForNotifications(ZeAudioProcess *process);
    virtual void unregisterForNotifications(ZeAudioProcess *process);
    virtual void broadcastNoteOn(double frequency, double velocity, int channel);
    virtual void broadcastNoteOff(double frequency);
    virtual void broadcastControlChange(int controller, double value);
    virtual void broadcastPitchBend(double value);
    virtual void broadcastAfterTouch(double value);
    // GUI thread, from a receiver's note-off: the receiver holds the
    // connection open for a tail and promises one requestDisconnect when the
    // tail has ended. The graph disconnects once every holder has asked.
    virtual void keepConnected();
    virtual bool saveDocument();
    virtual bool saveDocumentAs(const QString &path);
    virtual QList<ZeAudioProcess *> processes() const;
    virtual bool rebuildAfterLoad();
    virtual void purgeStaleConnections();
    virtual void emitChanged() { emit changed(this); }
    virtual void setListener(QObject *listener) { m_listener = listener; }
    virtual QObject *listener() const { return m_listener; }
    virtual QDomDocument createGraphDocument();

    bool event(QEvent *event) override;
    void deleteChild(ZeNode *child) override;
    QDomDocument document() override { return m_document; }

    ZeAudioProcess *processById(int id) const;
    ZeAudioGraphConnection *findConnection(int sourceId, int targetId, int port) const;
    QList<ZeAudioGraphConnection *> connections() const;
    void releaseOutput();
    ZeAudioGraphOutput *output() const { return m_output.data(); }
    // The id the next added process gets.
    int nextProcessId() const;
    QString filePath() const { return m_filePath; }
    QString folder() const { return m_folder; }

    // Audio thread (any node that called keepConnected): its tail has ended.
    // Only an atomic count changes here, no allocation and no lock; the GUI
    // thread's pick-up turns the last expected request into the posted
    // disconnect.
    void requestDisconnect() { m_disconnectRequests.fetch_add(1); }
    // Holders still to ask in the current note-off (GUI thread).
    int pendingHolds() const { return m_holds; }

signals:
    void changed(ZeAudioGraph *audioGraph);

private:
    void pickUpRequests();
    void makeOutput();
    int takeProcessId();
    void deleteAllChildren();
    int smallestFreeId() const;

    QDomDocument m_document;
    QString m_folder;
    QString m_filePath;
    QList<ZeAudioGraphConnection *> m_stale;
    QList<ZeAudioProcess *> m_notified;
    QPointer<ZeAudioGraphOutput> m_output;
    QObject *m_listener = nullptr;
    QTimer m_requestTimer;
    int m_nextId = 2;
    // Set once the counter has handed out the largest int; ids are then
    // the smallest free ones.
    bool m_idsExhausted = false;
    bool m_deletingAll = false;
    uint64_t m_connection = 0; // counts the connections made
    std::atomic<bool> m_connected{false};
    std::atomic<int> m_disconnectRequests{0};
    int m_holds = 0;
    bool m_keepConnected = false;
};

// The graph's output: a gain with an optional fade-out after note-off.
class ZeAudioGraphOutput : public ZeGainProcess
{
    Q_OBJECT

public:
    ZeAudioGraphOutput();
    ~ZeAudioGraphOutput() override;

    bool process() override;
    void noteOff(double frequency) override;
    void setFadingEnabled(bool on) { m_fadingEnabled = on; }
    bool fadingEnabled() const { return m_fadingEnabled; }
    double fadeRemaining() const { return m_fadeRemaining.load(); }
    // GUI thread, while the output is no source of the destination: the
    // gain from before the fade, and no fade.
    void cancelFade();

private:
    // Written by the note-off before the fade starts, read by the audio thread.
    std::atomic<double> m_savedGain;
    double m_fadeLength = 0.5;
    std::atomic<double> m_fadeRemaining{0.0};
    std::atomic<double> m_fadeStep{1.0};
    bool m_fadingEnabled = false;
};

// Factory of the graph's own node classes (exact names); null for others.
ZeNode *createAudioGraphNode(const QString &className);
