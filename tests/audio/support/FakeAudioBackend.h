#pragma once

#include "audio/ZeAbstractAudio.h"

#include <QStringList>

#include <atomic>
#include <functional>
#include <thread>

// A backend over made-up drivers for tests: records every driver it was
// asked to open, opens only the names listed as working, and runs a test
// function as the device's per-buffer work.
class FakeAudioBackend : public ZeAbstractAudio
{
public:
    explicit FakeAudioBackend(IAudioClient *client);
    ~FakeAudioBackend() override;

    // Configuration (before the audio system opens from the settings).
    QStringList working;                 // driver names that open
    QStringList fallbackNames;           // the generic drivers tried as fallback
    bool inputDrivers = false;           // input drivers chosen separately
    QStringList workingInputs;
    QStringList sizeNames;               // a buffer-size list when not empty
    QStringList workingSizes;
    std::function<void()> render;        // per-buffer work, driver thread
    std::atomic<double> stamp{0.0};      // systemTimeNs
    // Runs at every read of the rate, on any thread; set it while no
    // cycle runs.
    std::function<void()> onRate;

    // What happened.
    QStringList attempts;                // every setDriver by index, by name
    QStringList inputAttempts;
    QStringList sizeAttempts;
    int fallbackCalls = 0;
    std::atomic<int> renders{0};

    void setDriverNames(const QStringList &names) { m_driverNames = names; }
    void setInputDriverNames(const QStringList &names) { m_inputDriverNames = names; }
    void setBufferSizeValue(int frames) { m_bufferSize.store(frames); }
    void setRate(double rate) { m_sampleRate.store(rate); }
    using ZeAbstractAudio::busyCount;
    // Opens a driver without being asked through the audio system.
    bool reopen(const QString &name) { return setDriver(name); }

    bool isOpen() const override { return m_current >= 0; }
    bool hasInputDrivers() const override { return inputDrivers; }
    int currentDriverIndex() const override { return m_current; }
    bool setDriver(int index) override;
    using ZeAbstractAudio::setDriver;
    bool openFallbackDriver() override;
    int currentInputDriverIndex() const override { return m_currentInput; }
    bool setInputDriver(int index) override;
    using ZeAbstractAudio::setInputDriver;
    bool openFallbackInputDriver() override;
    bool hasBufferSizeList() const override { return !sizeNames.isEmpty(); }
    QStringList bufferSizeNames() const override { return sizeNames; }
    int bufferSizeIndex() const override { return m_sizeIndex; }
    bool setBufferSizeIndex(int index) override;
    bool setDefaultBufferSize() override;
    double systemTimeNs() const override { return stamp.load(); }
    double sampleRate() const override
    {
        if (onRate)
            onRate();
        return ZeAbstractAudio::sampleRate();
    }

protected:
    void renderDevice(ZeAudioDevice *device) override;

private:
    int m_current = -1;
    int m_currentInput = -1;
    int m_sizeIndex = -1;
    int m_dummyDevice = 0;
};

// Holds a cycle at a read of the rate off the thread that made the hold
// (the audio thread, past what the cycle took before; the reads before it
// pass) until let go:
// a cycle held past the lock's bound, as a loaded machine or a debugger
// would hold it. The process's rate must come from this backend.
class RateHold
{
public:
    explicit RateHold(FakeAudioBackend *backend, int passing = 0);
    ~RateHold(); // lets go; the cycle's thread must have ended before
    // Within a bound; answers whether the cycle came to the hold.
    bool waitInside() const;
    bool isInside() const { return m_inside.load(); }
    void letGo() { m_open = true; }

private:
    FakeAudioBackend *m_backend;
    const std::thread::id m_maker = std::this_thread::get_id();
    std::atomic<int> m_passing;
    std::atomic<bool> m_inside{false};
    std::atomic<bool> m_open{false};
};
