#pragma once

#include <cstdint>

// Converters between one chunk of interleaved file samples and planar float
// channel buffers. Sample (frame j, channel i) sits at byte (j * c + i) *
// width of the chunk and goes to channel i's buffer at index o + j.
// Big-endian input is byte-swapped in the chunk itself, then decoded.
using ZeSampleReadConverter = void (*)(float *const *channels, uint8_t *bytes, int64_t n, int c, int64_t o);
using ZeSampleWriteConverter = void (*)(uint8_t *bytes, const float *const *channels, int64_t n, int c, int64_t o);

// Rows: 8-, 16-, 24-, 32-bit integer, 32-bit float. Columns: little-endian,
// big-endian.
enum ZeSampleRow { ZeSamplePcm8 = 0, ZeSamplePcm16 = 1, ZeSamplePcm24 = 2, ZeSamplePcm32 = 3, ZeSampleFloat32 = 4 };
extern const ZeSampleReadConverter sampleReadConverters[5][2];
extern const ZeSampleWriteConverter sampleWriteConverters[5][2];

// Reverses the bytes of every whole 4-byte word of the first count bytes.
void swapWords32(uint8_t *bytes, int64_t count);
