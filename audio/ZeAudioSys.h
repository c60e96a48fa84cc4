#pragma once

#include "audio/IAudioClient.h"
#include "audio/IAudioNotifyReceiver.h"
#include "core/ZeObject.h"

#include <QList>
#include <QObject>
#include <QString>

#include <atomic>

class ZeAbstractAudio;
class ZeAudioDevice;

// Builds the concrete backend for the audio system (client and owner are
// the audio system). The driver host registers its own; without one the
// audio system runs over a plain backend that has no drivers.
using ZeAudioBackendFactory = ZeAbstractAudio *(*)(IAudioClient *client, ZeObject *owner);

// The one audio system of the program: owns the backend, remembers the
// driver's name, rate and buffer size and the block size asked for, counts
// cycles, passes setup changes on to its receivers, and offers the change
// bracket that keeps the driver's thread silent while things change.
//
// Only tick, cycleCount, blockSize and requestedBlockSize are for the
// driver's thread; the rest belongs to the GUI thread.
class ZeAudioSys : public ZeObject, public IAudioClient, public ZeSingleton<ZeAudioSys>
{
public:
    ZeAudioSys(ZeObject *owner, bool openBracket);
    ~ZeAudioSys() override;

    static void setBackendFactory(ZeAudioBackendFactory factory);
    static ZeAudioBackendFactory backendFactory();

    // Any thread but the audio thread: something the sound may depend on
    // changed. An output that rests (ZeAsioRest.h) takes up its cycles
    // again, and the mixer's meters, asleep over the rest, wake with it.
    // Every value change, the end of a change bracket and a new driver
    // call it.
    static void wakeOutput();

    virtual void tick() { m_cycleCount.fetch_add(1, std::memory_order_relaxed); }
    virtual bool setDriver(const QString &name);
    virtual bool setDriver(int index);
    virtual bool setInputDriver(const QString &name);
    virtual bool setInputDriver(int index);
    virtual bool setSampleRate(double rate);
    virtual double sampleRate() const;
    virtual int blockSize() const;
    virtual void pushBlockSize(int frames);
    virtual void setBlockSize(int frames);
    virtual int requestedBlockSize() const { return m_requestedBlockSize.load(std::memory_order_relaxed); }
    virtual void addNotifyReceiver(IAudioNotifyReceiver *receiver);
    virtual void removeNotifyReceiver(IAudioNotifyReceiver *receiver);
    virtual void beginChange();
    virtual void endChange();
    virtual int cycleCount() const { return m_cycleCount.load(std::memory_order_relaxed); }
    virtual void setDeviceMuted(bool muted);
    virtual bool isDisabled() const { return false; }
    virtual ZeAudioDevice *currentAudioDevice() const;
    virtual void broadcastSampleRateChanged();
    virtual void shutdown();

    // IAudioClient
    void aboutToChange() override {}
    void changed() override;
    void driversListed() override;

    bool isOpen() const;
    // The start's driver is still on its way (its list or its open).
    bool isStarting() const;
    void openFromSettings(bool openBracket);
    // Closes the driver for the program's end, remembering what played for
    // the settings that shutdown() writes.
    void closeForShutdown();

    ZeAbstractAudio *backend() const { return m_backend; }
    QString driverName() const { return m_driverName; }
    int hardwareBlockSize() const { return m_hardwareBlockSize; }
    int changeDepth() const { return m_changeDepth; }
    QList<IAudioNotifyReceiver *> receivers() const { return m_receivers; }

private:
    double m_sampleRate = 0.0;
    QList<IAudioNotifyReceiver *> m_receivers;
    QString m_driverName;
    ZeAbstractAudio *m_backend = nullptr;
    int m_hardwareBlockSize = 0;
    std::atomic<int> m_requestedBlockSize{0};
    int m_changeDepth = 0;
    bool m_resumeAtEnd = true; // whether the outermost bracket found the backend running
    std::atomic<int> m_cycleCount{0};
    bool m_walking = false;
    bool m_listChanged = false;

    // The start's way to a driver, which may wait for a list and for
    // opens that answer later.
    enum class StartStep { None, Saved, Fallback, Each };
    void continueStart();
    void reportChoice(const QString &name, const QString &failure);
    StartStep m_startStep = StartStep::None;
    QString m_startSaved;
    QString m_startFailure;
    QString m_startTried;
    int m_startNext = 0;
    bool m_inStart = false;
    // A driver chosen with setDriver that answers later.
    QString m_chosen;
    // The context of what is taken up later on the GUI thread: it goes
    // with this object.
    QObject m_queue;
    // What was open when the driver was closed for the end.
    bool m_closed = false;
    bool m_closedOpen = false;
    QString m_closedDriver;
    QString m_closedInput;
    QString m_closedBufferSize;
};

// The audio system's suspend bracket for one scope, when there is an audio
// system: no cycle runs until the scope ends.
class ZeAudioChange
{
public:
    ZeAudioChange() : m_sys(ZeAudioSys::instance())
    {
        if (m_sys)
            m_sys->beginChange();
    }
    ~ZeAudioChange()
    {
        if (m_sys)
            m_sys->endChange();
    }
    ZeAudioChange(const ZeAudioChange &) = delete;
    ZeAudioChange &operator=(const ZeAudioChange &) = delete;

private:
    ZeAudioSys *m_sys;
};
