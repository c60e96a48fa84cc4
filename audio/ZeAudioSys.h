#pragma once

#include "audio/IAudioClient.h"
#include "audio/IAudioNotifyReceiver.h"
#include "core/ZeObject.h"

#include <QList>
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

    bool isOpen() const;
    void openFromSettings(bool openBracket);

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
    std::atomic<int> m_cycleCount{0};
    bool m_walking = false;
    bool m_listChanged = false;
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
