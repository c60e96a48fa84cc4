/*
 * Converts driver samples to the program's floats and back. zeAsioFormatForType looks a sample
 * type up in a constant table, and the two block converters branch on the format it yields. Both
 * work in host byte order, so big-endian input is reversed before the arithmetic and big-endian
 * output after it. Nothing is kept between calls, but the input converter may reverse its source
 * in place and the output converter clears its own.
 */
#include "audio/asio/ZeAsioConversion.h"

#include <cmath>
#include <cstring>

#include "audio/asio/host/ZeAsioSamples.h"

namespace {

// Exactly as stored in single precision: 2^31 - 256, so 1.0 stays below the
// 32-bit limit once rounded.
constexpr float kFullScale = 2147483392.0f;
constexpr float kScale16 = 32767.0f;
// 1 / 2147483647.
constexpr double kInputScale = 4.656612875245797e-10;

struct FormatRow {
    ASIOSampleType type;
    ZeAsioChannelFormat format;
};

// MSB rows set byteSwap and LSB rows do not, which fits a little-endian machine. Only 32-bit
// containers carry a shift, so the input converter can test the shift before the width.
constexpr FormatRow kFormats[] = {
    {ASIOSTInt16MSB, {7, 16, 0, true}},
    {ASIOSTInt24MSB, {6, 24, 0, true}},
    {ASIOSTInt32MSB, {5, 32, 0, true}},
    {ASIOSTFloat32MSB, {kZeAsioFloat32MSBCode, 32, 0, true}},
    {ASIOSTInt32MSB16, {11, 32, 16, true}},
    {ASIOSTInt32MSB18, {10, 32, 14, true}},
    {ASIOSTInt32MSB20, {9, 32, 12, true}},
    {ASIOSTInt32MSB24, {8, 32, 8, true}},
    {ASIOSTInt16LSB, {4, 16, 0, false}},
    {ASIOSTInt24LSB, {3, 24, 0, false}},
    {ASIOSTInt32LSB, {2, 32, 0, false}},
    {ASIOSTFloat32LSB, {kZeAsioFloat32LSBCode, 32, 0, false}},
    {ASIOSTInt32LSB16, {19, 32, 16, false}},
    {ASIOSTInt32LSB18, {18, 32, 14, false}},
    {ASIOSTInt32LSB20, {17, 32, 12, false}},
    {ASIOSTInt32LSB24, {16, 32, 8, false}},
};

} // namespace

bool zeAsioFormatForType(ASIOSampleType type, ZeAsioChannelFormat &format)
{
    for (const FormatRow &row : kFormats) {
        if (row.type == type) {
            format = row.format;
            return true;
        }
    }
    return false;
}

float zeAsioClampSample(float v)
{
    // NaN compares false with everything, so without this test it would pass both limits below
    // unchanged.
    if (std::isnan(v))
        return 0.0f;
    return v > 1.0f ? 1.0f : (v < -1.0f ? -1.0f : v);
}

int32_t zeAsioFloatToInt32(float v)
{
    if (std::isnan(v))
        return 0;
    if (v > 1.0f)
        v = 1.0f;
    else if (v < -1.0f)
        v = -1.0f;
    const float x = v * kFullScale;
    return static_cast<int32_t>(x);
}

int16_t zeAsioFloatToInt16(float v)
{
    if (std::isnan(v))
        return 0;
    float x = v * kScale16;
    if (x > 0.0f)
        x += 0.5f;
    else
        x -= 0.5f;
    // Limited after rounding, because 1.0 has become 32767.5 by now; -32768 is never produced.
    if (x > kScale16)
        x = kScale16;
    else if (x < -kScale16)
        x = -kScale16;
    return static_cast<int16_t>(x);
}

void zeAsioConvertInput(const ZeAsioChannelFormat &f, void *src, float *dst, int32_t frames)
{
    if (!src || !dst || frames <= 0)
        return;
    const size_t n = static_cast<size_t>(frames);
    const int bytes = f.containerBits / 8;
    // The steps below expect host order. This changes src itself, so converting the same half
    // again before it is refilled would swap it back.
    if (f.byteSwap)
        asioReverseBytes(src, frames, bytes);
    if (zeAsioIsFloatFormat(f)) {
        std::memcpy(dst, src, n * sizeof(float));
        return;
    }
    // dst doubles as integer scratch, since both types take four bytes; the last loop reads each
    // slot before overwriting it.
    int32_t *ints = reinterpret_cast<int32_t *>(dst);
    // Moves low-aligned samples to the top of the word so one scale fits every width: 16-bit
    // 0x7FFF becomes 0x7FFF0000, about 0.99997.
    if (f.shift != 0) {
        const unsigned char *s = static_cast<const unsigned char *>(src);
        for (size_t i = 0; i < n; ++i) {
            uint32_t u;
            std::memcpy(&u, s + 4 * i, 4);
            // Unsigned, so a negative sample does not overflow the shift.
            ints[i] = static_cast<int32_t>(u << f.shift);
        }
    } else if (f.containerBits == 16) {
        std::memcpy(dst, src, 2 * n);
        asioWiden16To32(dst, frames);
    } else if (f.containerBits == 24) {
        std::memcpy(dst, src, 3 * n);
        asioWiden24To32(dst, frames);
    } else {
        std::memcpy(dst, src, 4 * n);
    }
    // Double holds all 32 bits until the final rounding; -2147483648 lands just below -1 and
    // rounds to exactly -1.0f.
    for (size_t i = 0; i < n; ++i) {
        int32_t v;
        std::memcpy(&v, ints + i, 4);
        dst[i] = static_cast<float>(static_cast<double>(v) * kInputScale);
    }
}

void zeAsioConvertOutput(const ZeAsioChannelFormat &f, float *src, void *dst, int32_t frames)
{
    if (!src || !dst || frames <= 0)
        return;
    const size_t n = static_cast<size_t>(frames);
    unsigned char *d = static_cast<unsigned char *>(dst);
    if (zeAsioIsFloatFormat(f)) {
        for (size_t i = 0; i < n; ++i) {
            const float v = zeAsioClampSample(src[i]);
            std::memcpy(d + 4 * i, &v, 4);
        }
    } else if (f.containerBits == 32) {
        for (size_t i = 0; i < n; ++i) {
            int32_t v = zeAsioFloatToInt32(src[i]);
            if (f.shift != 0)
                v >>= f.shift; // arithmetic: keeps the sign
            std::memcpy(d + 4 * i, &v, 4);
        }
    } else if (f.containerBits == 24) {
        for (size_t i = 0; i < n; ++i) {
            // Drops the lowest byte and stores the rest low byte first: 1.0 is 0x7FFFFF00 and
            // gives FF FF 7F.
            const uint32_t u = static_cast<uint32_t>(zeAsioFloatToInt32(src[i]));
            d[3 * i] = static_cast<unsigned char>(u >> 8);
            d[3 * i + 1] = static_cast<unsigned char>(u >> 16);
            d[3 * i + 2] = static_cast<unsigned char>(u >> 24);
        }
    } else if (f.containerBits == 16) {
        for (size_t i = 0; i < n; ++i) {
            const int16_t v = zeAsioFloatToInt16(src[i]);
            std::memcpy(d + 2 * i, &v, 2);
        }
    } else {
        // A format never filled in has containerBits 0 and ends here, with src and dst untouched.
        return;
    }
    if (f.byteSwap)
        asioReverseBytes(dst, frames, f.containerBits / 8);
    std::memset(src, 0, 4 * n);
}
