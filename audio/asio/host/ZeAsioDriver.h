#pragma once

#include <string>

#include "audio/asio/host/ZeAsioTypes.h"

// One driver of our layer: one virtual function per driver call. The host
// functions (ZeAsioHost.h) check for a loaded and initialised driver and
// null arguments before they forward, so a driver sees valid pointers.
//
// What every driver keeps:
// - one callback thread, never two callbacks at once; the half index
//   alternates 0, 1, 0 ...; exactly the buffer size per switch;
// - stop() returns only when no callback runs and none will follow;
// - exit() may be called any number of times and disposes buffers still created;
// - getClockSources() never writes more entries than the count passed in and
//   answers the number written;
// - at least 2 output channels;
// - time stamps in nanoseconds of the program clock (nanoseconds());
// - a device that fails sends kAsioResetRequest to the host;
// - init() may answer kAsioPending while its device opens elsewhere; the
//   driver then calls zeAsioNotifyHost(kZeAsioDriverSettled) on the GUI
//   thread, and the next init() answers how it went.
class ZeAsioDriver
{
public:
    virtual ~ZeAsioDriver() = default;

    virtual ASIOError init(ASIODriverInfo *info) = 0;
    virtual ASIOError exit() = 0;
    virtual ASIOError start() = 0;
    virtual ASIOError stop() = 0;
    virtual ASIOError getChannels(int32_t *inputs, int32_t *outputs) = 0;
    virtual ASIOError getLatencies(int32_t *input, int32_t *output) = 0;
    virtual ASIOError getBufferSize(int32_t *minSize, int32_t *maxSize, int32_t *preferred, int32_t *granularity) = 0;
    virtual ASIOError canSampleRate(ASIOSampleRate rate) = 0;
    virtual ASIOError getSampleRate(ASIOSampleRate *rate) = 0;
    virtual ASIOError setSampleRate(ASIOSampleRate rate) = 0;
    virtual ASIOError getClockSources(ASIOClockSource *clocks, int32_t *count) = 0;
    virtual ASIOError setClockSource(int32_t index) = 0;
    virtual ASIOError getSamplePosition(ASIOSamples *position, ASIOTimeStamp *stamp) = 0;
    virtual ASIOError getChannelInfo(ASIOChannelInfo *info) = 0;
    virtual ASIOError createBuffers(ASIOBufferInfo *infos, int32_t count, int32_t bufferSize,
                                    const ASIOCallbacks *callbacks) = 0;
    virtual ASIOError disposeBuffers() = 0;
    virtual ASIOError controlPanel() = 0;
    // Whether controlPanel() opens anything; most of ours have none to show.
    virtual bool hasControlPanel() const { return false; }
    virtual ASIOError outputReady() = 0;
    // Why the output stopped or failed, in a few words; empty when unknown.
    virtual std::string lastProblem() const { return std::string(); }
};
