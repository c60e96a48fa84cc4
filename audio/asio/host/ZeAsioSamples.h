#pragma once

// Sample routines of the driver layer. Buffers hold little-endian samples
// unless a routine says otherwise; the host reverses big-endian buffers first.

#include <cstdint>

#include "audio/asio/host/ZeAsioTypes.h"

// Bytes one sample of type takes in a buffer (DSD types: 1 byte for 8
// samples, counted as 1); 0 for an unknown type.
int asioSampleBytes(ASIOSampleType type);
// The type stores its samples big-endian.
bool asioSampleIsBigEndian(ASIOSampleType type);
// The host converts this type (every 16/24/32-bit integer form and 32-bit float).
bool asioSampleIsSupported(ASIOSampleType type);

// In place: frames little-endian 16-bit samples at the start of buffer become
// 32-bit samples (value × 65536). buffer must hold 4 × frames bytes.
void asioWiden16To32(void *buffer, int32_t frames);
// In place: frames packed little-endian 24-bit samples (3 bytes each) become
// 32-bit samples (value × 256). buffer must hold 4 × frames bytes.
void asioWiden24To32(void *buffer, int32_t frames);
// In place: reverses the byte order of frames samples of bytes (2, 3 or 4)
// bytes each; other sizes change nothing.
void asioReverseBytes(void *buffer, int32_t frames, int bytes);
