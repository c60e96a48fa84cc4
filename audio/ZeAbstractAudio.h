#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>

class IAudioClient;
class ZeAudioDevice;
class ZeAbstractAudio;

// How a backend builds, runs and drops the audio device over its driver's
// channels. The audio-device code installs these once at start-up; without
// them a backend has no device and renders nothing.
struct ZeAudioDeviceHooks {
    ZeAudioDevice *(*create)(ZeAbstractAudio *backend) = nullptr;
    void (*destroy)(ZeAudioDevice *device) = nullptr;
    // Driver thread: one buffer of the device (cycle counter, graph pull).
    void (*processBuffer)(ZeAudioDevice *device) = nullptr;
    void (*setMuted)(ZeAudioDevice *device, bool muted) = nullptr;
    // Driver thread, after processBuffer: what it rendered stays the same
    // silence until a wake (ZeAsioRest.h).
    bool (*rests)(ZeAudioDevice *device) = nullptr;
};

// The driver's steps, over every backend and thread: one buffer of a
// driver, or outside any driver one outermost cycle. Consumers read a
// process's frames after its cycle within the same step, so what a step
// may still read is freed only once the steps running at that moment have
// ended. A wait that gave up on a step (the lock's or the suspend gate's)
// notes it here: every later wait while that step runs gives up at once,
// and every free waits for it.
class ZeDriverStep
{
public:
    // Audio thread, allocation-free: opens a step unless this thread runs
    // one already; answers whether it did, and then closes it.
    static bool open();
    static void close();
    // Any thread: a mark of the steps running now.
    static uint64_t mark();
    // Whether every step running at the mark has ended.
    static bool passed(uint64_t mark);
    static bool anyRunning() { return !passed(mark()); }

    // A wait gave up on the steps running now.
    static void giveUp();
    // The mark of the step a wait gave up on while it still runs, else 0.
    static uint64_t lateStep();
};

// Base of every audio backend: the common state, a harmless default for each
// operation, the suspend gate, and the guarded per-buffer step.
//
// Threads: processOnce runs on the driver's thread, everything else on the
// GUI thread. busy is changed only by the driver thread (fetch_add /
// fetch_sub); suspended, held and busy use sequentially consistent order, so
// either the GUI thread sees a step running or the step sees the gate closed.
class ZeAbstractAudio
{
public:
    explicit ZeAbstractAudio(IAudioClient *client);
    virtual ~ZeAbstractAudio();

    ZeAbstractAudio(const ZeAbstractAudio &) = delete;
    ZeAbstractAudio &operator=(const ZeAbstractAudio &) = delete;

    static const int standardSampleRates[];
    static void setAudioDeviceHooks(const ZeAudioDeviceHooks &hooks);
    static const ZeAudioDeviceHooks &audioDeviceHooks();

    virtual bool isOpen() const { return false; }
    virtual bool hasInputDrivers() const { return false; }
    virtual bool hasInstalledDriver() const { return true; }
    virtual bool openFallbackDriver();
    virtual QStringList driverNames() const { return m_driverNames; }
    virtual QString currentDriverName() const;
    virtual int currentDriverIndex() const { return 0; }
    virtual bool setDriver(const QString &name);
    virtual bool setDriver(int index);
    // Why the driver last asked for with setDriver did not open, in a few
    // words for the terminal; empty when it opened.
    virtual QString driverFailure() const { return {}; }

    virtual bool openFallbackInputDriver();
    virtual QStringList inputDriverNames() const { return m_inputDriverNames; }
    virtual QString currentInputDriverName() const;
    virtual int currentInputDriverIndex() const { return 0; }
    virtual bool setInputDriver(const QString &name);
    virtual bool setInputDriver(int index);

    virtual bool isInputActive(int channel) const;
    virtual bool setInputActive(int channel, bool on);
    virtual float *inputBuffer(int channel) const;
    virtual QStringList inputChannelNames() const { return m_inputChannelNames; }
    virtual QString inputDeviceName() const { return m_inputDeviceName; }
    virtual bool isOutputActive(int channel) const;
    virtual bool setOutputActive(int channel, bool on);
    virtual float *outputBuffer(int channel) const;
    virtual QStringList outputChannelNames() const { return m_outputChannelNames; }
    virtual QString outputDeviceName() const { return m_outputDeviceName; }

    virtual QStringList clockSourceNames() const { return {}; }
    virtual int clockSourceCount() const { return 0; }
    virtual bool setClockSource(int index);
    virtual int currentClockSource() const { return 0; }

    virtual QStringList sampleRateNames();
    virtual int sampleRateCount();
    virtual double sampleRate() const { return m_sampleRate.load(); }
    virtual bool setSampleRate(double rate);
    virtual int sampleRateIndex();
    virtual double sampleRateAt(int index);

    virtual int inputLatency() const { return 0; }
    virtual int outputLatency() const { return 0; }
    virtual bool showControlPanel() { return false; }
    virtual bool hasControlPanel() const { return false; }
    // Stamps of the last driver buffer.
    virtual double samplePosition() const { return 0.0; }
    virtual double systemTimeNs() const { return 0.0; }

    virtual bool hasBufferSizeList() const { return false; }
    virtual bool setDefaultBufferSize();
    virtual QStringList bufferSizeNames() const { return {}; }
    virtual QString bufferSizeText() const;
    virtual int bufferSizeIndex() const { return 0; }
    virtual bool setBufferSizeIndex(int index);
    virtual bool setBufferSize(const QString &name);

    virtual void notifyAboutToChange();
    // Spare hooks for backends; nothing in the engine uses them.
    virtual bool canProcessIdle() { return false; }
    virtual void driverStarted() {}
    virtual void driverStopped() {}
    virtual void latencyChanged(int frames) { (void)frames; }
    virtual void resetHandled() {}

    // A driver that opens in the background: opening, and for how long;
    // whether its list of drivers is whole yet; closing it for good (the
    // program's end), before the buses go.
    virtual bool isOpening() const { return false; }
    // A driver that stopped playing and is tried again until it plays.
    virtual bool isRetrying() const { return false; }
    virtual int openingForMs() const { return 0; }
    virtual bool isListComplete() const { return true; }
    virtual void closeOutput() {}

    virtual int currentBufferSize() const { return m_bufferSize.load(); }
    virtual int bufferSize() const { return m_bufferSize.load(); }

    // The suspend gate: closing it waits (bounded) for a running step.
    virtual void setSuspended(bool suspended);
    // One processing step; called on the driver's thread per buffer.
    virtual void processOnce();

    // The audio system's hold: set by its outermost change bracket. While
    // it is set the backend renders silence, whatever the backend's own
    // suspension says. Setting it waits like the suspend gate.
    void setHeld(bool held);
    bool isHeld() const { return m_held.load(); }
    bool isSuspended() const { return m_suspended.load(); }
    // What a buffer switch asks before it renders.
    bool rendersSilence() const { return m_suspended.load() || m_held.load(); }

    IAudioClient *client() const { return m_client; }
    ZeAudioDevice *device() const { return m_device.load(); }

protected:
    // The per-buffer work of the device; the default runs the device hook.
    virtual void renderDevice(ZeAudioDevice *device);
    // After renderDevice: whether the device says its output rests.
    static bool deviceRests(ZeAudioDevice *device);
    void setDevice(ZeAudioDevice *device) { m_device.store(device); }
    // Drops the device through the hook (the client is not told).
    void destroyDevice();
    // Only while the driver is stopped: forget a step count left behind.
    void resetBusy() { m_busy.store(0); }
    // The processing steps running now (for backends and their tests).
    int busyCount() const { return m_busy.load(); }
    // Waits for a running step: 20 ms at a time, at most 201 times, and no
    // longer than 3 s of driver time after the last stamp. A step that a
    // wait gave up on before is not waited for again.
    void waitForRunningStep();

    std::atomic<double> m_sampleRate{48000.0};
    QList<int> m_sampleRates;
    QStringList m_driverNames;
    QStringList m_inputDriverNames;
    QStringList m_inputChannelNames;
    QStringList m_outputChannelNames;
    QString m_inputDeviceName;
    QString m_outputDeviceName;
    IAudioClient *m_client = nullptr;
    std::atomic<int> m_bufferSize{1024};

private:
    std::atomic<ZeAudioDevice *> m_device{nullptr};
    std::atomic<int> m_busy{0};
    std::atomic<bool> m_suspended{false};
    std::atomic<bool> m_held{false};
};
