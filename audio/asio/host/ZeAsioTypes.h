#pragma once

// Records, codes and sample types of our driver layer. Every field that a
// driver or the host reads or writes has a fixed width, so nothing depends on
// the size of long.

#include <cstdint>

using ASIOError = int32_t;
using ASIOBool = int32_t;
using ASIOSampleRate = double;

// Answers of every driver call: 0 is success, everything else a failure.
enum : ASIOError {
    kAsioOk = 0,
    kAsioNotPresent = -1,       // no driver loaded, or the driver is not initialised
    kAsioHardwareFailure = -2,    // the device failed
    kAsioInvalidParameter = -3, // an argument is out of range or null
    kAsioInvalidMode = -4,      // the call does not fit the driver's state
    kAsioNotAdvancing = -5,   // the sample position does not move
    kAsioNoClock = -6,          // no clock / rate not available
    kAsioNoMemory = -7,         // buffers could not be allocated
    kAsioUnsupported = -8,      // the driver does not offer this call (e.g. no control panel)
    kAsioPending = -9,          // init: the device is still opening; the driver tells the host when it settled
    kAsioStillAway = -10        // init: the device's sound server is still away, so nothing was tried
};

// Sample types of a channel's buffers. LSB forms are little-endian, MSB forms
// big-endian. The Int32xxNN forms keep NN significant bits in the low bits of
// a 32-bit container. 64-bit float and DSD exist but the host rejects them.
enum ASIOSampleType : int32_t {
    ASIOSTInt16LSB = 1,
    ASIOSTInt24LSB = 2, // packed, 3 bytes per sample
    ASIOSTInt32LSB = 3,
    ASIOSTFloat32LSB = 4,
    ASIOSTFloat64LSB = 5,
    ASIOSTInt32LSB16 = 6,
    ASIOSTInt32LSB18 = 7,
    ASIOSTInt32LSB20 = 8,
    ASIOSTInt32LSB24 = 9,

    ASIOSTInt16MSB = 33,
    ASIOSTInt24MSB = 34,
    ASIOSTInt32MSB = 35,
    ASIOSTFloat32MSB = 36,
    ASIOSTFloat64MSB = 37,
    ASIOSTInt32MSB16 = 38,
    ASIOSTInt32MSB18 = 39,
    ASIOSTInt32MSB20 = 40,
    ASIOSTInt32MSB24 = 41,

    // One-bit streams, 8 samples per byte.
    ASIOSTDSDInt8LSB1 = 64,
    ASIOSTDSDInt8MSB1 = 65,
    ASIOSTDSDInt8NER8 = 66
};

// Message selectors of the host's message callback.
enum : int32_t {
    kAsioSelectorSupported = 1, // value: a selector; answer 1 when the host handles it
    kAsioEngineVersion = 2,     // answer: the host's engine version
    kAsioResetRequest = 3,      // the driver needs to be reopened; value kAsioResetStopped: its output stopped
    kAsioBufferSizeChange = 4,  // value: the new buffer size
    kAsioResyncRequest = 5,     // the driver lost samples
    kAsioLatenciesChanged = 6,  // the latencies changed
    kAsioSupportsTimeInfo = 7,  // answer 1: the driver may call bufferSwitchTimeInfo
    kAsioSupportsTimeCode = 8,  // answer 1: the host reads the time code part
    // Ours, after a buffer switch: answer 1 when what the host rendered in
    // it stays the same silence until a wake (ZeAsioRest.h), so a driver
    // may stop switching until then.
    kAsioOutputRests = 100
};

// Value of kAsioResetRequest: the output stopped playing (not a device that
// only wants to be opened again), so the user hears of it at once.
constexpr int32_t kAsioResetStopped = 1;

// A 64-bit value as two 32-bit halves.
struct ASIOSamples {
    uint32_t hi;
    uint32_t lo;
};
using ASIOTimeStamp = ASIOSamples;

inline int64_t asioToInt64(const ASIOSamples &v)
{
    return static_cast<int64_t>((static_cast<uint64_t>(v.hi) << 32) | v.lo);
}

inline ASIOSamples asioFromInt64(int64_t v)
{
    const uint64_t u = static_cast<uint64_t>(v);
    return ASIOSamples{static_cast<uint32_t>(u >> 32), static_cast<uint32_t>(u & 0xffffffffu)};
}

// Filled partly by the host (versions, name), partly by the driver
// (errorMessage on a failed init).
struct ASIODriverInfo {
    int32_t asioVersion;
    int32_t driverVersion;
    char name[32];
    char errorMessage[124];
    void *sysRef; // unused on this platform, stays null
};

// One channel the host wants buffers for; the driver fills buffers[0..1].
struct ASIOBufferInfo {
    ASIOBool isInput;
    int32_t channelNum;
    void *buffers[2];
};

// In: channel and isInput. Out: the rest.
struct ASIOChannelInfo {
    int32_t channel;
    ASIOBool isInput;
    ASIOBool isActive;
    int32_t channelGroup;
    ASIOSampleType type;
    char name[32];
};

struct ASIOClockSource {
    int32_t index;
    int32_t associatedChannel;
    int32_t associatedGroup;
    ASIOBool isCurrentSource;
    char name[32];
};

enum : uint32_t {
    kAsioTimeSystemTimeValid = 1,
    kAsioTimePositionValid = 2,
    kAsioTimeRateValid = 4,
    kAsioTimeSpeedValid = 8,
    kAsioTimeRateChanged = 16
};

enum : uint32_t {
    kAsioCodeValid = 1,
    kAsioCodeRunning = 2,
    kAsioCodeReverse = 4,
    kAsioCodeOnSpeed = 8,
    kAsioCodeStill = 16,
    kAsioCodeSpeedValid = 256
};

struct ASIOTimeInfo {
    double speed;                // 1.0 at normal speed
    ASIOTimeStamp systemTime;    // nanoseconds of the steady program clock
    ASIOSamples samplePosition;  // first frame of the half being handed over
    ASIOSampleRate sampleRate;
    uint32_t flags;              // kAsioTimeSystemTimeValid ...
    char reserved[12];
};

struct ASIOTimeCode {
    double speed;
    ASIOSamples timeCodeSamples; // the same position as a running frame count
    uint32_t flags;              // kAsioCodeValid ...
    char future[64];
};

struct ASIOTime {
    int32_t reserved[4];
    ASIOTimeInfo timeInfo;
    ASIOTimeCode timeCode;
};

// The host's callbacks, in this order. All run on the driver's one callback
// thread, never two at once.
struct ASIOCallbacks {
    void (*bufferSwitch)(int32_t doubleBufferIndex, ASIOBool directProcess);
    void (*sampleRateDidChange)(ASIOSampleRate rate);
    int32_t (*asioMessage)(int32_t selector, int32_t value, void *message, double *opt);
    ASIOTime *(*bufferSwitchTimeInfo)(ASIOTime *params, int32_t doubleBufferIndex, ASIOBool directProcess);
};
