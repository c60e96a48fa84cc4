/*
 * Classifies sample types by size and byte order, and converts sample buffers in place without
 * allocating. The widening routines read their input as little-endian, so big-endian data has to
 * pass through the byte reversal first, with the size from the type lookup.
 */
#include "audio/asio/host/ZeAsioSamples.h"

#include <cstring>
#include <utility>

int asioSampleBytes(ASIOSampleType type)
{
    switch (type) {
    case ASIOSTInt16LSB:
    case ASIOSTInt16MSB:
        return 2;
    case ASIOSTInt24LSB:
    case ASIOSTInt24MSB:
        return 3;
    case ASIOSTInt32LSB:
    case ASIOSTInt32MSB:
    case ASIOSTFloat32LSB:
    case ASIOSTFloat32MSB:
    case ASIOSTInt32LSB16:
    case ASIOSTInt32LSB18:
    case ASIOSTInt32LSB20:
    case ASIOSTInt32LSB24:
    case ASIOSTInt32MSB16:
    case ASIOSTInt32MSB18:
    case ASIOSTInt32MSB20:
    case ASIOSTInt32MSB24:
        return 4;
    case ASIOSTFloat64LSB:
    case ASIOSTFloat64MSB:
        return 8;
    case ASIOSTDSDInt8LSB1:
    case ASIOSTDSDInt8MSB1:
    case ASIOSTDSDInt8NER8:
        return 1;
    }
    // Reached only by a value outside the enumerators, since the switch names each of them.
    return 0;
}

bool asioSampleIsBigEndian(ASIOSampleType type)
{
    // Relies on the big-endian enumerators being contiguous, 33 to 41; DSD types start at 64 and
    // answer false.
    return type >= ASIOSTInt16MSB && type <= ASIOSTInt32MSB24;
}

bool asioSampleIsSupported(ASIOSampleType type)
{
    const int bytes = asioSampleBytes(type);
    // Size alone decides: 8-byte floats, 1-byte DSD and unknown types (0) fall outside.
    return bytes >= 2 && bytes <= 4;
}

void asioWiden16To32(void *buffer, int32_t frames)
{
    auto *bytes = static_cast<unsigned char *>(buffer);
    // From the end, so no sample is overwritten before it is read.
    for (int32_t i = frames - 1; i >= 0; --i) {
        const unsigned char *s = bytes + 2 * i;
        const uint32_t u = (static_cast<uint32_t>(s[0]) << 16) | (static_cast<uint32_t>(s[1]) << 24);
        // Built completely before the write, because sample 0 is read and written at the same
        // address. Bytes 34 12 give 0x12340000.
        const int32_t v = static_cast<int32_t>(u);
        std::memcpy(bytes + 4 * static_cast<size_t>(i), &v, 4);
    }
}

void asioWiden24To32(void *buffer, int32_t frames)
{
    auto *bytes = static_cast<unsigned char *>(buffer);
    for (int32_t i = frames - 1; i >= 0; --i) {
        const unsigned char *s = bytes + 3 * static_cast<size_t>(i);
        const uint32_t u = (static_cast<uint32_t>(s[0]) << 8) | (static_cast<uint32_t>(s[1]) << 16)
                           | (static_cast<uint32_t>(s[2]) << 24);
        // The top byte lands in the sign bits, so FF FF FF (-1) becomes -256.
        const int32_t v = static_cast<int32_t>(u);
        std::memcpy(bytes + 4 * static_cast<size_t>(i), &v, 4);
    }
}

void asioReverseBytes(void *buffer, int32_t frames, int bytes)
{
    if (bytes < 2 || bytes > 4 || frames <= 0)
        return;
    auto *p = static_cast<unsigned char *>(buffer);
    // With 3 bytes the middle one stays put; with 4, both pairs swap.
    for (int32_t i = 0; i < frames; ++i, p += bytes)
        for (int a = 0, b = bytes - 1; a < b; ++a, --b)
            std::swap(p[a], p[b]);
}
