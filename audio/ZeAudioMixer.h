#pragma once

#include <QList>
#include <QPointer>
#include <QRecursiveMutex>
#include <QString>
#include <QThread>

#include <atomic>

#include "audio/IAudioMixer.h"
#include "audio/IAudioNotifyReceiver.h"
#include "audio/ZeAudioChannel.h"
#include "core/ZeObjectTimer.h"
#include "core/ZeThreadEndFence.h"

class QTimer;
class ZeAudioProcess;

// The mixer module: owns the mixer channels, names a default input and a
// default output channel and connects them to the device buses (the input
// bus feeds the default input channel, the output bus pulls the default
// output channel). Its meter timer lets every channel's meters fall; its
// worker thread calls the idle hook of the processes on its idle list.
// Neither wakes for nothing: the worker's timer runs only while the list
// holds a process; the meter timer stops while nobody sees the meters, and
// while they are all down and the output rests (ZeAsioRest.h), until the
// output wakes.
class ZeAudioMixer : public QThread,
                     public ZeObjectTimer,
                     public IAudioMixer,
                     public IAudioNotifyReceiver,
                     public ZeSingleton<ZeAudioMixer>
{
    Q_OBJECT
public:
    explicit ZeAudioMixer(ZeObject *owner = nullptr);
    ~ZeAudioMixer() override;

    ZeAudioChannel *createChannel(int kind, ZeObject *owner) override;
    ZeAudioChannel *addChannel(ZeAudioChannel *channel, int kind, ZeObject *owner) override;
    void removeChannel(ZeAudioChannel *channel) override;
    void ensureDefaultOutput() override;
    ZeAudioChannel *defaultOutputChannel() override { return m_defaultOutput.data(); }

    void audioSetupChanged() override;

    // Opens the named output bus and moves the default output channel to
    // it; answers the open output bus, or null.
    ZeAudioProcess *setOutputDevice(const QString &name);

    ZeAudioChannel *defaultInputChannel() const { return m_defaultInput.data(); }
    ZeAudioProcess *openedInputBus() const { return m_inputBus.data(); }
    ZeAudioProcess *openedOutputBus() const { return m_outputBus.data(); }
    QString inputDeviceName() const { return m_inputName; }
    QString outputDeviceName() const { return m_outputName; }
    QList<ZeAudioChannel *> channels() const { return m_channels; }
    int meterTimerIndex() const { return m_meterTimer; }
    int spareTimerIndex() const { return m_spareTimer; }
    bool meterTimerRuns() const { return isObjectTimerRunning(m_meterTimer); }
    // GUI thread: whether anyone can see the meters (the program's window
    // is neither hidden nor minimised). Seen again, they show at once.
    void setMetersSeen(bool seen);
    bool metersSeen() const { return m_metersSeen; }
    // Any thread: the output takes up its cycles again (ZeAudioSys::wakeOutput).
    void outputWoke();

    // GUI thread: the processes whose idle hook the worker calls.
    void addIdleProcess(ZeAudioProcess *process);
    void removeIdleProcess(ZeAudioProcess *process);
    // The worker's ticks so far.
    int workerTicks() const { return m_workerTicks.load(); }

    void objectTimerEvent(int timerIndex) override;

signals:
    void mixerChannelsHaveChanged();
    void mixerDefaultOutputChannelChanged();

public slots:
    void threadWork();

protected:
    void run() override;

private:
    void closeOutputBus();
    void closeInputBus();
    // GUI thread: the meter timer on again, when the meters are seen.
    void resumeMeters();
    // Under the mutex: the worker's timer runs while the list holds a process.
    void updateWorkerTimer();

    QString m_inputName;
    QString m_outputName;
    QList<ZeAudioChannel *> m_channels;
    QList<ZeAudioProcess *> m_idleList;
    double m_meterFallStep = 0.04;
    QPointer<ZeAudioChannel> m_defaultInput;
    QPointer<ZeAudioChannel> m_defaultOutput;
    QPointer<ZeAudioProcess> m_inputBus;
    QPointer<ZeAudioProcess> m_outputBus;
    QRecursiveMutex m_mutex;
    int m_meterTimer = -1;
    int m_spareTimer = -1;
    bool m_metersSeen = true;
    // Set when the meter timer stopped for an output at rest.
    std::atomic<bool> m_metersAsleep{false};
    // The worker's timer while its loop runs (under the mutex).
    QTimer *m_workerTimer = nullptr;
    std::atomic<int> m_workerTicks{0};
    ZeThreadEndFence m_threadEnd;
};
