#pragma once

// Common body of our drivers: state checks, channels, double buffers, rates,
// clock sources, time stamps and the one callback thread. A driver adds its
// device through the hooks.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/asio/host/ZeAsioDriver.h"

class ZeAsioDriverBase : public ZeAsioDriver
{
public:
    struct Format {
        std::string name;
        int32_t inputs = 0;
        int32_t outputs = 2;
        ASIOSampleType type = ASIOSTFloat32LSB;
        int32_t minSize = 512;
        int32_t maxSize = 512;
        int32_t preferredSize = 512;
        int32_t granularity = 0; // > 0: sizes min + k × granularity; -1: powers of two
        double rate = 48000.0;
        std::vector<double> rates; // accepted rates; empty: only rate
        int32_t inputLatency = -1;  // frames; -1: one buffer
        int32_t outputLatency = -1; // frames; -1: one buffer
        std::vector<std::string> clocks{"Internal"};
        bool outputReadySupported = false;
    };

    explicit ZeAsioDriverBase(Format format);
    ~ZeAsioDriverBase() override;

    ASIOError init(ASIODriverInfo *info) override;
    ASIOError exit() override;
    ASIOError start() override;
    ASIOError stop() override;
    ASIOError getChannels(int32_t *inputs, int32_t *outputs) override;
    ASIOError getLatencies(int32_t *input, int32_t *output) override;
    ASIOError getBufferSize(int32_t *minSize, int32_t *maxSize, int32_t *preferred, int32_t *granularity) override;
    ASIOError canSampleRate(ASIOSampleRate rate) override;
    ASIOError getSampleRate(ASIOSampleRate *rate) override;
    ASIOError setSampleRate(ASIOSampleRate rate) override;
    ASIOError getClockSources(ASIOClockSource *clocks, int32_t *count) override;
    ASIOError setClockSource(int32_t index) override;
    ASIOError getSamplePosition(ASIOSamples *position, ASIOTimeStamp *stamp) override;
    ASIOError getChannelInfo(ASIOChannelInfo *info) override;
    ASIOError createBuffers(ASIOBufferInfo *infos, int32_t count, int32_t bufferSize,
                            const ASIOCallbacks *callbacks) override;
    ASIOError disposeBuffers() override;
    ASIOError controlPanel() override;
    ASIOError outputReady() override;

    bool isInitialised() const { return m_initialised; }
    bool hasBuffers() const { return m_prepared; }
    bool isRunning() const { return m_running.load(); }
    int32_t bufferSize() const { return m_bufferSize; }
    double currentRate() const { return m_rate.load(); }
    const Format &format() const { return m_format; }

    // Thread-safe: delivered on the callback thread before the next buffer
    // (a resting thread wakes for them).
    void postResetRequest();
    void postRateChange(double rate);

    // The default thread's rests (ZeAsioRest.h): how many it took, and
    // whether it rests now.
    int64_t rests() const { return m_rests.load(); }
    bool isResting() const { return m_resting.load(); }

protected:
    // Called by init with the host's info; may adjust format(). A failure
    // should write a text into info->errorMessage.
    virtual ASIOError openDevice(ASIODriverInfo *info);
    // Called by exit after buffers are gone, once per successful init.
    virtual void closeDevice() {}
    // Starts the callback thread. The default runs threadLoop().
    virtual ASIOError startDevice();
    // Stops it; returns only when no callback runs and none will follow.
    virtual void stopDevice();
    // Buffers were created (GUI thread, driver stopped): preallocate here.
    virtual void buffersCreated() {}
    // Rate changed through setSampleRate (GUI thread).
    virtual void rateChanged(double rate) { (void)rate; }
    // Callback thread, before the host fills half (inputs may be filled here).
    virtual void beforeSwitch(int half) { (void)half; }
    // Callback thread, after the host filled half.
    virtual void deliverHalf(int half) { (void)half; }
    // Callback thread: whether the default thread waits for each buffer's deadline.
    virtual bool pacedRealTime() const { return true; }
    // Callback thread: may replace the stamps of the next switch.
    virtual void adjustStamps(int64_t &position, int64_t &ns) { (void)position; (void)ns; }
    // Callback thread: whether the default thread stops switching while
    // the host says its output rests. A driver whose switches are a record
    // (a file) keeps them.
    virtual bool mayRest() const { return false; }

    // Text into a fixed-size driver field: cut to fit, always terminated.
    template <size_t N>
    static void copyText(char (&dst)[N], const std::string &text)
    {
        const size_t n = std::min(text.size(), N - 1);
        std::memcpy(dst, text.data(), n);
        dst[n] = '\0';
    }

    Format &mutableFormat() { return m_format; }
    // The half of a channel's buffer; null when the channel has no buffer.
    unsigned char *channelHalf(bool input, int channel, int half);
    // One buffer switch on the callback thread: pending messages, stamps,
    // the host's callback, deliverHalf. Answers the half it handed over.
    int runSwitch();
    // Callback thread, after a switch: the host's answer to kAsioOutputRests.
    bool hostRests();
    // Callback thread: rests until a wake after `seen`, run goes down, or
    // `other` (a descriptor, or -1) becomes readable (then *otherReady is
    // set); counted in rests(). False when no rest can be taken: the
    // caller goes on as without it.
    bool restUntilWoken(uint64_t seen, const std::atomic<bool> &run, int other = -1, bool *otherReady = nullptr);
    // Callback thread (or while nothing runs): a message to the host; 0 without host.
    int32_t sendMessage(int32_t selector, int32_t value);
    // Callback thread (or while nothing runs): the device changed its rate by itself.
    void announceRateChange(double rate);
    // Frames handed over since start.
    int64_t framesDone() const { return m_position; }
    // The default callback thread: paced by absolute deadlines.
    void threadLoop();
    // Wakes the default thread from its wait (e.g. after leaving fast mode).
    void wakeThread();

private:
    bool sizeAllowed(int32_t size) const;
    bool rateAllowed(double rate) const;
    void freeBuffers();

    Format m_format;
    bool m_initialised = false;
    bool m_prepared = false;
    std::atomic<bool> m_running{false};
    int32_t m_bufferSize = 0;
    std::atomic<double> m_rate;
    int m_clock = 0;
    ASIOCallbacks m_callbacks{};
    bool m_useTimeInfo = false;
    std::vector<std::vector<unsigned char>> m_inputs;
    std::vector<std::vector<unsigned char>> m_outputs;

    // Callback thread state.
    int m_nextHalf = 0;
    int64_t m_position = 0;
    ASIOTime m_time{};
    std::atomic<int64_t> m_stampPosition{0};
    std::atomic<int64_t> m_stampNs{0};
    std::atomic<bool> m_stamped{false};
    std::atomic<bool> m_pendingReset{false};
    std::atomic<bool> m_pendingRate{false};
    std::atomic<double> m_pendingRateValue{0.0};
    std::atomic<bool> m_rateFlag{false};

    std::atomic<int64_t> m_rests{0};
    std::atomic<bool> m_resting{false};

    std::thread m_thread;
    std::atomic<bool> m_threadRun{false};
    std::mutex m_waitLock;
    std::condition_variable m_wake;
};
