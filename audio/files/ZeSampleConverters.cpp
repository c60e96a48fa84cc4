/*
 * Converts interleaved file samples to planar floats and back, through two tables indexed by
 * sample format and byte order. Readers share one template that takes a decoder for a single
 * sample; the 16- and 32-bit big-endian readers first swap the chunk in place and then run the
 * little-endian path. Big-endian writers of those widths do the reverse, writing little-endian
 * bytes and swapping them afterwards. The 8- and 24-bit formats need no swap pass in either
 * direction.
 */
#include "audio/files/ZeSampleConverters.h"

#include <cmath>
#include <cstring>

namespace {

const float kScale8 = 0.0078125f;               // 2^-7
const float kScale16 = 0.000030517578125f;      // 2^-15
const float kScale24 = 1.1920928955078125e-7f;  // 2^-23
const float kScale32 = 4.656612873077393e-10f;  // 2^-31

inline int16_t load16(const uint8_t *p)
{
    // Building the word from bytes works at any address; the cast then makes the top bit the sign,
    // so FF FF gives -1.
    return int16_t(uint16_t(p[0]) | uint16_t(p[1]) << 8);
}

inline int32_t load32(const uint8_t *p)
{
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

inline void store16(uint8_t *p, int32_t v)
{
    // Keeps the low 16 bits in two's complement: -32767 is 0x8001 and is stored as 01 80.
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

inline void store32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

void swapPairs(uint8_t *bytes, int64_t count)
{
    // The bound k + 1 < count leaves an odd last byte untouched instead of reading past the end.
    for (int64_t k = 0; k + 1 < count; k += 2) {
        const uint8_t t = bytes[k];
        bytes[k] = bytes[k + 1];
        bytes[k + 1] = t;
    }
}

// Float words copied as they are, except that NaN and infinity, which no
// sound can hold, become silence before they reach the engine.
inline float finiteOrZero(const uint8_t *p)
{
    // memcpy because p need not be aligned for a float; the stored bits are taken as the host's
    // own float layout.
    float v;
    std::memcpy(&v, p, 4);
    return std::isfinite(v) ? v : 0.0f;
}

inline float decodePcm8Unsigned(const uint8_t *p)
{
    // Unsigned 8-bit has its silence at 128: 0 gives -1.0, 128 gives 0.0 and 255 gives 0.9921875.
    return (int(p[0]) - 128) * kScale8;
}

inline float decodePcm8Signed(const uint8_t *p)
{
    return int8_t(p[0]) * kScale8;
}

inline float decodePcm16(const uint8_t *p)
{
    return load16(p) * kScale16;
}

inline int32_t signExtend24(uint32_t v)
{
    // Moves bit 23 up to the sign bit and shifts back, which copies the sign down: 0xFFFFFF
    // becomes 0xFFFFFF00 and then -1, while 0x7FFFFF stays 8388607.
    return int32_t(v << 8) >> 8;
}

inline float decodePcm24LE(const uint8_t *p)
{
    return signExtend24(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16) * kScale24;
}

inline float decodePcm24BE(const uint8_t *p)
{
    // Takes the most significant byte first, so 24-bit big-endian input needs no swap and the
    // chunk keeps its contents.
    return signExtend24(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | uint32_t(p[2])) * kScale24;
}

inline float decodePcm32(const uint8_t *p)
{
    // A float holds 24 significant bits, so large values round: 0x7FFFFFFF becomes 2^31 and
    // decodes to exactly 1.0.
    return load32(p) * kScale32;
}

// Every channel out of the interleaved chunk, four frames per pass.
template <int Width, float (*Decode)(const uint8_t *)>
void readInterleaved(float *const *ch, uint8_t *bytes, int64_t n, int c, int64_t o)
{
    // Distance in bytes between two samples of one channel. For 16-bit stereo it is 4, and channel
    // 1 starts at byte 2, so its frame 3 lies at byte 14.
    const int64_t stride = int64_t(c) * Width;
    for (int i = 0; i < c; ++i) {
        float *out = ch[i] + o;
        const uint8_t *first = bytes + i * Width;
        int64_t j = 0;
        for (; j + 4 <= n; j += 4) {
            const uint8_t *p = first + j * stride;
            out[j] = Decode(p);
            out[j + 1] = Decode(p + stride);
            out[j + 2] = Decode(p + 2 * stride);
            out[j + 3] = Decode(p + 3 * stride);
        }
        // Takes the up to three frames left over: with n = 10 the loop above covers 0 to 7 and
        // this one 8 and 9.
        for (; j < n; ++j)
            out[j] = Decode(first + j * stride);
    }
}

void readPcm16BE(float *const *ch, uint8_t *bytes, int64_t n, int c, int64_t o)
{
    // The swap changes the caller's chunk, so the same bytes must not be passed in a second time.
    // Its length, n * c * 2, is exactly the bytes that are decoded afterwards.
    swapPairs(bytes, n * c * 2);
    readInterleaved<2, decodePcm16>(ch, bytes, n, c, o);
}

void readPcm32BE(float *const *ch, uint8_t *bytes, int64_t n, int c, int64_t o)
{
    swapWords32(bytes, n * c * 4);
    readInterleaved<4, decodePcm32>(ch, bytes, n, c, o);
}

void readFloat32BE(float *const *ch, uint8_t *bytes, int64_t n, int c, int64_t o)
{
    swapWords32(bytes, n * c * 4);
    readInterleaved<4, finiteOrZero>(ch, bytes, n, c, o);
}

// The writers get samples the caller has already limited to [-1, 1] and
// cleared of NaN; the products are truncated toward zero.
void writePcm8LE(uint8_t *bytes, const float *const *ch, int64_t n, int c, int64_t o)
{
    // The offset of 128 is added after truncation, so -1.0, 0.0 and 1.0 become 1, 128 and 255;
    // code 0 is not produced.
    for (int i = 0; i < c; ++i) {
        const float *in = ch[i] + o;
        for (int64_t j = 0; j < n; ++j)
            bytes[j * c + i] = uint8_t(int(in[j] * 127.0f) + 128);
    }
}

void writePcm8BE(uint8_t *bytes, const float *const *ch, int64_t n, int c, int64_t o)
{
    // Big-endian 8-bit is signed, so there is no offset: -1.0 becomes -127, stored as 0x81.
    for (int i = 0; i < c; ++i) {
        const float *in = ch[i] + o;
        for (int64_t j = 0; j < n; ++j)
            bytes[j * c + i] = uint8_t(int8_t(int(in[j] * 127.0f)));
    }
}

void writePcm16LE(uint8_t *bytes, const float *const *ch, int64_t n, int c, int64_t o)
{
    // Scaling by 32767 keeps +1.0 inside 16 bits and makes the range symmetric, -32767 to 32767.
    // The reader divides by 32768, so a full-scale sample comes back as 32767/32768.
    for (int i = 0; i < c; ++i) {
        const float *in = ch[i] + o;
        for (int64_t j = 0; j < n; ++j)
            store16(bytes + (j * c + i) * 2, int32_t(in[j] * 32767.0f));
    }
}

void writePcm16BE(uint8_t *bytes, const float *const *ch, int64_t n, int c, int64_t o)
{
    writePcm16LE(bytes, ch, n, c, o);
    swapPairs(bytes, n * c * 2);
}

void writePcm24LE(uint8_t *bytes, const float *const *ch, int64_t n, int c, int64_t o)
{
    for (int i = 0; i < c; ++i) {
        const float *in = ch[i] + o;
        for (int64_t j = 0; j < n; ++j) {
            // 8388607 is 2^23 - 1, which a float holds exactly, so +1.0 gives the largest 24-bit
            // value and no more.
            const int32_t t = int32_t(in[j] * 8388607.0f);
            uint8_t *p = bytes + (j * c + i) * 3;
            p[0] = uint8_t(t);
            p[1] = uint8_t(t >> 8);
            p[2] = uint8_t(t >> 16);
        }
    }
}

void writePcm24BE(uint8_t *bytes, const float *const *ch, int64_t n, int c, int64_t o)
{
    for (int i = 0; i < c; ++i) {
        const float *in = ch[i] + o;
        for (int64_t j = 0; j < n; ++j) {
            const int32_t t = int32_t(in[j] * 8388607.0f);
            uint8_t *p = bytes + (j * c + i) * 3;
            p[0] = uint8_t(t >> 16);
            p[1] = uint8_t(t >> 8);
            p[2] = uint8_t(t);
        }
    }
}

// Mirrors the 32-bit reader: the full positive range, computed in double so
// that +1.0 stays representable.
void writePcm32LE(uint8_t *bytes, const float *const *ch, int64_t n, int c, int64_t o)
{
    for (int i = 0; i < c; ++i) {
        const float *in = ch[i] + o;
        for (int64_t j = 0; j < n; ++j)
            store32(bytes + (j * c + i) * 4, uint32_t(int32_t(double(in[j]) * 2147483647.0)));
    }
}

void writePcm32BE(uint8_t *bytes, const float *const *ch, int64_t n, int c, int64_t o)
{
    writePcm32LE(bytes, ch, n, c, o);
    swapWords32(bytes, n * c * 4);
}

void writeFloat32LE(uint8_t *bytes, const float *const *ch, int64_t n, int c, int64_t o)
{
    for (int i = 0; i < c; ++i) {
        const float *in = ch[i] + o;
        // The bits are copied without scaling or limiting, so the sample reads back exactly as
        // given.
        for (int64_t j = 0; j < n; ++j)
            std::memcpy(bytes + (j * c + i) * 4, in + j, 4);
    }
}

void writeFloat32BE(uint8_t *bytes, const float *const *ch, int64_t n, int c, int64_t o)
{
    writeFloat32LE(bytes, ch, n, c, o);
    swapWords32(bytes, n * c * 4);
}

} // namespace

void swapWords32(uint8_t *bytes, int64_t count)
{
    // The bound k + 3 < count stops before a partial last word, whose bytes stay as they are.
    for (int64_t k = 0; k + 3 < count; k += 4) {
        uint8_t t = bytes[k];
        bytes[k] = bytes[k + 3];
        bytes[k + 3] = t;
        t = bytes[k + 1];
        bytes[k + 1] = bytes[k + 2];
        bytes[k + 2] = t;
    }
}

// Row order must follow ZeSampleRow and column 0 must stay little-endian, since callers pick an
// entry by index alone. In the 8-bit row the columns differ in signedness, not in byte order.
const ZeSampleReadConverter sampleReadConverters[5][2] = {
    {readInterleaved<1, decodePcm8Unsigned>, readInterleaved<1, decodePcm8Signed>},
    {readInterleaved<2, decodePcm16>, readPcm16BE},
    {readInterleaved<3, decodePcm24LE>, readInterleaved<3, decodePcm24BE>},
    {readInterleaved<4, decodePcm32>, readPcm32BE},
    {readInterleaved<4, finiteOrZero>, readFloat32BE},
};

const ZeSampleWriteConverter sampleWriteConverters[5][2] = {
    {writePcm8LE, writePcm8BE},
    {writePcm16LE, writePcm16BE},
    {writePcm24LE, writePcm24BE},
    {writePcm32LE, writePcm32BE},
    {writeFloat32LE, writeFloat32BE},
};
