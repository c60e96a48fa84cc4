/*
 * Feeds hand-built AIFF and AIFC files to ZeAIFFFile and compares what the parser reports, then
 * lets the class write files and compares their headers byte for byte. parseCases() builds the
 * byte arrays, and ParseTable writes each one to the fixture's folder, opens it and checks it
 * against its row. A second parser test counts reads through a subclass, so that stepping over big
 * or numerous foreign chunks stays cheap. The writing tests go through writeFile(), which lets go
 * of the file before its bytes are read back.
 */
#include <gtest/gtest.h>

#include "audio/files/ZeAIFFFile.h"
#include "filetest_support.h"

using filetest::Bytes;

namespace {

// One row of the parse table. The fields after valid are compared only when valid is true, so a
// row for a refused file stops there and leaves the rest at their defaults.
struct ParseCase
{
    const char *name;
    QByteArray bytes;
    bool valid;
    int channels = 0;
    int bits = 0;
    double rate = 0;
    bool isFloat = false;
    int64_t frames = 0;
    // Counted from the start of the file to the first sample byte, so past the SSND header and its
    // offset and block size words.
    int64_t dataOffset = 0;
};

std::vector<ParseCase> parseCases()
{
    using namespace filetest;
    // Two channels of 16 bits make 4 bytes a frame, so 10 frames need exactly the 40 bytes of
    // data16.
    const QByteArray comm16 = comm(2, 10, 16, 44100);
    const QByteArray data16 = QByteArray(40, 'x');
    std::vector<ParseCase> c;
    // The usual offset of 54 is 12 bytes of FORM header, 26 of COMM (8 + 18) and 16 of SSND header
    // with its two words.
    c.push_back({"aiff 16", form("AIFF", Bytes(true).chunk("COMM", comm16).chunk("SSND", ssnd(data16)).data), true, 2, 16,
                 44100, false, 10, 54});
    c.push_back({"aiff 8 mono 48 kHz", form("AIFF", Bytes(true).chunk("COMM", comm(1, 5, 8, 48000)).chunk("SSND", ssnd(QByteArray(5, 'x'))).data),
                 true, 1, 8, 48000, false, 5, 54});
    c.push_back({"aiff 24 with SSND offset", form("AIFF", Bytes(true).chunk("COMM", comm(2, 2, 24, 96000)).chunk("SSND", ssnd(QByteArray(12, 'x'), 4)).data),
                 true, 2, 24, 96000, false, 2, 58});
    // With SSND first the samples start at 12 + 16 = 28, and their format is known only once the
    // parser has gone past them.
    c.push_back({"SSND before COMM", form("AIFF", Bytes(true).chunk("SSND", ssnd(data16)).chunk("COMM", comm16).data), true, 2,
                 16, 44100, false, 10, 28});
    // The 3 bytes of ANNO get a pad byte, so that chunk takes 8 + 4 = 12 bytes and MARK takes 8 +
    // 2 = 10.
    c.push_back({"known chunks skipped", form("AIFF", Bytes(true).chunk("ANNO", "odd").chunk("MARK", "ab").chunk("COMM", comm16).chunk("SSND", ssnd(data16)).data),
                 true, 2, 16, 44100, false, 10, 54 + 12 + 10});
    c.push_back({"aifc fl32 after FVER", form("AIFC", Bytes(true).chunk("FVER", Bytes(true).u32(0xA2805140).data)
                                                     .chunk("COMM", comm(1, 3, 32, 44100, "fl32"))
                                                     .chunk("SSND", ssnd(QByteArray(12, 'x'))).data),
                 true, 1, 32, 44100, true, 3, 12 + 12 + 32 + 16});
    c.push_back({"aifc FL32", form("AIFC", Bytes(true).chunk("COMM", comm(2, 1, 32, 22050, "FL32")).chunk("SSND", ssnd(QByteArray(8, 'x'))).data),
                 true, 2, 32, 22050, true, 1, 12 + 32 + 16});
    // COMM claims 1000 frames but 40 bytes hold only 10. The smaller number must win, or the frame
    // count would promise samples that are not there.
    c.push_back({"frames clamped to the data", form("AIFF", Bytes(true).chunk("COMM", comm(2, 1000, 16, 44100)).chunk("SSND", ssnd(data16)).data),
                 true, 2, 16, 44100, false, 10, 54});
    c.push_back({"SSND size beyond the file", form("AIFF", Bytes(true).chunk("COMM", comm(2, 1000, 16, 44100)).chunkSized("SSND", 0xFFFFFF00u, ssnd(data16)).data),
                 true, 2, 16, 44100, false, 10, 54});

    c.push_back({"aifc NONE", form("AIFC", Bytes(true).chunk("COMM", comm(2, 10, 16, 44100, "NONE")).chunk("SSND", ssnd(data16)).data), false});
    c.push_back({"aifc sowt", form("AIFC", Bytes(true).chunk("COMM", comm(2, 10, 16, 44100, "sowt")).chunk("SSND", ssnd(data16)).data), false});
    c.push_back({"COMM of 16 bytes", form("AIFF", Bytes(true).chunk("COMM", comm16.left(16)).chunk("SSND", ssnd(data16)).data), false});
    c.push_back({"aifc COMM without type", form("AIFC", Bytes(true).chunk("COMM", comm16).chunk("SSND", ssnd(data16)).data), false});
    c.push_back({"not FORM", Bytes(true).id("RIFF").u32(100).id("AIFF").chunk("COMM", comm16).data, false});
    c.push_back({"form 8SVX", form("8SVX", Bytes(true).chunk("COMM", comm16).chunk("SSND", ssnd(data16)).data), false});
    c.push_back({"no SSND", form("AIFF", Bytes(true).chunk("COMM", comm16).data), false});
    c.push_back({"no COMM", form("AIFF", Bytes(true).chunk("SSND", ssnd(data16)).data), false});
    c.push_back({"0 channels", form("AIFF", Bytes(true).chunk("COMM", comm(0, 10, 16, 44100)).chunk("SSND", ssnd(data16)).data), false});
    // The 34 bytes are one whole frame of 17 samples, so the channel count is the only reason left
    // to refuse this row.
    c.push_back({"17 channels", form("AIFF", Bytes(true).chunk("COMM", comm(17, 1, 16, 44100)).chunk("SSND", ssnd(QByteArray(34, 'x'))).data), false});
    c.push_back({"12 bits", form("AIFF", Bytes(true).chunk("COMM", comm(2, 10, 12, 44100)).chunk("SSND", ssnd(data16)).data), false});
    QByteArray badExponent = comm16;
    // Byte 8 is the high byte of the rate's exponent, after 2 bytes of channels, 4 of frames and 2
    // of bits. 0x400E becomes 0x7F0E.
    badExponent[8] = char(0x7F);
    c.push_back({"exponent out of range", form("AIFF", Bytes(true).chunk("COMM", badExponent).chunk("SSND", ssnd(data16)).data), false});
    QByteArray zeroRate = comm16;
    zeroRate.replace(8, 10, QByteArray(10, '\0'));
    c.push_back({"rate 0", form("AIFF", Bytes(true).chunk("COMM", zeroRate).chunk("SSND", ssnd(data16)).data), false});
    c.push_back({"SSND offset outside the chunk", form("AIFF", Bytes(true).chunk("COMM", comm16).chunk("SSND", Bytes(true).u32(1000).u32(0).raw(data16).data).data), false});
    c.push_back({"SSND of 4 bytes", form("AIFF", Bytes(true).chunk("COMM", comm16).chunk("SSND", Bytes(true).u32(0).data).data), false});
    // The cut at 25 falls 5 bytes into the COMM body, after 12 bytes of FORM header and 8 of chunk
    // header.
    c.push_back({"truncated in COMM", form("AIFF", Bytes(true).chunk("COMM", comm16).chunk("SSND", ssnd(data16)).data).left(25), false});
    c.push_back({"empty", QByteArray(), false});
    // Chunks are stepped over by their size and pad byte, whatever they hold.
    c.push_back({"odd unknown chunks with pad bytes",
                 form("AIFF", Bytes(true).chunk("FVER", "abc").chunk("ID3 ", "COMMSSND!").chunk("COMM", comm16)
                                  .chunk("SSND", ssnd(data16)).data),
                 true, 2, 16, 44100, false, 10, 12 + 12 + 18 + 26 + 16});
    // The claimed size swallows the real SSND behind it. The parser must not search the chunk's
    // body for an id, so it finds no samples and refuses the file.
    c.push_back({"unknown chunk running past the end",
                 form("AIFF", Bytes(true).chunk("COMM", comm16).chunkSized("JUNK", 0x7FFFFFF0u, Bytes(true).id("SSND").data)
                                  .chunk("SSND", ssnd(data16)).data),
                 false});
    return c;
}

// A tag chunk of 4 MB whose bytes look like chunks at even offsets: an
// "SSND" with samples of its own and a "COMM" too short to be valid.
QByteArray bigTag()
{
    using namespace filetest;
    // Ten bytes of tag head and two zero bytes put "SSND" at offset 12 and "COMM" at 60, where a
    // scan in even steps would hit both.
    QByteArray tag = Bytes(true).raw("ID3").u8(4).u8(0).u8(0).u32(0).u16(0).id("SSND").u32(40).u32(0).u32(0)
                         .zeros(32).id("COMM").u32(16).zeros(16).data;
    // The total is even, so the chunk gets no pad byte and its length is simply 8 + tag.size().
    tag.append(QByteArray(4 * 1024 * 1024 - tag.size(), '\0'));
    return tag;
}

// Counts every read the parser makes of the file.
class CountingAiff : public ZeAIFFFile
{
public:
    using ZeAIFFFile::ZeAIFFFile;
    // Counts calls, not bytes: fetching a large block weighs as much here as fetching a single
    // word.
    int reads = 0;
    int64_t readBytes(char *data, int count) override
    {
        ++reads;
        return ZeAIFFFile::readBytes(data, count);
    }
    bool read16(uint16_t &value) override
    {
        ++reads;
        return ZeAIFFFile::read16(value);
    }
    bool read32(uint32_t &value) override
    {
        ++reads;
        return ZeAIFFFile::read32(value);
    }
};

class AiffFile : public ::testing::Test
{
protected:
    filetest::Folder folder;
};

TEST_F(AiffFile, ParseTable)
{
    int index = 0;
    for (const ParseCase &c : parseCases()) {
        const QString path = folder.write(QString("case%1.aif").arg(index++), c.bytes);
        ZeAIFFFile *file = new ZeAIFFFile(path, nullptr);
        EXPECT_EQ(file->openRead(), c.valid) << c.name;
        EXPECT_EQ(file->hasValidHeader(), c.valid) << c.name;
        if (c.valid) {
            EXPECT_EQ(file->channelCount(), c.channels) << c.name;
            EXPECT_EQ(file->bitsPerSample(), c.bits) << c.name;
            EXPECT_EQ(file->sampleRate(), c.rate) << c.name;
            EXPECT_EQ(file->isFloat(), c.isFloat) << c.name;
            EXPECT_EQ(file->frameCount(), c.frames) << c.name;
            EXPECT_EQ(file->dataOffset(), c.dataOffset) << c.name;
            EXPECT_TRUE(file->isBigEndian());
        }
        // The file is let go before its bytes are compared, so a change made as late as the close
        // would show too.
        file->release();
        EXPECT_EQ(filetest::Folder::read(path), c.bytes) << c.name << ": reading changed the file";
    }
}

TEST_F(AiffFile, ForeignChunksAreSteppedOverInFewReads)
{
    using namespace filetest;
    const QByteArray comm16 = comm(2, 10, 16, 44100);
    QByteArray samples;
    // Each byte holds its own index, so a sample's value tells which bytes it was read from.
    for (int i = 0; i < 40; ++i)
        samples.append(char(i));
    const QByteArray tag = bigTag();
    const int64_t tagChunk = 8 + tag.size();

    Bytes many(true);
    // Bodies of 1, 2 and 3 bytes take 10, 10 and 12 bytes with header and padding, together 32000
    // bytes for 3000 chunks.
    for (int i = 0; i < 3000; ++i)
        many.chunk(i % 2 ? "APPL" : "XTRA", QByteArray(1 + i % 3, 'C'));
    const int64_t manyBytes = many.data.size();

    const struct
    {
        const char *name;
        QByteArray bytes;
        int64_t dataOffset;
    } cases[] = {
        {"tag before COMM", form("AIFF", Bytes(true).chunk("ID3 ", tag).chunk("COMM", comm16).chunk("SSND", ssnd(samples)).data),
         12 + tagChunk + 26 + 16},
        {"tag between COMM and SSND",
         form("AIFF", Bytes(true).chunk("COMM", comm16).chunk("ID3 ", tag).chunk("SSND", ssnd(samples)).data),
         12 + 26 + tagChunk + 16},
        {"3000 small chunks", form("AIFF", Bytes(true).raw(many.data).chunk("COMM", comm16).chunk("SSND", ssnd(samples)).data),
         12 + manyBytes + 26 + 16},
    };
    int index = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = folder.write(QString("foreign%1.aif").arg(index++), c.bytes);
        auto *file = new CountingAiff(path, nullptr);
        EXPECT_TRUE(file->openRead());
        // 30 KB of small chunks fit in a handful of blocks; a tag is jumped.
        EXPECT_LE(file->reads, 12);
        if (!file->hasValidHeader()) {
            file->release();
            continue;
        }
        EXPECT_EQ(file->channelCount(), 2);
        EXPECT_EQ(file->bitsPerSample(), 16);
        EXPECT_EQ(file->frameCount(), 10);
        EXPECT_EQ(file->dataOffset(), c.dataOffset);

        // The sound is the real sample chunk's, not the bytes in the tag.
        filetest::Planar out(2, 10);
        ASSERT_TRUE(file->readFrames(out.p(), 0, 10));
        // Samples are big-endian: the first is bytes 0 and 1, and channel 1 of frame 9 is bytes 9
        // * 4 + 2 = 38 and 39, hence 0x2627.
        EXPECT_FLOAT_EQ(out.p()[0][0], float(int16_t(0x0001)) / 32768.0f);
        EXPECT_FLOAT_EQ(out.p()[1][9], float(int16_t(0x2627)) / 32768.0f);
        file->release();
    }
}

TEST_F(AiffFile, RateWords)
{
    // 44100 Hz is 0x400E / 0xAC440000, 48000 Hz 0x400E / 0xBB800000.
    EXPECT_EQ(filetest::extendedRate(44100).toHex(), QByteArray("400eac44000000000000"));
    EXPECT_EQ(filetest::extendedRate(48000).toHex(), QByteArray("400ebb80000000000000"));
}

// Writes silence and returns the whole file. The format is set before create(), and the checks are
// EXPECT because a fatal ASSERT needs a function returning void.
QByteArray writeFile(filetest::Folder &folder, const QString &name, int channels, int bits, double rate, int64_t frames)
{
    ZeAIFFFile *file = new ZeAIFFFile(folder.path(name), nullptr);
    file->setChannelCount(channels);
    file->setBitsPerSample(bits);
    file->setSampleRate(rate);
    EXPECT_TRUE(file->create());
    filetest::Planar silence(channels, frames);
    EXPECT_TRUE(file->writeFrames(silence.p(), 0, frames));
    file->release();
    return filetest::Folder::read(folder.path(name));
}

TEST_F(AiffFile, HeadersByteForByte)
{
    QByteArray bytes = writeFile(folder, "a.aif", 2, 16, 44100, 44100);
    // The samples take 44100 * 4 = 176400 bytes. SSND adds its two words, and the FORM size is the
    // whole file, 176454 bytes, less the first 8.
    QByteArray expected = Bytes(true).id("FORM").u32(176446).id("AIFF").id("COMM").u32(18).u16(2).u32(44100).u16(16)
                              .u16(0x400E).u32(0xAC440000).u32(0).id("SSND").u32(176408).u32(0).u32(0).data;
    ASSERT_EQ(bytes.size(), 54 + 176400);
    EXPECT_EQ(bytes.left(54).toHex(), expected.toHex());

    bytes = writeFile(folder, "b.aif", 1, 32, 48000, 3);
    // 32 bits are written as float, which takes the AIFC form. Its COMM holds 18 + 4 + 1 + 21 = 44
    // bytes, so the samples start at 12 + 52 + 16 = 80.
    expected = Bytes(true).id("FORM").u32(12 + 72).id("AIFC").id("COMM").u32(44).u16(1).u32(3).u16(32).u16(0x400E)
                   .u32(0xBB800000).u32(0).id("fl32").u8(21).raw("32-bit Floating Point").id("SSND").u32(12 + 8).u32(0)
                   .u32(0).data;
    ASSERT_EQ(bytes.size(), 80 + 12);
    EXPECT_EQ(bytes.left(80).toHex(), expected.toHex());

    // What we write we read back the same.
    ZeAIFFFile *back = new ZeAIFFFile(folder.path("b.aif"), nullptr);
    ASSERT_TRUE(back->openRead());
    EXPECT_EQ(back->frameCount(), 3);
    EXPECT_EQ(back->sampleRate(), 48000);
    EXPECT_TRUE(back->isFloat());
    EXPECT_EQ(back->dataOffset(), 80);
    back->release();
}

} // namespace
