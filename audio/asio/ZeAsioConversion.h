#pragma once

// Sample formats of a driver channel and the conversions between the
// driver's buffers and the program's float buffers. Pure functions: no
// allocation, no lock, safe on the driver's thread.

#include <cstdint>

#include "audio/asio/host/ZeAsioTypes.h"

struct ZeAsioChannelFormat {
    int formatCode = 0;    // our number for the driver's sample type
    int containerBits = 0; // 16, 24 or 32
    int shift = 0;         // 32 minus the significant bits of a 32-bit container, else 0
    bool byteSwap = false; // big-endian samples
};

// Float formats carry these codes.
constexpr int kZeAsioFloat32MSBCode = 12;
constexpr int kZeAsioFloat32LSBCode = 20;

// Fills format for type; false (format unchanged) for a type the host does
// not convert (64-bit float, one-bit streams, unknown values).
bool zeAsioFormatForType(ASIOSampleType type, ZeAsioChannelFormat &format);
inline bool zeAsioIsFloatFormat(const ZeAsioChannelFormat &f)
{
    return f.formatCode == kZeAsioFloat32MSBCode || f.formatCode == kZeAsioFloat32LSBCode;
}

// The last guard before a device: NaN gives 0, everything else is limited
// to [-1, 1].
float zeAsioClampSample(float v);
// One float sample as a full-scale 32-bit integer: NaN gives 0, then clipped
// to [-1, 1], scaled in single precision, truncated toward zero.
int32_t zeAsioFloatToInt32(float v);
// One float sample as a 16-bit integer: times 32767, rounded to nearest with
// ties going outward, then limited to ±32767; NaN gives 0.
int16_t zeAsioFloatToInt16(float v);

// Driver input half to floats. src is byte-reversed in place when the format
// is big-endian. dst holds frames floats; both null-safe (nothing happens).
void zeAsioConvertInput(const ZeAsioChannelFormat &format, void *src, float *dst, int32_t frames);

// Floats to a driver output half, every sample limited to [-1, 1] (float
// formats too); src is used as scratch and cleared
// afterwards, so a channel nobody writes next time plays silence.
void zeAsioConvertOutput(const ZeAsioChannelFormat &format, float *src, void *dst, int32_t frames);
