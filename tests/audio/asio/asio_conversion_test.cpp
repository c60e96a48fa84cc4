// Sample formats of driver channels and the conversions to and from the
// program's float buffers, checked against hand-computed bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "audio/asio/ZeAsioConversion.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The shifts take the lowest byte first whatever the byte order of the machine running the test,
// so le32(0x40000000u) is 00 00 00 40 everywhere.
Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
Bytes le16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
// The bit pattern is copied with memcpy because reading a float through an integer pointer is
// undefined; le32 then puts it in wire order.
Bytes leFloat(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return le32(u);
}
// Takes its argument by value, so the table row it is called with keeps its bytes for the next
// check.
Bytes reversed(Bytes b)
{
    std::reverse(b.begin(), b.end());
    return b;
}

// The MSB partner of each LSB type.
ASIOSampleType msbOf(ASIOSampleType t)
{
    // Holds only for types whose two byte orders lie as far apart in the enumeration as the 16-bit
    // pair does. A type with another distance would silently become a wrong one here.
    return static_cast<ASIOSampleType>(t + (ASIOSTInt16MSB - ASIOSTInt16LSB));
}

TEST(AsioFormatTest, EveryTypeOfTheTable)
{
    struct Row {
        ASIOSampleType type;
        int code, bits, shift;
        bool swap;
    };
    // For the types that carry fewer bits than their 32-bit container, shift is 32 minus the valid
    // bits: 18 valid bits give 14, 24 give 8. Packed types, whose samples fill the container, have
    // shift 0.
    const Row rows[] = {
        {ASIOSTInt16MSB, 7, 16, 0, true},    {ASIOSTInt24MSB, 6, 24, 0, true},
        {ASIOSTInt32MSB, 5, 32, 0, true},    {ASIOSTFloat32MSB, 12, 32, 0, true},
        {ASIOSTInt32MSB16, 11, 32, 16, true}, {ASIOSTInt32MSB18, 10, 32, 14, true},
        {ASIOSTInt32MSB20, 9, 32, 12, true}, {ASIOSTInt32MSB24, 8, 32, 8, true},
        {ASIOSTInt16LSB, 4, 16, 0, false},   {ASIOSTInt24LSB, 3, 24, 0, false},
        {ASIOSTInt32LSB, 2, 32, 0, false},   {ASIOSTFloat32LSB, 20, 32, 0, false},
        {ASIOSTInt32LSB16, 19, 32, 16, false}, {ASIOSTInt32LSB18, 18, 32, 14, false},
        {ASIOSTInt32LSB20, 17, 32, 12, false}, {ASIOSTInt32LSB24, 16, 32, 8, false},
    };
    for (const Row &r : rows) {
        ZeAsioChannelFormat f;
        ASSERT_TRUE(zeAsioFormatForType(r.type, f)) << r.type;
        EXPECT_EQ(f.formatCode, r.code) << r.type;
        EXPECT_EQ(f.containerBits, r.bits) << r.type;
        EXPECT_EQ(f.shift, r.shift) << r.type;
        EXPECT_EQ(f.byteSwap, r.swap) << r.type;
    }
    for (ASIOSampleType t : {ASIOSTFloat64LSB, ASIOSTFloat64MSB, ASIOSTDSDInt8LSB1, ASIOSTDSDInt8MSB1,
                             ASIOSTDSDInt8NER8, static_cast<ASIOSampleType>(0), static_cast<ASIOSampleType>(99)}) {
        ZeAsioChannelFormat f;
        // A marker value: a refused type must return false and also leave the caller's format as
        // it was.
        f.formatCode = 42;
        EXPECT_FALSE(zeAsioFormatForType(t, f)) << t;
        EXPECT_EQ(f.formatCode, 42);
    }
}

struct OutputCase {
    ASIOSampleType lsbType;
    float value;
    Bytes lsbBytes;
};

// Converts two equal frames and returns the bytes of the first. The second frame shows that the
// converter steps by the container width, and the 0xAA fill shows where it stops. The scratch copy
// is taken after the call because the conversion changes its source.
Bytes convertOne(ASIOSampleType type, float value, std::vector<float> *scratchAfter = nullptr)
{
    ZeAsioChannelFormat f;
    // EXPECT rather than ASSERT, since a fatal assertion can only be used in a function returning
    // void.
    EXPECT_TRUE(zeAsioFormatForType(type, f));
    std::vector<float> src{value, value};
    Bytes dst(8, 0xAA);
    zeAsioConvertOutput(f, src.data(), dst.data(), 2);
    if (scratchAfter)
        *scratchAfter = src;
    const size_t width = static_cast<size_t>(f.containerBits / 8);
    EXPECT_TRUE(std::equal(dst.begin(), dst.begin() + width, dst.begin() + width)) << "both frames alike";
    // 16-bit samples leave four guard bytes and 24-bit ones two. A 32-bit container fills all
    // eight, so nothing is checked for it here.
    for (size_t i = 2 * width; i < dst.size(); ++i)
        EXPECT_EQ(dst[i], 0xAA) << "written past the frames";
    return Bytes(dst.begin(), dst.begin() + width);
}

TEST(AsioConversionTest, OutputTableForEveryFormat)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Full scale is 2147483392 (0x7FFFFF00). The narrower types, packed 16-bit apart, match that
    // 32-bit value shifted right, which rounds down: 0.5 gives 1073741696, and >> 16 makes 16383,
    // while -1.0 gives -32768. Packed 16-bit is scaled by 32767 and rounded instead, so 0.5 is
    // 16383.5 and becomes 16384, and -1.0 becomes -32767.
    const OutputCase cases[] = {
        {ASIOSTInt32LSB, 1.0f, le32(2147483392u)},
        {ASIOSTInt32LSB, 1.5f, le32(2147483392u)},
        {ASIOSTInt32LSB, 0.5f, le32(1073741696u)},
        {ASIOSTInt32LSB, -1.5f, le32(static_cast<uint32_t>(-2147483392))},
        {ASIOSTInt32LSB, 0.1f, le32(214748336u)},
        {ASIOSTInt32LSB, nan, le32(0)},
        {ASIOSTInt16LSB, 0.5f, le16(16384)},
        {ASIOSTInt16LSB, 1.5f, le16(32767)},
        {ASIOSTInt16LSB, -1.0f, le16(static_cast<uint16_t>(-32767))},
        {ASIOSTInt16LSB, 0.0f, le16(0)},
        {ASIOSTInt16LSB, nan, le16(0)},
        {ASIOSTInt24LSB, 1.0f, Bytes{0xFF, 0xFF, 0x7F}},
        {ASIOSTInt24LSB, 0.5f, Bytes{0xFF, 0xFF, 0x3F}},
        {ASIOSTInt24LSB, -1.0f, Bytes{0x01, 0x00, 0x80}},
        {ASIOSTInt24LSB, nan, Bytes{0, 0, 0}},
        {ASIOSTInt32LSB16, 0.5f, le32(16383)},
        {ASIOSTInt32LSB16, 1.0f, le32(32767)},
        {ASIOSTInt32LSB16, -1.0f, le32(static_cast<uint32_t>(-32768))},
        {ASIOSTInt32LSB18, 1.0f, le32(131071)},
        {ASIOSTInt32LSB20, 1.0f, le32(524287)},
        {ASIOSTInt32LSB24, 1.0f, le32(8388607)},
        {ASIOSTInt32LSB24, -0.5f, le32(static_cast<uint32_t>(-4194304))},
        {ASIOSTFloat32LSB, 0.25f, leFloat(0.25f)},
        // Float outputs are limited to full scale like the integer ones.
        {ASIOSTFloat32LSB, 1.0f, leFloat(1.0f)},
        {ASIOSTFloat32LSB, -1.0f, leFloat(-1.0f)},
        {ASIOSTFloat32LSB, 1.5f, leFloat(1.0f)},
        {ASIOSTFloat32LSB, -3.0f, leFloat(-1.0f)},
        {ASIOSTFloat32LSB, 1e30f, leFloat(1.0f)},
        {ASIOSTFloat32LSB, -std::numeric_limits<float>::infinity(), leFloat(-1.0f)},
        {ASIOSTFloat32LSB, nan, leFloat(0.0f)},
    };
    for (const OutputCase &c : cases) {
        EXPECT_EQ(convertOne(c.lsbType, c.value), c.lsbBytes) << "type " << c.lsbType << " value " << c.value;
        // The whole container is reversed, padding included: 32767 in a 32-bit container is FF 7F
        // 00 00, and its partner is 00 00 7F FF.
        EXPECT_EQ(convertOne(msbOf(c.lsbType), c.value), reversed(c.lsbBytes))
            << "type " << msbOf(c.lsbType) << " value " << c.value;
    }
}

TEST(AsioConversionTest, OutputClearsTheFloatHalf)
{
    for (ASIOSampleType t : {ASIOSTInt32LSB, ASIOSTInt16MSB, ASIOSTInt24LSB, ASIOSTFloat32LSB, ASIOSTInt32LSB20}) {
        std::vector<float> scratch;
        convertOne(t, 0.75f, &scratch);
        EXPECT_EQ(scratch, (std::vector<float>{0.0f, 0.0f})) << t;
        // A second conversion without new samples plays silence.
        ZeAsioChannelFormat f;
        ASSERT_TRUE(zeAsioFormatForType(t, f));
        // Filled with a non-zero value so that the zeros expected below must have been written by
        // the conversion.
        Bytes dst(8, 0xAA);
        zeAsioConvertOutput(f, scratch.data(), dst.data(), 2);
        const size_t width = static_cast<size_t>(f.containerBits / 8);
        EXPECT_EQ(Bytes(dst.begin(), dst.begin() + 2 * width), Bytes(2 * width, 0)) << t;
    }
}

struct InputCase {
    ASIOSampleType lsbType;
    Bytes lsbBytes;
    float expected;
};

TEST(AsioConversionTest, InputTableForEveryFormat)
{
    // The largest 24-bit sample moved to the top of 32 bits, 8388607 << 8, is 2147483392, so the
    // 24-bit rows share this value with the 32-bit one.
    const float top = static_cast<float>(2147483392.0 / 2147483647.0); // ≈ 0.99999988
    // Samples with padding are scaled up by their shift first: 65536 << 14 is 2^30, which reads as
    // 0.5. Float input is passed on unlimited, so 1.75 stays 1.75, unlike on output.
    const InputCase cases[] = {
        {ASIOSTInt32LSB, le32(0x40000000u), 0.5f},
        {ASIOSTInt32LSB, le32(2147483392u), top},
        {ASIOSTInt32LSB, le32(0x80000000u), -1.0f},
        {ASIOSTInt16LSB, le16(16384), 0.5f},
        {ASIOSTInt16LSB, le16(static_cast<uint16_t>(-32768)), -1.0f},
        {ASIOSTInt24LSB, Bytes{0x00, 0x00, 0x40}, 0.5f},
        {ASIOSTInt24LSB, Bytes{0xFF, 0xFF, 0x7F}, top},
        {ASIOSTInt24LSB, Bytes{0x00, 0x00, 0xC0}, -0.5f},
        {ASIOSTInt32LSB16, le32(static_cast<uint32_t>(-16384)), -0.5f},
        {ASIOSTInt32LSB16, le32(16384), 0.5f},
        {ASIOSTInt32LSB18, le32(65536), 0.5f},
        {ASIOSTInt32LSB20, le32(static_cast<uint32_t>(-262144)), -0.5f},
        {ASIOSTInt32LSB24, le32(8388607), top},
        {ASIOSTInt32LSB24, le32(static_cast<uint32_t>(-8388608)), -1.0f},
        {ASIOSTFloat32LSB, leFloat(1.75f), 1.75f},
        {ASIOSTFloat32LSB, leFloat(-0.125f), -0.125f},
    };
    EXPECT_NEAR(top, 0.99999988f, 1e-7f);
    for (const InputCase &c : cases) {
        for (bool msb : {false, true}) {
            const ASIOSampleType type = msb ? msbOf(c.lsbType) : c.lsbType;
            ZeAsioChannelFormat f;
            ASSERT_TRUE(zeAsioFormatForType(type, f));
            const Bytes one = msb ? reversed(c.lsbBytes) : c.lsbBytes;
            Bytes src;
            for (int i = 0; i < 3; ++i)
                src.insert(src.end(), one.begin(), one.end());
            // One element more than the frames converted; the last must keep its 9.0.
            std::vector<float> dst(4, 9.0f);
            zeAsioConvertInput(f, src.data(), dst.data(), 3);
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(dst[static_cast<size_t>(i)], c.expected) << "type " << type << " frame " << i;
            EXPECT_EQ(dst[3], 9.0f) << "written past the frames, type " << type;
        }
    }
}

TEST(AsioConversionTest, RoundTripOfA24BitRamp)
{
    ZeAsioChannelFormat f;
    ASSERT_TRUE(zeAsioFormatForType(ASIOSTInt24MSB, f));
    const int n = 64;
    std::vector<float> ramp(n), src(n), back(n);
    for (int i = 0; i < n; ++i)
        ramp[static_cast<size_t>(i)] = -1.0f + 2.0f * static_cast<float>(i) / n;
    // The output conversion clears its source, so it gets a copy and the ramp stays whole for the
    // comparison.
    src = ramp;
    Bytes wire(3 * n);
    zeAsioConvertOutput(f, src.data(), wire.data(), n);
    zeAsioConvertInput(f, wire.data(), back.data(), n);
    // The tolerance is one 24-bit step, as the output rounds down: 0.5 is sent as 4194303 and
    // comes back as about 0.49999988.
    for (int i = 0; i < n; ++i)
        EXPECT_NEAR(back[static_cast<size_t>(i)], ramp[static_cast<size_t>(i)], 1.0 / 8388607.0) << i;
}

} // namespace
