/*
 * Keeps a list of reference-counted channels and links a default input and a default output
 * channel to one device bus each. The input bus is a source of the default input channel, while
 * the default output channel is a source of the output bus, so links must be cut from the matching
 * side before a bus is closed. A setup change, a device choice or the removal of a default channel
 * tears these links down, and the first two build them again by name. A worker thread calls idle()
 * on registered processes, with m_mutex guarding that list and the worker's timer pointer. A
 * separate meter timer lets the levels fall and stops while nothing moves and the output rests.
 */
#include "audio/ZeAudioMixer.h"

#include <QMutexLocker>
#include <QTimer>

#include "audio/ZeAudioProcess.h"
#include "audio/ZeAudioSys.h"
#include "audio/ZeMediaDevice.h"
#include "audio/asio/host/ZeAsioRest.h"
#include "core/ZeConstants.h"

namespace {
bool wanted(const QString &name)
{
    return !name.isEmpty() && name != notConnectedName;
}

// The stored name when the list still has it, else the first; "<nc>" for none.
QString chooseName(const QString &stored, const QStringList &names)
{
    QString name = names.contains(stored) ? stored : (names.isEmpty() ? QString() : names.first());
    return name.isEmpty() ? notConnectedName : name;
}
} // namespace

ZeAudioMixer::ZeAudioMixer(ZeObject *owner)
    : ZeObjectTimer(QStringLiteral("ZeAudioMixer"), owner), IAudioNotifyReceiver(false),
      ZeSingleton<ZeAudioMixer>(this)
{
    m_meterTimer = startObjectTimer(50, true);
    m_spareTimer = startObjectTimer(3000, true);
    audioSetupChanged();
    if (ZeAudioSys *sys = ZeAudioSys::instance())
        sys->addNotifyReceiver(this);
    start(QThread::NormalPriority);
}

ZeAudioMixer::~ZeAudioMixer()
{
    // The worker never blocks, so waiting for it without a limit is safe
    // and shut-down never tears down a running thread.
    quit();
    wait();
    m_threadEnd.afterWait();
    killObjectTimer(m_meterTimer);
    killObjectTimer(m_spareTimer);
    if (ZeAudioSys *sys = ZeAudioSys::instance())
        sys->removeNotifyReceiver(this);
    // removeChannel alters m_channels, so the loop walks a copy. Removing a default channel also
    // closes its bus; the two calls after the loop cover a bus that was open without a default
    // channel.
    const QList<ZeAudioChannel *> channels = m_channels;
    for (ZeAudioChannel *channel : channels)
        removeChannel(channel);
    closeInputBus();
    closeOutputBus();
}

ZeAudioChannel *ZeAudioMixer::createChannel(int kind, ZeObject *owner)
{
    return addChannel(nullptr, kind, owner);
}

// The list holds one reference per added channel: a new channel brings its own, a passed one is
// retained, and removeChannel gives it back with release(). The first channel of kind 1 or 2
// becomes the default for that direction, but no bus is linked here; the caller or the next
// audioSetupChanged does that.
ZeAudioChannel *ZeAudioMixer::addChannel(ZeAudioChannel *channel, int kind, ZeObject *owner)
{
    QMutexLocker locker(&m_mutex);
    if (!channel)
        channel = new ZeAudioChannel(kind, owner);
    else
        channel->retain();
    m_channels.append(channel);
    if (!m_defaultInput && channel->kind() == 1) {
        m_defaultInput = channel;
    } else if (!m_defaultOutput && channel->kind() == 2) {
        m_defaultOutput = channel;
        emit mixerDefaultOutputChannelChanged();
    }
    emit mixerChannelsHaveChanged();
    return channel;
}

// Only closes the device channel and forgets the bus and its name. Cut the source link first, as
// removeChannel does, because it is not touched here.
void ZeAudioMixer::closeInputBus()
{
    if (ZeAudioProcess *bus = m_inputBus.data()) {
        if (ZeMediaDevices *devices = ZeMediaDevices::instance())
            devices->closeChannel(bus);
    }
    m_inputBus = nullptr;
    m_inputName = notConnectedName;
}

void ZeAudioMixer::closeOutputBus()
{
    if (ZeAudioProcess *bus = m_outputBus.data()) {
        if (ZeMediaDevices *devices = ZeMediaDevices::instance())
            devices->closeChannel(bus);
    }
    m_outputBus = nullptr;
    m_outputName = notConnectedName;
}

void ZeAudioMixer::removeChannel(ZeAudioChannel *channel)
{
    if (!channel)
        return;
    QMutexLocker locker(&m_mutex);
    ZeAudioChange bracket;
    if (channel == m_defaultInput.data()) {
        if (ZeAudioProcess *bus = m_inputBus.data()) {
            channel->removeSource(bus, -1);
            closeInputBus();
        }
        m_defaultInput = nullptr;
        // The next channel of the same kind in list order takes over. With kinds 1, 2, 1 in the
        // list, removing the first makes the third the default input. It gets no bus, since
        // closing the old one also reset the name.
        for (ZeAudioChannel *c : qAsConst(m_channels)) {
            if (c != channel && c->kind() == 1) {
                m_defaultInput = c;
                break;
            }
        }
    } else if (channel == m_defaultOutput.data()) {
        if (ZeAudioProcess *bus = m_outputBus.data()) {
            bus->removeSource(channel, -1);
            closeOutputBus();
        }
        m_defaultOutput = nullptr;
        for (ZeAudioChannel *c : qAsConst(m_channels)) {
            if (c != channel && c->kind() == 2) {
                m_defaultOutput = c;
                break;
            }
        }
    }
    if (m_channels.removeAll(channel) > 0)
        channel->release();
}

void ZeAudioMixer::audioSetupChanged()
{
    // Both wishes are read before anything is torn down. The buses below are closed directly
    // rather than through closeInputBus and closeOutputBus, which would overwrite the names that
    // chooseName still needs.
    const bool inputWanted = wanted(m_inputName);
    const bool outputWanted = wanted(m_outputName);
    // A bus that survived the change is closed before it is opened again,
    // so its use count stays balanced.
    if (ZeAudioProcess *bus = m_inputBus.data()) {
        if (m_defaultInput)
            m_defaultInput->removeSource(bus, -1);
        if (ZeMediaDevices *devices = ZeMediaDevices::instance())
            devices->closeChannel(bus);
    }
    if (ZeAudioProcess *bus = m_outputBus.data()) {
        if (m_defaultOutput)
            bus->removeSource(m_defaultOutput.data(), -1);
        if (ZeMediaDevices *devices = ZeMediaDevices::instance())
            devices->closeChannel(bus);
    }
    m_inputBus = nullptr;
    m_outputBus = nullptr;
    ZeMediaDevices *devices = ZeMediaDevices::instance();

    if (!inputWanted) {
        m_inputName = notConnectedName;
    } else if (devices) {
        const QStringList names = devices->inputChannelNames(1, QStringList());
        // With an empty device list the stored name stays, so a later setup change can still find
        // the device again.
        if (!names.isEmpty()) {
            m_inputName = chooseName(m_inputName, names);
            if (m_inputName != notConnectedName) {
                m_inputBus = devices->openInputChannel(1, m_inputName);
                if (m_inputBus && m_defaultInput)
                    m_defaultInput->addSource(m_inputBus.data(), true, 0);
            }
        }
    }

    if (!outputWanted) {
        m_outputName = notConnectedName;
    } else if (devices) {
        const QStringList names = devices->outputChannelNames(1, QStringList());
        if (!names.isEmpty()) {
            m_outputName = chooseName(m_outputName, names);
            if (m_outputName != notConnectedName) {
                m_outputBus = devices->openOutputChannel(1, m_outputName);
                if (m_outputBus && m_defaultOutput)
                    m_outputBus->addSource(m_defaultOutput.data(), false, 0);
            }
        }
    }
}

void ZeAudioMixer::ensureDefaultOutput()
{
    ZeMediaDevices *devices = ZeMediaDevices::instance();
    if (m_defaultOutput || !devices)
        return;
    const QStringList names = devices->outputChannelNames(1, QStringList());
    if (names.isEmpty())
        return;
    // The driver's thread renders the open buses: it meets the bus only
    // when it is open and fed.
    ZeAudioChange bracket;
    // A bus can be open without a default output channel, for instance from audioSetupChanged. It
    // is closed first so that its open is matched by a close.
    if (m_outputBus)
        closeOutputBus();
    ZeAudioProcess *bus = devices->openOutputChannel(1, names.first());
    if (!bus)
        return;
    m_outputBus = bus;
    m_outputName = names.first();
    // No default output exists at this point, so addChannel makes this new channel the default.
    ZeAudioChannel *channel = createChannel(2, this);
    channel->setMeteringEnabled(true);
    channel->setLabel(QStringLiteral("Default Stereo Output"));
    channel->setName(QStringLiteral("Stereo Out"));
    bus->addSource(channel, false, 0);
    channel->connectToDefaultOutput();
}

ZeAudioProcess *ZeAudioMixer::setOutputDevice(const QString &name)
{
    if (name.isEmpty())
        return nullptr;
    // The current device is not opened a second time, which would need a second close.
    if (name == m_outputName)
        return m_outputBus.data();
    ZeMediaDevices *devices = ZeMediaDevices::instance();
    if (!devices)
        return nullptr;
    ZeAudioChange bracket;
    // The new bus is opened before the old one is given up, so a name that cannot be opened leaves
    // the present output as it was.
    ZeAudioProcess *bus = devices->openOutputChannel(1, name);
    if (!bus)
        return nullptr;
    if (ZeAudioProcess *old = m_outputBus.data()) {
        if (m_defaultOutput)
            old->removeSource(m_defaultOutput.data(), -1);
        closeOutputBus();
    }
    // Must follow closeOutputBus, which clears both the bus and the name.
    m_outputBus = bus;
    m_outputName = name;
    if (m_defaultOutput)
        bus->addSource(m_defaultOutput.data(), false, 0);
    return bus;
}

void ZeAudioMixer::objectTimerEvent(int timerIndex)
{
    if (timerIndex != m_meterTimer)
        return;
    const QList<ZeAudioChannel *> channels = m_channels;
    bool moving = false;
    for (ZeAudioChannel *channel : channels) {
        // Each channel decays on every tick, even after one is known to be moving; only the
        // metersMove query is skipped then.
        channel->decayMeters(float(m_meterFallStep));
        moving = moving || channel->metersMove();
    }
    if (!m_metersSeen) {
        killObjectTimer(m_meterTimer);
        return;
    }
    // All down, and the output rests: no peak can come before it wakes.
    if (moving || !ZeAsioRest::resting())
        return;
    m_metersAsleep.store(true);
    killObjectTimer(m_meterTimer);
    // A wake that came after the look at the rest found no sleeper yet.
    if (ZeAsioRest::wakes() != ZeAsioRest::restingOn() && m_metersAsleep.exchange(false))
        resumeMeters();
}

void ZeAudioMixer::setMetersSeen(bool seen)
{
    if (seen == m_metersSeen)
        return;
    m_metersSeen = seen;
    if (!seen) {
        killObjectTimer(m_meterTimer);
        return;
    }
    m_metersAsleep.store(false);
    resumeMeters();
    // What came meanwhile shows now, not a tick later.
    objectTimerEvent(m_meterTimer);
}

void ZeAudioMixer::outputWoke()
{
    if (!m_metersAsleep.exchange(false))
        return;
    // Object timers are handled on the mixer's own thread, so a wake from another thread is queued
    // there. resumeMeters tests m_metersSeen on arrival, so meters hidden in the meantime stay
    // stopped.
    if (QThread::currentThread() == thread())
        resumeMeters();
    else
        QMetaObject::invokeMethod(this, [this] { resumeMeters(); }, Qt::QueuedConnection);
}

void ZeAudioMixer::resumeMeters()
{
    if (m_metersSeen && !isObjectTimerRunning(m_meterTimer))
        resumeObjectTimer(m_meterTimer, 50);
}

void ZeAudioMixer::addIdleProcess(ZeAudioProcess *process)
{
    QMutexLocker locker(&m_mutex);
    if (!process || m_idleList.contains(process))
        return;
    m_idleList.append(process);
    updateWorkerTimer();
}

void ZeAudioMixer::removeIdleProcess(ZeAudioProcess *process)
{
    QMutexLocker locker(&m_mutex);
    if (m_idleList.removeAll(process) > 0)
        updateWorkerTimer();
}

// Callers hold m_mutex, so the timer pointer stays valid while the call is posted, and the posts
// keep the order of the list changes: the last one matches the final list.
void ZeAudioMixer::updateWorkerTimer()
{
    if (!m_workerTimer)
        return;
    // The timer is the worker's: it starts and stops on its thread.
    QTimer *timer = m_workerTimer;
    const bool wanted = !m_idleList.isEmpty();
    QMetaObject::invokeMethod(
        timer,
        [timer, wanted] {
            // An active timer is left alone because start() would restart its 35 ms interval, and
            // frequent additions could keep putting off the tick.
            if (!wanted)
                timer->stop();
            else if (!timer->isActive())
                timer->start();
        },
        Qt::QueuedConnection);
}

void ZeAudioMixer::run()
{
    {
        QTimer timer;
        timer.setInterval(35);
        // The mixer object belongs to the thread that created it, so a direct connection is needed
        // to run threadWork on the worker.
        QObject::connect(&timer, &QTimer::timeout, this, &ZeAudioMixer::threadWork, Qt::DirectConnection);
        {
            QMutexLocker locker(&m_mutex);
            m_workerTimer = &timer;
            // Processes added before the worker published its timer posted no start, so the list
            // is checked here under the same lock.
            if (!m_idleList.isEmpty())
                timer.start();
        }
        exec();
        QMutexLocker locker(&m_mutex);
        // Cleared under the lock before the timer is destroyed at the end of the block, so
        // updateWorkerTimer cannot post to a dead timer.
        m_workerTimer = nullptr;
    }
    m_threadEnd.runEnded();
}

void ZeAudioMixer::threadWork()
{
    m_workerTicks.fetch_add(1);
    // The lock is held for the whole pass, so once removeIdleProcess returns to another thread,
    // the worker no longer calls that process. For the same reason idle() must be short and must
    // not add or remove idle processes itself.
    QMutexLocker locker(&m_mutex);
    for (ZeAudioProcess *process : qAsConst(m_idleList))
        process->idle();
}
