#pragma once

// The host side of our driver layer: the table of installed drivers, the
// current driver and the driver calls that act on it.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/asio/host/ZeAsioDriver.h"
#include "audio/asio/host/ZeAsioNames.h"

// One installed driver. The name is at most 63 bytes and never contains
// ": ", since channel texts are "Driver: Bus". The factory answers null when
// the driver cannot be created.
struct ZeAsioDriverEntry {
    std::string name;
    std::function<std::unique_ptr<ZeAsioDriver>()> factory;
    std::string path;
};

// The list of installed drivers, built once from the driver table. Only one
// driver is current at a time, process-wide; the driver calls below act on it.
class ZeAsioDriverList
{
public:
    static constexpr int kMaxNames = 64;
    static constexpr int kMaxNameBytes = kZeAsioMaxNameBytes;

    // Copies the injected table when there is one, else builds the built-in
    // table (PortAudio devices, "Silent Output", "Wave File Output").
    // Entries with an invalid name or no factory are left out.
    ZeAsioDriverList();
    // Removes the current driver when this list loaded it.
    ~ZeAsioDriverList();

    ZeAsioDriverList(const ZeAsioDriverList &) = delete;
    ZeAsioDriverList &operator=(const ZeAsioDriverList &) = delete;

    int count() const;
    // The first max names (at most kMaxNames) in table order.
    std::vector<std::string> driverNames(int max = kMaxNames) const;
    // Empty when index is outside the table.
    std::string driverName(int index) const;
    std::string driverPath(int index) const;
    bool setDriverPath(int index, const std::string &path);

    // Removes the current driver, then creates the first entry whose name
    // equals name exactly and makes it current. False (and no driver
    // current) when no entry matches or creation fails.
    bool loadDriver(const std::string &name);
    // Exits and deletes the current driver; nothing when none is current.
    void removeCurrentDriver();
    // Index of the current driver in this list, -1 when none.
    int currentDriverIndex() const;

    // Whether the table is whole: the built-in one lists PortAudio's devices
    // only once their list has arrived.
    bool isComplete() const;
    // Builds the table again (a new device list arrived), keeping the
    // current driver current, also when its entry is gone from the table.
    void refresh();

    // Tests: lists built after this call use table instead of the built-in one.
    static void injectTable(std::vector<ZeAsioDriverEntry> table);
    static void clearInjectedTable();

private:
    std::vector<ZeAsioDriverEntry> m_entries;
};

// The path of the running program (the file path of built-in drivers).
std::string zeAsioExecutablePath();

// The current driver, null when none is loaded (tests and diagnostics).
ZeAsioDriver *zeAsioCurrentDriver();
// The current driver's lastProblem(); empty without a driver.
std::string zeAsioDriverProblem();

// What drivers tell the host outside their callbacks, on the GUI thread.
enum ZeAsioHostEvent : int {
    kZeAsioDriverSettled = 1, // an init that answered kAsioPending has settled
    kZeAsioOutputRevived = 2, // a stopped output plays again by itself
    kZeAsioDriversListed = 3  // a new device list arrived: refresh() the table
};
using ZeAsioEventHandler = void (*)(int event);
// The host's handler (one at a time; null to remove it).
void zeAsioSetEventHandler(ZeAsioEventHandler handler);
void zeAsioNotifyHost(int event);

// Driver calls on the current driver. Each answers kAsioOk on success,
// kAsioNotPresent when no driver is loaded or (all but ASIOInit) it is not
// initialised, kAsioInvalidParameter for null or out-of-range arguments.
ASIOError ASIOInit(ASIODriverInfo *info);
ASIOError ASIOExit();
ASIOError ASIOStart();
ASIOError ASIOStop();
ASIOError ASIOGetChannels(int32_t *numInputs, int32_t *numOutputs);
ASIOError ASIOGetLatencies(int32_t *inputLatency, int32_t *outputLatency);
ASIOError ASIOGetBufferSize(int32_t *minSize, int32_t *maxSize, int32_t *preferredSize, int32_t *granularity);
ASIOError ASIOCanSampleRate(ASIOSampleRate rate);
ASIOError ASIOGetSampleRate(ASIOSampleRate *rate);
ASIOError ASIOSetSampleRate(ASIOSampleRate rate);
// *numSources: in, the capacity of clocks; out, the entries written.
ASIOError ASIOGetClockSources(ASIOClockSource *clocks, int32_t *numSources);
ASIOError ASIOSetClockSource(int32_t index);
ASIOError ASIOGetSamplePosition(ASIOSamples *position, ASIOTimeStamp *stamp);
ASIOError ASIOGetChannelInfo(ASIOChannelInfo *info);
ASIOError ASIOCreateBuffers(ASIOBufferInfo *bufferInfos, int32_t numChannels, int32_t bufferSize,
                            const ASIOCallbacks *callbacks);
ASIOError ASIODisposeBuffers();
ASIOError ASIOControlPanel();
// Not a driver call: whether the loaded driver has a control panel to open.
bool ASIOHasControlPanel();
ASIOError ASIOOutputReady();
