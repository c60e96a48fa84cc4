#pragma once

#include <QThread>

#include <atomic>
#include <memory>
#include <mutex>

#include "audio/ZeAbstractAudio.h"
#include "audio/ZeGainRamp.h"
#include "audio/asio/ZeAsioConversion.h"
#include "audio/asio/host/ZeAsioHost.h"
#include "core/ZeObject.h"

class QStringList;
class QTimer;

// The audio backend over our driver layer. It picks, opens and closes a
// driver, switches channels on two at a time, sets up the driver's two-half
// buffers next to our float copies, and for every driver buffer converts the
// samples and runs the audio device, on the driver's thread.
//
// Threads: inputBuffer, outputBuffer and the callbacks are called from the
// driver's thread; everything else from the GUI thread. The GUI thread changes channel
// records only while the driver is stopped (use counts excepted, which are
// atomic). The QThread part exists for its event affinity: the reset request
// is delivered through a queued signal to the GUI thread. Its thread loop is
// never started.
class ZeAsio : public QThread, public ZeAbstractAudio, public ZeObject
{
    Q_OBJECT
public:
    static constexpr int kMaxChannels = 256;

    ZeAsio(IAudioClient *client, ZeObject *owner);
    ~ZeAsio() override;

    // The one instance; the callbacks reach it through this.
    static ZeAsio *instance();
    // Makes the audio system build this backend, with the audio device over it.
    static void registerBackend();

    // ZeAbstractAudio
    using ZeAbstractAudio::setDriver;
    bool isOpen() const override { return m_open.load(); }
    bool hasInstalledDriver() const override;
    bool openFallbackDriver() override;
    int currentDriverIndex() const override;
    bool setDriver(int index) override;
    QString driverFailure() const override { return m_driverFailure; }
    bool isInputActive(int channel) const override;
    bool setInputActive(int channel, bool on) override;
    float *inputBuffer(int channel) const override;
    bool isOutputActive(int channel) const override;
    bool setOutputActive(int channel, bool on) override;
    float *outputBuffer(int channel) const override;
    QStringList clockSourceNames() const override;
    int clockSourceCount() const override;
    bool setClockSource(int index) override;
    int currentClockSource() const override;
    int sampleRateCount() override;
    bool setSampleRate(double rate) override;
    int inputLatency() const override;
    int outputLatency() const override;
    bool showControlPanel() override;
    bool hasControlPanel() const override;
    double samplePosition() const override;
    double systemTimeNs() const override;

    bool openDriver();
    void closeDriver();
    bool createBuffers();
    bool startDriver();
    void stopDriver();
    bool reopenDriver();
    bool openFirstWorkingDriver();

    // The driver file of a class id: there is no class registry here, so
    // always "not found" (-1) and out is left empty.
    static int findDriverFile(const char *classId, char *out, int outSize);

    int inputCount() const { return m_inputCount; }
    int outputCount() const { return m_outputCount; }
    bool isStarted() const { return m_started.load(); }
    bool isResetRequested() const { return m_resetRequested.load(); }
    bool outputReadySupported() const { return m_outputReadySupported; }
    // Whether the channel was activated automatically and no user claimed it.
    bool isAutomatic(bool input, int channel) const;
    int useCount(bool input, int channel) const;
    // The driver's callback table handed to the driver.
    static const ASIOCallbacks *callbacks();

    // A driver that stopped by itself (its sound server went away, say) and
    // did not open again at once is tried again on a timer of the GUI
    // thread until it opens or another driver is chosen. It stays the
    // current driver meanwhile, without a device, and nothing plays.
    static constexpr int kRetryMs = 700;
    bool isRetrying() const override { return m_retrying; }
    // One attempt now (the timer's own step); true when the driver opened.
    // An attempt whose driver answers later says how it went then.
    bool retryDriver();
    // Tests: the time between attempts, and the wait before the next one.
    void setRetryInterval(int ms) { m_retryMs = ms > 0 ? ms : kRetryMs; }
    int lastRetryWaitMs() const { return m_lastRetryWaitMs; }

    // A driver whose device opens elsewhere answers later: meanwhile the
    // host is opening, neither open nor failed, and nothing plays.
    bool isOpening() const override { return m_opening; }
    int openingForMs() const override;
    bool isListComplete() const override;
    void closeOutput() override;

    // What a driver tells the host outside its callbacks (ZeAsioHostEvent),
    // taken up on the GUI thread after the call that brought it.
    void driverEvent(int event);

signals:
    void resetRequestSignal();

public slots:
    void resetEvent();

protected:
    void renderDevice(ZeAudioDevice *device) override;

private:
    struct Channel {
        void *driverBuffers[2] = {nullptr, nullptr};
        std::unique_ptr<float[]> floatBuffers[2];
        ZeAsioChannelFormat format;
        int channel = 0;
        std::atomic<int> useCount{0};
        bool automatic = false;
        bool hasFormat = false;
    };

    static void asioBufferSwitch(int32_t index, ASIOBool directProcess);
    static void asioSampleRateDidChange(ASIOSampleRate rate);
    static int32_t asioMessage(int32_t selector, int32_t value, void *message, double *opt);
    static ASIOTime *asioBufferSwitchTimeInfo(ASIOTime *params, int32_t index, ASIOBool directProcess);

    void checkTime(int32_t index, ASIOBool directProcess, const ASIOSamples &position, const ASIOTimeStamp &stamp);
    void bufferSwitch(int32_t index, ASIOBool directProcess);
    void convertInput(Channel &record) const;
    void convertOutputs();
    void fillSilence(int half);
    bool setChannelFormat(Channel &record, ASIOSampleType type);
    bool setActive(bool input, int channel, bool on);
    void resetTimeKeeping();
    bool loadDriver(const QString &name);
    void tellChanged();
    void freeFloatBuffers();
    void dropBuffers();
    void forgetDriverBuffers();
    void refreshDriverPaths();
    // Closes, loads name and opens it; the first buffer it plays fades in.
    bool reopenFadingIn(const QString &name);
    void startRetrying(const QString &name, const QString &cause);
    // A driver chosen with setDriver did not open: back to the one before.
    bool chosenDriverFailed(const QString &previous, bool loaded);
    // An open that answered later: what the call that began it would do.
    void continueOpen();
    void refreshDriverNames();
    void stopRetrying();
    void scheduleRetry();
    // Audio thread: the fade-in after a reopen, over the float outputs.
    void fadeInOutputs();

    Channel *records(bool input) { return input ? m_inputs : m_outputs; }
    const Channel *records(bool input) const { return input ? m_inputs : m_outputs; }

    std::mutex m_loopLock;
    std::mutex m_startLock;
    mutable std::atomic<int> m_currentHalf{0};
    int m_inputCount = 0;
    int m_outputCount = 0;
    mutable bool m_inputConverted[kMaxChannels] = {};
    std::atomic<bool> m_open{false};
    std::atomic<bool> m_started{false};
    bool m_outputReadySupported = false;
    std::atomic<bool> m_resetRequested{false};
    std::atomic<bool> m_resetStopped{false};
    // Why the last openDriver failed; why the driver last chosen did not open.
    QString m_openFailure;
    QString m_driverFailure;

    Channel m_inputs[kMaxChannels];
    Channel m_outputs[kMaxChannels];

    // Per switch: the half handed over, whether the device rendered it,
    // and whether what it rendered rests (the answer to kAsioOutputRests).
    int m_switchHalf = 0;
    bool m_rendered = false;
    std::atomic<bool> m_rests{false};
    std::atomic<bool> m_inSwitch{false};

    // GUI thread: the driver tried again, and whether its failures are
    // worth telling the client (only the first one is).
    QTimer *m_retryTimer = nullptr;
    QString m_retryName;
    bool m_retrying = false;
    bool m_quietFailures = false;
    int m_retryMs = kRetryMs;
    int m_lastRetryWaitMs = 0;
    int m_retryFailures = 0;
    bool m_stillAway = false; // the last open found the server still away
    bool m_serverAway = false; // a look since the last real attempt found it away

    // GUI thread: an open that answers later, and what began it.
    enum class Pending { None, Choose, Restore, Reopen, Retry };
    bool m_opening = false;
    int64_t m_openingSince = 0;
    Pending m_pending = Pending::None;
    QString m_pendingPrevious;
    // Asked by the GUI thread before a reopen; the ramp is the audio thread's.
    std::atomic<bool> m_fadeInArmed{false};
    ZeGainRamp m_fadeIn;
};
