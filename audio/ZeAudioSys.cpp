#include "audio/ZeAudioSys.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <cstdio>

#include "audio/ZeAbstractAudio.h"
#include "audio/ZeAudioMixer.h"
#include "audio/ZeAudioProcess.h"
#include "audio/asio/host/ZeAsioRest.h"
#include "core/QGuiValue.h"
#include "core/ZeSettings.h"

namespace {
ZeAudioBackendFactory g_backendFactory = nullptr;

// The sound libraries' own messages are silenced, so this one line is what
// tells a user in the terminal that the output they chose gives no sound.
void reportUnopenedDriver(const QString &chosen, const QString &reason, const QString &current)
{
    QString line = QStringLiteral("Ulmisynth: the audio output \"%1\" cannot be opened").arg(chosen);
    if (!reason.isEmpty())
        line += QStringLiteral(" (%1)").arg(reason);
    line += current.isEmpty() ? QStringLiteral("; no output is open.")
                              : QStringLiteral("; playing through \"%1\" instead.").arg(current);
    std::fputs((line + QLatin1Char('\n')).toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
}

// How the input driver and the buffer size are opened from the settings:
// the saved name, then the fallback, then every name in order.
template <class Open, class Fallback>
void openSaved(const QStringList &names, const QString &saved, bool lookUpEmpty, Open open, Fallback fallback)
{
    bool ok = false;
    if ((lookUpEmpty || !saved.isEmpty()) && names.contains(saved))
        ok = open(saved);
    if (ok || fallback())
        return;
    for (const QString &name : names)
        if (open(name))
            return;
}
} // namespace

void ZeAudioSys::setBackendFactory(ZeAudioBackendFactory factory)
{
    g_backendFactory = factory;
}

ZeAudioBackendFactory ZeAudioSys::backendFactory()
{
    return g_backendFactory;
}

void ZeAudioSys::wakeOutput()
{
    ZeAsioRest::wake();
    // The mixer is the window's thread's: looked up there.
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    if (QThread::currentThread() == app->thread()) {
        if (ZeAudioMixer *mixer = ZeAudioMixer::instance())
            mixer->outputWoke();
        return;
    }
    QMetaObject::invokeMethod(
        app,
        [] {
            if (ZeAudioMixer *mixer = ZeAudioMixer::instance())
                mixer->outputWoke();
        },
        Qt::QueuedConnection);
}

ZeAudioSys::ZeAudioSys(ZeObject *owner, bool openBracket)
    : ZeObject(QStringLiteral("ZeAudioSys"), owner), ZeSingleton<ZeAudioSys>(owner)
{
    m_backend = g_backendFactory ? g_backendFactory(this, this) : nullptr;
    if (!m_backend)
        m_backend = new ZeAbstractAudio(this);
    // Every value the sound may depend on wakes a resting output.
    QGuiValue::setChangeHook(&ZeAudioSys::wakeOutput);
    openFromSettings(openBracket);
}

ZeAudioSys::~ZeAudioSys()
{
    QGuiValue::setChangeHook(nullptr);
    shutdown();
    m_receivers.clear();
}

bool ZeAudioSys::isOpen() const
{
    return m_backend && m_backend->isOpen();
}

void ZeAudioSys::openFromSettings(bool openBracket)
{
    if (openBracket)
        beginChange();
    if (!m_backend)
        return;
    ZeSettings settings;
    m_startSaved = settings.value(QStringLiteral("audio/driver")).toString();
    m_startFailure.clear();
    m_startNext = 0;
    m_startStep = StartStep::Saved;
    continueStart();
    ZeAbstractAudio *b = m_backend;
    if (b->hasInputDrivers())
        openSaved(b->inputDriverNames(), settings.value(QStringLiteral("audio/inputdriver")).toString(), false,
                  [b](const QString &n) { return b->setInputDriver(n); },
                  [b] { return b->openFallbackInputDriver(); });
    if (b->hasBufferSizeList()) {
        // The saved size is looked up even when its text is empty.
        openSaved(b->bufferSizeNames(), settings.value(QStringLiteral("audio/buffersize")).toString(), true,
                  [b](const QString &n) { return b->setBufferSize(n); },
                  [b] { return b->setDefaultBufferSize(); });
    }
    m_sampleRate = b->sampleRate();
    m_hardwareBlockSize = b->bufferSize();
}

bool ZeAudioSys::isStarting() const
{
    return m_startStep != StartStep::None || (m_backend && m_backend->isOpening());
}

void ZeAudioSys::continueStart()
{
    ZeAbstractAudio *b = m_backend;
    if (!b || m_startStep == StartStep::None || m_inStart || b->isOpening())
        return;
    const QStringList names = b->driverNames();
    // A list of drivers still on its way is waited for when the saved one
    // is not in it yet (or none is saved, and the first that opens is
    // wanted): not for long, and without holding anything up.
    if (!b->isListComplete() && (m_startSaved.isEmpty() || !names.contains(m_startSaved))
        && m_startStep == StartStep::Saved)
        return;
    m_inStart = true;
    // The saved driver, then the backend's fallback, then every driver in
    // turn; one that answers later brings us back here when it has.
    for (;;) {
        if (m_startStep == StartStep::Saved) {
            m_startStep = StartStep::Fallback;
            if (m_startSaved.isEmpty())
                continue;
            if (!names.contains(m_startSaved)) {
                m_startFailure = QStringLiteral("not found");
                continue;
            }
            m_startTried = m_startSaved;
            const bool ok = b->setDriver(m_startSaved);
            if (b->isOpening())
                break;
            if (ok)
                break;
            m_startFailure = b->driverFailure();
            continue;
        }
        if (m_startTried == m_startSaved && !m_startSaved.isEmpty() && !b->isOpen())
            m_startFailure = b->driverFailure().isEmpty() ? m_startFailure : b->driverFailure();
        m_startTried.clear();
        if (b->isOpen())
            break;
        if (m_startStep == StartStep::Fallback) {
            m_startStep = StartStep::Each;
            if (b->openFallbackDriver() || b->isOpening())
                break;
            continue;
        }
        if (m_startNext >= names.size())
            break;
        const QString name = names.at(m_startNext++);
        // The saved one has had its chance in this start: a library that
        // gives up only after its bound is not waited for twice.
        if (name == m_startSaved && !m_startFailure.isEmpty())
            continue;
        const bool ok = b->setDriver(name);
        if (b->isOpening() || ok)
            break;
    }
    m_inStart = false;
    if (b->isOpening())
        return;
    // Only a choice that was made and failed is worth a line.
    if (!m_startSaved.isEmpty() && !(b->isOpen() && b->currentDriverName() == m_startSaved))
        reportUnopenedDriver(m_startSaved, m_startFailure, b->isOpen() ? b->currentDriverName() : QString());
    m_startStep = StartStep::None;
}

void ZeAudioSys::driversListed()
{
    continueStart();
}

bool ZeAudioSys::setDriver(const QString &name)
{
    if (!m_backend)
        return false;
    const int index = m_backend->driverNames().indexOf(name);
    const bool ok = index >= 0 && setDriver(index);
    if (index >= 0 && m_backend->isOpening() && m_backend->currentDriverName() == name) {
        // Told when it has answered.
        m_chosen = name;
        return ok;
    }
    reportChoice(name, index < 0 ? QStringLiteral("not found") : m_backend->driverFailure());
    return ok;
}

void ZeAudioSys::reportChoice(const QString &name, const QString &failure)
{
    if (!m_backend->isOpen() || m_backend->currentDriverName() != name)
        reportUnopenedDriver(name, failure, m_backend->isOpen() ? m_backend->currentDriverName() : QString());
}

bool ZeAudioSys::setDriver(int index)
{
    return m_backend && m_backend->setDriver(index);
}

bool ZeAudioSys::setInputDriver(const QString &name)
{
    if (!m_backend)
        return false;
    const int index = m_backend->inputDriverNames().indexOf(name);
    return index >= 0 && setInputDriver(index);
}

bool ZeAudioSys::setInputDriver(int index)
{
    return m_backend && m_backend->setInputDriver(index);
}

bool ZeAudioSys::setSampleRate(double rate)
{
    return m_backend && m_backend->setSampleRate(rate);
}

double ZeAudioSys::sampleRate() const
{
    return m_backend ? m_backend->sampleRate() : m_sampleRate;
}

int ZeAudioSys::blockSize() const
{
    const int requested = m_requestedBlockSize.load(std::memory_order_relaxed);
    if (requested > 0)
        return requested;
    return m_backend ? m_backend->bufferSize() : 0;
}

void ZeAudioSys::pushBlockSize(int frames)
{
    beginChange();
    const QList<IAudioNotifyReceiver *> list = m_receivers;
    for (IAudioNotifyReceiver *r : list)
        r->setBlockSize(frames);
    endChange();
}

void ZeAudioSys::setBlockSize(int frames)
{
    beginChange();
    const int before = blockSize();
    m_requestedBlockSize.store(frames, std::memory_order_relaxed);
    // Whenever the size the receivers render at changes, including a return
    // to the driver's own size.
    if (blockSize() != before) {
        const QList<IAudioNotifyReceiver *> list = m_receivers;
        for (IAudioNotifyReceiver *r : list)
            r->blockSizeChanged();
    }
    endChange();
}

void ZeAudioSys::addNotifyReceiver(IAudioNotifyReceiver *receiver)
{
    if (!receiver || m_receivers.contains(receiver))
        return;
    m_receivers.append(receiver);
    if (m_walking)
        m_listChanged = true;
}

void ZeAudioSys::removeNotifyReceiver(IAudioNotifyReceiver *receiver)
{
    if (!m_receivers.contains(receiver))
        return;
    m_receivers.removeAll(receiver);
    if (m_walking) {
        m_listChanged = true;
        return;
    }
    m_walking = true;
    const QList<IAudioNotifyReceiver *> list = m_receivers;
    for (IAudioNotifyReceiver *x : list) {
        if (receiver->isAudioProcess() && x->isAudioProcess())
            x->detachDepartedProcess(receiver);
        if (m_listChanged) {
            m_walking = false;
            m_listChanged = false;
            removeNotifyReceiver(receiver);
            return;
        }
    }
    m_walking = false;
}

void ZeAudioSys::beginChange()
{
    if (++m_changeDepth == 1 && m_backend) {
        // The hold keeps the backend silent for the whole bracket, even when
        // the backend resumes itself inside it (a driver reopened, say).
        // One that suspended itself (an open telling the processes) is
        // left for it to resume.
        m_resumeAtEnd = !m_backend->isSuspended();
        m_backend->setHeld(true);
        m_backend->setSuspended(true);
    }
}

void ZeAudioSys::endChange()
{
    if (m_changeDepth <= 0)
        return; // no matching beginChange
    if (m_changeDepth == 1 && m_backend) {
        if (m_backend->currentDriverName() != m_driverName)
            changed();
        if (m_backend && m_backend->bufferSize() != m_hardwareBlockSize) {
            m_hardwareBlockSize = m_backend->bufferSize();
            const QList<IAudioNotifyReceiver *> list = m_receivers;
            for (IAudioNotifyReceiver *r : list)
                r->blockSizeChanged();
        }
        if (m_backend && m_backend->sampleRate() != m_sampleRate) {
            m_sampleRate = m_backend->sampleRate();
            const QList<IAudioNotifyReceiver *> list = m_receivers;
            for (IAudioNotifyReceiver *r : list)
                r->sampleRateChanged();
        }
        if (m_backend) {
            if (m_resumeAtEnd)
                m_backend->setSuspended(false);
            m_backend->setHeld(false);
        }
        // What changed inside may sound: a resting output looks again.
        wakeOutput();
    }
    --m_changeDepth;
}

void ZeAudioSys::changed()
{
    if (!m_backend)
        return;
    // An open that answered later: the choice it was for is told now, and
    // the start goes on where it waited.
    if (!m_backend->isOpening()) {
        if (!m_chosen.isEmpty()) {
            const QString chosen = m_chosen;
            m_chosen.clear();
            reportChoice(chosen, m_backend->driverFailure());
        }
        if (m_startStep != StartStep::None && !m_inStart)
            QMetaObject::invokeMethod(&m_queue, [this] { continueStart(); }, Qt::QueuedConnection);
    }
    m_driverName = m_backend->currentDriverName();
    wakeOutput();
    const bool sizeChanged = m_hardwareBlockSize != m_backend->bufferSize();
    const bool rateChanged = m_sampleRate != m_backend->sampleRate();
    m_hardwareBlockSize = m_backend->bufferSize();
    m_sampleRate = m_backend->sampleRate();
    m_cycleCount.store(0, std::memory_order_relaxed);
    const QList<IAudioNotifyReceiver *> list = m_receivers;
    for (IAudioNotifyReceiver *r : list) {
        r->audioSetupChanged();
        if (sizeChanged)
            r->blockSizeChanged();
        if (rateChanged)
            r->sampleRateChanged();
    }
}

void ZeAudioSys::setDeviceMuted(bool muted)
{
    ZeAudioDevice *device = currentAudioDevice();
    const ZeAudioDeviceHooks &hooks = ZeAbstractAudio::audioDeviceHooks();
    if (device && hooks.setMuted)
        hooks.setMuted(device, muted);
}

ZeAudioDevice *ZeAudioSys::currentAudioDevice() const
{
    // The backend's device is the one audio device registered with the
    // media devices.
    return m_backend ? m_backend->device() : nullptr;
}

void ZeAudioSys::broadcastSampleRateChanged()
{
    const QList<IAudioNotifyReceiver *> list = m_receivers;
    for (IAudioNotifyReceiver *r : list)
        r->sampleRateChanged();
}

void ZeAudioSys::closeForShutdown()
{
    if (!m_backend || m_closed)
        return;
    m_startStep = StartStep::None;
    m_chosen.clear();
    m_backend->setSuspended(true);
    // What the settings get at the end is what played until now.
    m_closedOpen = m_backend->isOpen();
    m_closedDriver = m_backend->currentDriverName();
    m_closedInput = m_backend->hasInputDrivers() ? m_backend->currentInputDriverName() : QString();
    m_closedBufferSize = m_backend->hasBufferSizeList() ? m_backend->bufferSizeText() : QString();
    m_closed = true;
    // Closed before the buses go, which would otherwise start it again for
    // each channel they let go.
    m_backend->closeOutput();
}

void ZeAudioSys::shutdown()
{
    if (!m_backend)
        return;
    closeForShutdown();
    // A start without a working driver must not erase the user's choice.
    if (m_closedOpen) {
        ZeSettings settings;
        settings.setValue(QStringLiteral("audio/driver"), m_closedDriver);
        if (m_backend->hasInputDrivers())
            settings.setValue(QStringLiteral("audio/inputdriver"), m_closedInput);
        if (m_backend->hasBufferSizeList())
            settings.setValue(QStringLiteral("audio/buffersize"), m_closedBufferSize);
        settings.save();
    }
    ZeAbstractAudio *backend = m_backend;
    m_backend = nullptr;
    delete backend;
    // The driver has stopped: no cycle runs any more, and a process whose
    // release waited for a late one can go now.
    ZeAudioProcess::deleteReleased();
}
