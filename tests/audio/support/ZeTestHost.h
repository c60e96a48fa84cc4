#pragma once

// A minimal host for driver tests: opens the current driver with buffers for
// the first channels, and counts what the driver's thread calls back. Only
// one exists at a time (the callbacks are plain functions).

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/asio/host/ZeAsioHost.h"

class ZeTestHost
{
public:
    ZeTestHost();
    ~ZeTestHost(); // closes the driver if still open

    static ZeTestHost *instance();
    const ASIOCallbacks *callbacks() const { return &m_callbacks; }

    // ASIOInit, then buffers for inputs 0..inputs-1 and outputs 0..outputs-1
    // at bufferSize (0: the preferred size). Answers the first failure.
    ASIOError open(int inputs = 0, int outputs = 2, int32_t bufferSize = 0);
    // ASIOStart; a start begins again with half 0.
    ASIOError start();
    // ASIOStop, ASIODisposeBuffers, ASIOExit.
    void close();
    // Forgets every switch counted so far (while the driver is stopped).
    void clearRecord();

    // Buffer of output (or input) channel ch for half; null when not created.
    void *buffer(bool input, int ch, int half) const;
    int32_t bufferSize() const { return m_bufferSize; }
    ASIOSampleType sampleType() const { return m_type; }

    // What the host answers to kAsioSupportsTimeInfo.
    bool supportsTimeInfo = true;
    // Callback thread: fills the outputs of half (both kinds of switch).
    std::function<void(int half)> fill;
    // Callback thread, after a switch: the answer to kAsioOutputRests
    // (none: never).
    std::function<bool()> rests;

    std::atomic<int> switches{0};
    std::atomic<int> timeInfoSwitches{0};
    std::atomic<int> overlaps{0};       // a callback entered while another ran
    std::atomic<int> resetRequests{0};
    std::atomic<int> rateChanges{0};
    std::atomic<double> lastRate{0.0};
    std::atomic<int> badHalves{0};      // half index did not alternate
    std::atomic<int> positionFailures{0}; // ASIOGetSamplePosition failed in a plain switch

    // Callback thread ids and the stamps of each switch.
    std::thread::id lastCallbackThread() const;
    std::vector<int64_t> positions() const;
    std::vector<int64_t> stamps() const;

private:
    static void bufferSwitch(int32_t index, ASIOBool direct);
    static void sampleRateDidChange(ASIOSampleRate rate);
    static int32_t asioMessage(int32_t selector, int32_t value, void *message, double *opt);
    static ASIOTime *bufferSwitchTimeInfo(ASIOTime *params, int32_t index, ASIOBool direct);
    void onSwitch(int32_t index, int64_t position, int64_t stamp);

    ASIOCallbacks m_callbacks{};
    std::vector<ASIOBufferInfo> m_infos;
    int32_t m_bufferSize = 0;
    ASIOSampleType m_type = ASIOSTFloat32LSB;
    bool m_open = false;
    std::atomic<bool> m_inside{false};
    int m_expectedHalf = 0;
    mutable std::mutex m_lock;
    std::thread::id m_thread;
    std::vector<int64_t> m_positions;
    std::vector<int64_t> m_stamps;
};
