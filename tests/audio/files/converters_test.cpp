/*
 * Checks the sample converter tables and the byte-level file classes against literal bytes. The
 * table tests pick a converter by format row and byte-order column, run it on one sample and
 * compare exactly; a round trip then drives every entry over interleaved channels with a frame
 * offset, and a last pass asks for zero frames. The file tests write or plant small files in the
 * fixture's folder and compare contents, return values and byte order.
 */
#include <gtest/gtest.h>

#include <QByteArray>

#include <cmath>
#include <cstring>
#include <vector>

#include "audio/files/ZeFile.h"
#include "audio/files/ZeSampleConverters.h"
#include "filetest_support.h"

namespace {

struct ReadCase
{
    // Row picks the sample format; column 0 is little-endian and column 1 big-endian. For 8-bit
    // samples the column picks unsigned (0) or signed (1) instead, so the byte 80 reads as 0 or as
    // -1.
    int row;
    int column;
    const char *hex;
    float expected;
};

// One stored sample of a single channel, decoded.
TEST(SampleConverters, ReadTable)
{
    const ReadCase cases[] = {
        {ZeSamplePcm16, 0, "0080", -1.0f},
        {ZeSamplePcm16, 0, "ff7f", 0.999969482421875f},
        {ZeSamplePcm16, 1, "8000", -1.0f},
        {ZeSamplePcm24, 1, "800000", -1.0f},
        {ZeSamplePcm24, 0, "ffff7f", 8388607.0f / 8388608.0f},
        {ZeSamplePcm24, 0, "000080", -1.0f},
        {ZeSamplePcm8, 0, "80", 0.0f},
        {ZeSamplePcm8, 0, "00", -1.0f},
        {ZeSamplePcm8, 1, "80", -1.0f},
        {ZeSamplePcm8, 1, "7f", 127.0f / 128.0f},
        {ZeSamplePcm32, 0, "00000040", 0.5f},
        {ZeSamplePcm32, 1, "40000000", 0.5f},
        {ZeSampleFloat32, 0, "0000c03f", 1.5f},
        {ZeSampleFloat32, 1, "bf000000", -0.5f},
        // Non-finite floats never reach the engine.
        {ZeSampleFloat32, 0, "0000c07f", 0.0f},
        {ZeSampleFloat32, 1, "7f800000", 0.0f},
    };
    for (const ReadCase &c : cases) {
        QByteArray bytes = QByteArray::fromHex(c.hex);
        // Lies outside every expected result, so a converter that stores nothing fails even where
        // 0 is expected.
        float out = 99.0f;
        float *ch[1] = {&out};
        sampleReadConverters[c.row][c.column](ch, reinterpret_cast<uint8_t *>(bytes.data()), 1, 1, 0);
        // Exact comparison works because integer samples are divided by a power of two: ff7f is
        // 32767, and 32767 / 32768 has an exact float value.
        EXPECT_EQ(out, c.expected) << "row " << c.row << " column " << c.column << " bytes " << c.hex;
    }
}

struct WriteCase
{
    int row;
    int column;
    float value;
    const char *hex;
};

// Writing scales by the largest positive value and cuts off the fraction: 0.99999 * 32767 is about
// 32766.67 and is stored as 32766, fe7f. So -1.0 becomes -32767 (0180), not -32768. Unsigned 8-bit
// adds 128 afterwards: 0.5 gives 63, then 191, bf.
TEST(SampleConverters, WriteTable)
{
    const WriteCase cases[] = {
        {ZeSamplePcm16, 0, 1.0f, "ff7f"},
        {ZeSamplePcm16, 1, 1.0f, "7fff"},
        {ZeSamplePcm16, 0, -1.0f, "0180"},
        {ZeSamplePcm16, 0, 0.99999f, "fe7f"},
        {ZeSamplePcm8, 0, 0.5f, "bf"},
        {ZeSamplePcm8, 1, 0.5f, "3f"},
        {ZeSamplePcm8, 0, -1.0f, "01"},
        {ZeSamplePcm24, 0, 1.0f, "ffff7f"},
        {ZeSamplePcm24, 1, 1.0f, "7fffff"},
        {ZeSamplePcm24, 1, -1.0f, "800001"},
        {ZeSamplePcm32, 0, 1.0f, "ffffff7f"},
        {ZeSamplePcm32, 1, -1.0f, "80000001"},
        {ZeSampleFloat32, 0, -0.5f, "000000bf"},
        {ZeSampleFloat32, 1, -0.5f, "bf000000"},
    };
    for (const WriteCase &c : cases) {
        // Four bytes hold the widest format; the filler shows how far a narrower write reached.
        QByteArray bytes(4, char(0x55));
        const float v = c.value;
        const float *ch[1] = {&v};
        sampleWriteConverters[c.row][c.column](reinterpret_cast<uint8_t *>(bytes.data()), ch, 1, 1, 0);
        const QByteArray expected = QByteArray::fromHex(c.hex);
        EXPECT_EQ(bytes.left(expected.size()).toHex(), expected.toHex()) << "row " << c.row << " column " << c.column;
        EXPECT_EQ(bytes.mid(expected.size()), QByteArray(4 - expected.size(), char(0x55))) << "wrote past its sample";
    }
}

// Interleaving, offsets and the unrolled loops, for every entry: a write
// then a read gives the values back within one step of the format.
TEST(SampleConverters, RoundTripInterleavedWithOffset)
{
    // Both arrays are indexed by row, so they must keep the order of the converter tables' rows.
    const int widths[5] = {1, 2, 3, 4, 4};
    const float steps[5] = {1.0f / 127, 1.0f / 32767, 1.0f / 8388607, 1e-9f, 0.0f};
    const int c = 3;
    // Eleven frames give two passes of four and three left over.
    const int n = 11; // not a multiple of the four-frame loops
    const int o = 5;
    for (int row = 0; row < 5; ++row) {
        for (int column = 0; column < 2; ++column) {
            // The fill value 7 cannot come from the input, which stays within 0.9 of zero, so
            // frames before the offset reveal a stray write.
            filetest::Planar in(c, n + o), out(c, n + o, 7.0f);
            for (int i = 0; i < c; ++i)
                for (int j = 0; j < n + o; ++j)
                    in.data[i][j] = std::sin(0.37f * float(j) + float(i)) * 0.9f;
            // The offset counts frames in the planar buffers only; the chunk starts at its first
            // byte. For 16-bit that is 11 * 3 * 2 = 66 bytes, and byte 66 must keep its filler.
            std::vector<uint8_t> chunk(size_t(n * c * widths[row]) + 8, 0xEE);
            sampleWriteConverters[row][column](chunk.data(), in.p(), n, c, o);
            EXPECT_EQ(chunk[size_t(n * c * widths[row])], 0xEE) << "row " << row;
            sampleReadConverters[row][column](out.p(), chunk.data(), n, c, o);
            for (int i = 0; i < c; ++i) {
                for (int j = 0; j < o; ++j)
                    ASSERT_EQ(out.data[i][j], 7.0f) << "touched before the offset";
                // Two steps are allowed because writing cuts off up to one step and scales by
                // 32767 where reading divides by 32768, which adds up to nearly another.
                for (int j = o; j < n + o; ++j)
                    ASSERT_NEAR(out.data[i][j], in.data[i][j], steps[row] * 2.0f + 1e-7f)
                        << "row " << row << " column " << column << " channel " << i << " frame " << j;
            }
        }
    }
}

TEST(SampleConverters, ZeroFramesChangeNothing)
{
    for (int row = 0; row < 5; ++row)
        for (int column = 0; column < 2; ++column) {
            uint8_t chunk[8] = {1, 2, 3, 4, 5, 6, 7, 8};
            float v = 3.0f;
            float *ch[1] = {&v};
            sampleReadConverters[row][column](ch, chunk, 0, 1, 0);
            sampleWriteConverters[row][column](chunk, ch, 0, 1, 0);
            EXPECT_EQ(v, 3.0f);
            EXPECT_EQ(chunk[0], 1);
            EXPECT_EQ(chunk[1], 2);
        }
}

class ByteFile : public ::testing::Test
{
protected:
    filetest::Folder folder;
};

TEST_F(ByteFile, TypedWritesFollowTheByteOrderRawBytesNever)
{
    const QString path = folder.path("order.bin");
    ZeFile *file = new ZeFile(path, nullptr);
    ASSERT_TRUE(file->open(QIODevice::ReadWrite));
    const int32_t one = 1;
    EXPECT_TRUE(file->write32(one));
    file->setBigEndianFile(true);
    EXPECT_TRUE(file->write32(one));
    EXPECT_TRUE(file->write16(uint16_t(0x0102)));
    EXPECT_TRUE(file->writeFloat(1.0f));
    EXPECT_EQ(file->writeBytes("\x01\x02", 2), 2);
    EXPECT_EQ(one, 1) << "a write must not change the caller's value";
    file->close();
    EXPECT_EQ(filetest::Folder::read(path).toHex(), QByteArray("01000000" "00000001" "0102" "3f800000" "0102"));

    // The big-endian setting outlasts close and reopen, so the first word, stored as 01000000,
    // reads back as 0x01000000.
    ASSERT_TRUE(file->open(QIODevice::ReadOnly));
    uint32_t a = 0;
    EXPECT_TRUE(file->read32(a));
    EXPECT_EQ(a, 0x01000000u) << "big-endian read of a little-endian word";
    file->setBigEndianFile(false);
    char raw[4];
    EXPECT_EQ(file->readBytes(raw, 4), 4);
    EXPECT_EQ(QByteArray(raw, 4).toHex(), QByteArray("00000001"));
    file->close();
    file->release();
}

TEST_F(ByteFile, ShortReadFailsAndLeavesTheBytesUnswapped)
{
    const QString path = folder.write("short.bin", QByteArray::fromHex("aabbccddeeff"));
    ZeFile *file = new ZeFile(path, nullptr);
    file->setBigEndianFile(true);
    ASSERT_TRUE(file->open(QIODevice::ReadOnly));
    // Leaves only ee and ff for a four-byte read.
    ASSERT_TRUE(file->seek(4));
    uint32_t v = 0;
    EXPECT_FALSE(file->read32(v));
    // The two bytes land in the low half of the zeroed value on a little-endian machine; a swap
    // despite the failure would give 0xeeff0000.
    EXPECT_EQ(v, 0xffeeu);
    int16_t s = 0;
    // The failed read consumed the remaining bytes, so nothing is left for this one.
    EXPECT_FALSE(file->read16(s));
    file->release();
}

TEST_F(ByteFile, MediaFileRenamesOnlyWhenTheNameDiffers)
{
    const QString a = folder.write("a.bin", "A");
    const QString b = folder.write("b.bin", "B");
    ZeMediaFile *file = new ZeMediaFile(a, ZeMediaFile::AudioMedia, nullptr);
    EXPECT_EQ(file->mediaType(), 1);
    EXPECT_FALSE(file->isValid());
    EXPECT_EQ(file->duration(), 0.0);
    EXPECT_EQ(file->requestMediaImage(), nullptr);
    file->setFileNameIfChanged(a);
    EXPECT_EQ(file->fileName(), a);
    file->setFileNameIfChanged(b);
    ASSERT_TRUE(file->open(QIODevice::ReadOnly));
    // The contents prove that the new name reached the file underneath, not only fileName().
    EXPECT_EQ(file->readAll(), QByteArray("B"));
    EXPECT_EQ(file->fileSize(), 1);
    file->release();
}

} // namespace
