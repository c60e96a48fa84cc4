#pragma once

// A driver for tests: any channel count, sample type, buffer size and rate;
// failure injection per call; a manual mode pumped from the test thread or a
// threaded mode; a call log and the recorded outputs.
//
//   auto rig = ZeTestDriverRig::create();
//   rig->config.outputs = 4;
//   ZeAsioDriverList::injectTable({rig->entry("Test")});
//   ... ZeAsioDriverList list; list.loadDriver("Test"); ASIOInit ...
//   rig->driver()->pump(3);
//
// The rig outlives the drivers it creates, so its log and recordings stay
// readable after the driver is removed.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/asio/host/ZeAsioDriverBase.h"
#include "audio/asio/host/ZeAsioHost.h"

enum class ZeAsioCall {
    Init,
    Exit,
    Start,
    Stop,
    GetChannels,
    GetLatencies,
    GetBufferSize,
    CanSampleRate,
    GetSampleRate,
    SetSampleRate,
    GetClockSources,
    SetClockSource,
    GetSamplePosition,
    GetChannelInfo,
    CreateBuffers,
    DisposeBuffers,
    ControlPanel,
    OutputReady
};

// "ASIOInit", "ASIOExit", ...
const char *zeAsioCallName(ZeAsioCall call);

struct ZeTestDriverConfig {
    int32_t inputs = 2;
    int32_t outputs = 2;
    ASIOSampleType type = ASIOSTFloat32LSB;
    int32_t bufferSize = 512; // preferred size
    int32_t minSize = 0;      // 0: bufferSize
    int32_t maxSize = 0;      // 0: bufferSize
    int32_t granularity = 0;
    double rate = 48000.0;
    std::vector<double> rates{44100.0, 48000.0, 96000.0};
    int32_t inputLatency = -1;  // -1: one buffer
    int32_t outputLatency = -1; // -1: one buffer
    std::vector<std::string> clocks{"Internal", "External"};
    bool threaded = false;  // false: switches run only through pump()
    bool realTime = true;   // threaded: paced at the rate; false: as fast as possible
    bool outputReadySupported = true;
    bool useTimeInfo = true; // false: always the plain buffer switch
    bool factoryFails = false;
    bool recordOutputs = true;
};

class ZeTestDriver;

class ZeTestDriverRig : public std::enable_shared_from_this<ZeTestDriverRig>
{
public:
    static std::shared_ptr<ZeTestDriverRig> create(const ZeTestDriverConfig &config = {});

    // Read by each driver when it is created.
    ZeTestDriverConfig config;

    // A table entry whose factory creates a driver of this rig.
    ZeAsioDriverEntry entry(const std::string &name, const std::string &path = std::string());

    // The call answers code, times times (-1: until cleared), without
    // reaching the driver's own work.
    void failCall(ZeAsioCall call, ASIOError code = kAsioHardwareFailure, int times = -1);
    void clearFailures();

    // The live driver of this rig, null when none exists.
    ZeTestDriver *driver() const { return m_driver.load(); }
    int created() const { return m_created.load(); }
    int destroyed() const { return m_destroyed.load(); }

    // Every call a driver of this rig received, by name, in order.
    std::vector<std::string> calls() const;
    int callCount(ZeAsioCall call) const;
    void clearCalls();

    // Recorded after each buffer switch: what the host left in each output half.
    std::vector<unsigned char> outputBytes(int channel) const;
    std::vector<float> outputFloats(int channel) const;     // 32-bit float, LSB
    std::vector<int32_t> outputInt32(int channel) const;    // 32-bit containers, LSB
    std::vector<int16_t> outputInt16(int channel) const;    // 16-bit, LSB
    std::vector<int> halves() const;                        // half index of each switch
    std::vector<int64_t> positions() const;                 // position of each switch
    std::vector<int64_t> stampsNs() const;                  // time stamp of each switch
    int switches() const;
    void clearRecording();
    // Threaded mode: waits until at least n switches were recorded.
    bool waitForSwitches(int n, int timeoutMs) const;

    // Callback thread, before the host's callback: fill inputs here.
    std::function<void(ZeTestDriver &driver, int half)> beforeSwitch;
    // Callback thread: replaces position and stamp of a switch.
    std::function<void(int64_t &position, int64_t &ns)> stampHook;
    // On the calling thread, as each call comes (count: calls of its kind so
    // far, this one included), before its injected answer is taken. Set
    // while a driver runs: its thread's calls read it too.
    void setOnCall(std::function<void(ZeAsioCall call, int count)> hook);

private:
    friend class ZeTestDriver;
    ASIOError injected(ZeAsioCall call);
    // Logs the call and gives its count with the hook to call, under the lock.
    int log(ZeAsioCall call, std::function<void(ZeAsioCall, int)> *hook = nullptr);
    void record(ZeTestDriver &driver, int half, bool bytes);

    std::function<void(ZeAsioCall, int)> m_onCall;
    struct Failure {
        ASIOError code;
        int times;
    };
    mutable std::mutex m_lock;
    mutable std::condition_variable m_recorded;
    std::map<ZeAsioCall, Failure> m_failures;
    std::vector<std::string> m_calls;
    std::map<ZeAsioCall, int> m_counts;
    std::vector<std::vector<unsigned char>> m_outputs;
    std::vector<int> m_halves;
    std::vector<int64_t> m_positions;
    std::vector<int64_t> m_stamps;
    std::atomic<ZeTestDriver *> m_driver{nullptr};
    std::atomic<int> m_created{0};
    std::atomic<int> m_destroyed{0};
};

class ZeTestDriver : public ZeAsioDriverBase
{
public:
    ZeTestDriver(std::shared_ptr<ZeTestDriverRig> rig, const std::string &name);
    ~ZeTestDriver() override;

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
    bool hasControlPanel() const override { return true; }
    ASIOError outputReady() override;

    // Manual mode: runs up to n buffer switches on the calling thread while
    // started; answers how many ran.
    int pump(int n = 1);
    // Manual mode: sent at once; threaded: before the next buffer.
    void requestReset();
    void changeRate(double rate);
    // The device fails: like a real driver, asks the host for a reset.
    void failDevice() { requestReset(); }

    unsigned char *inputHalf(int channel, int half) { return channelHalf(true, channel, half); }
    unsigned char *outputHalf(int channel, int half) { return channelHalf(false, channel, half); }
    int controlPanelCount() const { return m_panels; }

protected:
    ASIOError startDevice() override;
    void stopDevice() override;
    void beforeSwitch(int half) override;
    void deliverHalf(int half) override;
    bool pacedRealTime() const override { return m_realTime; }
    void adjustStamps(int64_t &position, int64_t &ns) override;

private:
    static Format formatFrom(const ZeTestDriverConfig &c, const std::string &name);
    ASIOError enter(ZeAsioCall call);

    std::shared_ptr<ZeTestDriverRig> m_rig;
    bool m_threaded;
    bool m_realTime;
    bool m_useTimeInfo;
    bool m_record;
    int m_panels = 0;
    int64_t m_lastPosition = 0;
    int64_t m_lastNs = 0;
};
