/*
 * Checks the wave reader and writer at the level of single bytes. The reader gets files put
 * together chunk by chunk, both good and damaged, and must either report the right format, length
 * and data position or refuse them. The writer's headers are compared with ones assembled by hand,
 * and frame counts must survive writing and reading back. A subclass that counts reads verifies
 * that long runs of chunks are not read one header at a time.
 */
#include <gtest/gtest.h>

#include "audio/files/ZeWaveFile.h"
#include "filetest_support.h"

using filetest::Bytes;

namespace {

// Rows for refused files stop after valid: the remaining fields then keep their zeros and are not
// compared.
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
    // Position of the first sample byte in the file, just behind the data chunk's 8-byte header.
    int64_t dataOffset = 0;
};

// Two channels of two bytes make 4 bytes per frame.
QByteArray pcm16Stereo(int frames)
{
    return QByteArray(frames * 4, '\x11');
}

std::vector<ParseCase> parseCases()
{
    using namespace filetest;
    const QByteArray fmt16 = fmtPcm(1, 2, 44100, 16);
    std::vector<ParseCase> c;
    // The offset adds up from 12 bytes of RIFF header, 8 + 16 for fmt and 8 for the data header:
    // 44. The rows below vary this sum.
    c.push_back({"pcm16", riff(Bytes().chunk("fmt ", fmt16).chunk("data", pcm16Stereo(10)).data), true, 2, 16, 44100,
                 false, 10, 44});
    c.push_back({"pcm8 mono, odd data", riff(Bytes().chunk("fmt ", fmtPcm(1, 1, 8000, 8)).chunk("data", QByteArray(3, 'x')).data),
                 true, 1, 8, 8000, false, 3, 44});
    c.push_back({"pcm24", riff(Bytes().chunk("fmt ", fmtPcm(1, 2, 48000, 24)).chunk("data", QByteArray(60, 'x')).data), true,
                 2, 24, 48000, false, 10, 44});
    // The fmt chunk has 18 bytes and a fact chunk of 12 follows: 12 + 26 + 12 + 8 = 58.
    c.push_back({"float with cbSize", riff(Bytes().chunk("fmt ", Bytes().raw(fmtPcm(3, 1, 96000, 32)).u16(0).data)
                                            .chunk("fact", Bytes().u32(5).data)
                                            .chunk("data", QByteArray(20, 'x')).data),
                 true, 1, 32, 96000, true, 5, 58});
    // Three bytes of content are padded to four, so the next chunk starts on an even position: 12
    // + 12 + 24 + 8 = 56. A reader that ignored the padding would miss fmt.
    c.push_back({"odd LIST before fmt", riff(Bytes().chunk("LIST", "abc").chunk("fmt ", fmt16).chunk("data", pcm16Stereo(2)).data),
                 true, 2, 16, 44100, false, 2, 56});
    // The extensible fmt chunk has 40 bytes, which moves the samples to 12 + 48 + 8 = 68.
    c.push_back({"extensible pcm", riff(Bytes().chunk("fmt ", fmtExtensible(3, 44100, 16, 1)).chunk("data", QByteArray(60, 'x')).data),
                 true, 3, 16, 44100, false, 10, 68});
    c.push_back({"extensible float", riff(Bytes().chunk("fmt ", fmtExtensible(4, 44100, 32, 3)).chunk("data", QByteArray(32, 'x')).data),
                 true, 4, 32, 44100, true, 2, 68});
    // The stated size is cut to what the file holds: 28 bytes, 7 frames.
    c.push_back({"data size beyond the file", riff(Bytes().chunk("fmt ", fmt16).chunkSized("data", 0xFFFFFFFFu, pcm16Stereo(7)).data),
                 true, 2, 16, 44100, false, 7, 44});
    // 23 bytes are 5 whole frames, and the 3 left over are dropped.
    c.push_back({"partial last frame", riff(Bytes().chunk("fmt ", fmt16).chunk("data", QByteArray(4 * 5 + 3, 'x')).data), true,
                 2, 16, 44100, false, 5, 44});
    // The block size is still unknown when data is met, so its place must be remembered and the
    // frames counted once fmt has been read.
    c.push_back({"data before fmt", riff(Bytes().chunk("data", pcm16Stereo(4)).chunk("fmt ", fmt16).data), true, 2, 16, 44100,
                 false, 4, 20});
    // 3 frames and not 9: the first data chunk is the one that counts.
    c.push_back({"second data chunk ends the walk", riff(Bytes().chunk("fmt ", fmt16).chunk("data", pcm16Stereo(3)).chunk("data", pcm16Stereo(9)).data),
                 true, 2, 16, 44100, false, 3, 44});

    // Refused.
    c.push_back({"not RIFF", Bytes().id("RIFX").u32(100).id("WAVE").chunk("fmt ", fmt16).chunk("data", pcm16Stereo(1)).data, false});
    c.push_back({"RIFF but not WAVE", riff(Bytes().chunk("fmt ", fmt16).chunk("data", pcm16Stereo(1)).data, "AVI "), false});
    c.push_back({"first chunk not RIFF", Bytes().chunk("JUNK", "abcd").raw(riff(Bytes().chunk("fmt ", fmt16).chunk("data", pcm16Stereo(1)).data)).data, false});
    c.push_back({"no data", riff(Bytes().chunk("fmt ", fmt16).data), false});
    c.push_back({"no fmt", riff(Bytes().chunk("data", pcm16Stereo(2)).data), false});
    c.push_back({"fmt too short", riff(Bytes().chunk("fmt ", fmt16.left(14)).chunk("data", pcm16Stereo(2)).data), false});
    // All 16 bytes are there, but the chunk's own size says 12, and the size decides.
    c.push_back({"fmt size below what is read", riff(Bytes().chunkSized("fmt ", 12, fmt16).chunk("data", pcm16Stereo(2)).data), false});
    // The sub-format begins at byte 24 of the chunk, so 22 bytes end before it and the encoding
    // can't be known.
    c.push_back({"extensible of 22 bytes", riff(Bytes().chunk("fmt ", fmtExtensible(3, 44100, 16, 1).left(22)).chunk("data", QByteArray(60, 'x')).data), false});
    c.push_back({"extensible other sub-format", riff(Bytes().chunk("fmt ", fmtExtensible(3, 44100, 16, 2)).chunk("data", QByteArray(60, 'x')).data), false});
    c.push_back({"tag 2 (ADPCM)", riff(Bytes().chunk("fmt ", fmtPcm(2, 2, 44100, 16)).chunk("data", pcm16Stereo(2)).data), false});
    c.push_back({"0 channels", riff(Bytes().chunk("fmt ", fmtPcm(1, 0, 44100, 16)).chunk("data", pcm16Stereo(2)).data), false});
    // 34 bytes are one complete frame of 17 channels, so the data gives no reason of its own to
    // refuse the file.
    c.push_back({"17 channels", riff(Bytes().chunk("fmt ", fmtPcm(1, 17, 44100, 16)).chunk("data", QByteArray(34, 'x')).data), false});
    c.push_back({"12 bits", riff(Bytes().chunk("fmt ", fmtPcm(1, 2, 44100, 12, 4)).chunk("data", pcm16Stereo(2)).data), false});
    c.push_back({"float 16 bits", riff(Bytes().chunk("fmt ", fmtPcm(3, 2, 44100, 16)).chunk("data", pcm16Stereo(2)).data), false});
    c.push_back({"float 64 bits", riff(Bytes().chunk("fmt ", fmtPcm(3, 1, 44100, 64)).chunk("data", QByteArray(16, 'x')).data), false});
    c.push_back({"rate 0", riff(Bytes().chunk("fmt ", fmtPcm(1, 2, 0, 16)).chunk("data", pcm16Stereo(2)).data), false});
    c.push_back({"block align 0", riff(Bytes().chunk("fmt ", fmtPcm(1, 2, 44100, 16, 0)).chunk("data", pcm16Stereo(2)).data), false});
    // Two channels of 16 bits need a block of 4 bytes, not 6.
    c.push_back({"block align wrong", riff(Bytes().chunk("fmt ", fmtPcm(1, 2, 44100, 16, 6)).chunk("data", pcm16Stereo(2)).data), false});
    // Cut at byte 30, which leaves 10 of the 16 fmt bytes.
    c.push_back({"truncated in fmt", riff(Bytes().chunk("fmt ", fmt16).data).left(30), false});
    c.push_back({"empty", QByteArray(), false});
    // The chunk's content starts at byte 20. In 32 bits, 20 + 0xFFFFFFF0 would wrap round to 4,
    // back inside the file, so the position needs a wider type for the walk to end.
    c.push_back({"huge chunk size walks past the end", riff(Bytes().chunkSized("JUNK", 0xFFFFFFF0u, "ab").data), false});
    return c;
}

class WaveFile : public ::testing::Test
{
protected:
    filetest::Folder folder;
};

TEST_F(WaveFile, ParseTable)
{
    int index = 0;
    for (const ParseCase &c : parseCases()) {
        const QString path = folder.write(QString("case%1.wav").arg(index++), c.bytes);
        ZeWaveFile *file = new ZeWaveFile(path, nullptr);
        // Asked before the file is opened, so the header check has to work on its own and agree
        // with what openRead says next.
        EXPECT_EQ(file->hasValidHeader(), c.valid) << c.name;
        EXPECT_EQ(file->openRead(), c.valid) << c.name;
        if (c.valid) {
            EXPECT_EQ(file->channelCount(), c.channels) << c.name;
            EXPECT_EQ(file->bitsPerSample(), c.bits) << c.name;
            EXPECT_EQ(file->sampleRate(), c.rate) << c.name;
            EXPECT_EQ(file->isFloat(), c.isFloat) << c.name;
            EXPECT_EQ(file->frameCount(), c.frames) << c.name;
            EXPECT_EQ(file->dataOffset(), c.dataOffset) << c.name;
            EXPECT_DOUBLE_EQ(file->duration(), double(c.frames) / c.rate) << c.name;
            EXPECT_FALSE(file->isBigEndian());
        }
        file->release();
        // Read back after the release, so a change made while closing would be caught too, for
        // refused files as well.
        EXPECT_EQ(filetest::Folder::read(path), c.bytes) << c.name << ": reading changed the file";
    }
}

// Writes a complete file with frames of silence and returns all its bytes, not the header alone.
// The callers cut out the part they compare.
QByteArray writeHeaderOnly(filetest::Folder &folder, const QString &name, int channels, int bits, double rate, int64_t frames)
{
    ZeWaveFile *file = new ZeWaveFile(folder.path(name), nullptr);
    file->setChannelCount(channels);
    file->setBitsPerSample(bits);
    file->setSampleRate(rate);
    EXPECT_TRUE(file->create());
    filetest::Planar silence(channels, frames);
    EXPECT_TRUE(file->writeFrames(silence.p(), 0, frames));
    EXPECT_TRUE(file->finishAndClose());
    file->release();
    return filetest::Folder::read(folder.path(name));
}

TEST_F(WaveFile, HeadersByteForByte)
{
    // 2 channels, 16 bits, 44100 Hz, 1 s.
    QByteArray bytes = writeHeaderOnly(folder, "a.wav", 2, 16, 44100, 44100);
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 + 176400 = 176436. The byte rate is
    // 44100 frames of 4 bytes.
    QByteArray expected = Bytes().id("RIFF").u32(176436).id("WAVE").id("fmt ").u32(16).u16(1).u16(2).u32(44100)
                              .u32(176400).u16(4).u16(16).id("data").u32(176400).data;
    ASSERT_EQ(bytes.size(), 44 + 176400);
    EXPECT_EQ(bytes.left(44).toHex(), expected.toHex());

    // 1 channel, 8 bits, 3 frames: a "Fake" chunk keeps the length a multiple of 4.
    bytes = writeHeaderOnly(folder, "b.wav", 1, 8, 8000, 3);
    // 44 + 3 bytes and a 9-byte filler chunk make 56, so the RIFF size is 48. The samples are 0x80
    // because 8-bit wave data is unsigned and has its silence in the middle.
    expected = Bytes().id("RIFF").u32(48).id("WAVE").id("fmt ").u32(16).u16(1).u16(1).u32(8000).u32(8000).u16(1).u16(8)
                   .id("data").u32(3).raw(QByteArray(3, '\x80')).id("Fake").u32(1).u8(0).data;
    EXPECT_EQ(bytes.toHex(), expected.toHex());

    // 32 bits are float.
    bytes = writeHeaderOnly(folder, "c.wav", 1, 32, 48000, 1);
    // Bytes 20 and 21 hold the format tag, low byte first; 3 is IEEE float.
    EXPECT_EQ(bytes.mid(20, 2).toHex(), QByteArray("0300"));

    // 4 channels take the extensible form: 68 header bytes, mask 0x3F.
    bytes = writeHeaderOnly(folder, "d.wav", 4, 24, 44100, 2);
    // The 60 consists of 4 for WAVE, 48 for the fmt chunk and 8 for the data header. Two frames of
    // 4 channels with 3 bytes each make the 24 data bytes.
    expected = Bytes().id("RIFF").u32(24 + 60).id("WAVE").id("fmt ").u32(40).u16(0xFFFE).u16(4).u32(44100)
                   .u32(44100 * 12).u16(12).u16(24).u16(22).u16(24).u32(0x3F).raw(filetest::guid(1)).id("data").u32(24)
                   .data;
    ASSERT_EQ(bytes.size(), 68 + 24);
    EXPECT_EQ(bytes.left(68).toHex(), expected.toHex());
    bytes = writeHeaderOnly(folder, "e.wav", 3, 32, 44100, 1);
    // In the extensible form the encoding is in the sub-format GUID, at 12 + 8 + 24 = 44.
    EXPECT_EQ(bytes.mid(44, 16).toHex(), filetest::guid(3).toHex());
}

TEST_F(WaveFile, FrameCountsSurviveExactly)
{
    const QString path = folder.path("fifteen.wav");
    ZeWaveFile *file = new ZeWaveFile(path, nullptr);
    file->setSampleRate(44100);
    file->setChannelCount(1);
    ASSERT_TRUE(file->create());
    filetest::Planar data(1, 15, 0.25f);
    ASSERT_TRUE(file->writeFrames(data.p(), 0, 15));
    EXPECT_EQ(file->frameCount(), 15);
    file->release(); // the destructor finishes the header

    // Opened only after the writer was released, since the header gets its final sizes there.
    ZeWaveFile *back = new ZeWaveFile(path, nullptr);
    ASSERT_TRUE(back->openRead());
    EXPECT_EQ(back->frameCount(), 15);
    back->release();

    // A length in seconds rounds to the nearest frame.
    for (int frames = 1; frames < 200; ++frames) {
        ZeWaveFile probe(folder.path("probe.wav"), nullptr);
        // The rate comes first, as a length in seconds can't be turned into frames without it.
        probe.setSampleRate(44100);
        probe.setLength(frames / 44100.0);
        // Dividing by 44100 and multiplying again can land just below the whole number, where
        // cutting instead of rounding would lose a frame.
        ASSERT_EQ(probe.frameCount(), frames);
    }
}

// Counts every read the parser makes of the file.
class CountingWave : public ZeWaveFile
{
public:
    using ZeWaveFile::ZeWaveFile;
    // Counts calls, not bytes. Each override adds one and passes the call on, so parsing itself is
    // unchanged.
    int reads = 0;
    int64_t readBytes(char *data, int count) override
    {
        ++reads;
        return ZeWaveFile::readBytes(data, count);
    }
    bool read16(uint16_t &value) override
    {
        ++reads;
        return ZeWaveFile::read16(value);
    }
    bool read32(uint32_t &value) override
    {
        ++reads;
        return ZeWaveFile::read32(value);
    }
};

TEST_F(WaveFile, ManyChunksAreWalkedInFewReads)
{
    using namespace filetest;
    const QByteArray fmt16 = fmtPcm(1, 2, 44100, 16);
    QByteArray samples;
    // 40 different bytes, 10 stereo frames, so that a sample tells by its value where it was read
    // from.
    for (int i = 0; i < 40; ++i)
        samples.append(char(i));
    Bytes many;
    // Sizes 0, 1 and 2 in turn, so empty and padded chunks are both among them.
    for (int i = 0; i < 3000; ++i)
        many.chunk(i % 2 ? "LIST" : "junk", QByteArray(i % 3, 'C'));
    const int64_t manyBytes = many.data.size();
    // A tag of 4 MB whose content looks like a "data" chunk of its own.
    QByteArray tag = Bytes().id("data").u32(8).zeros(8).data;
    // An even size, so no padding byte follows and the offsets below can use the tag's size as it
    // is.
    tag.append(QByteArray(4 * 1024 * 1024 - tag.size(), '\0'));

    const struct
    {
        const char *name;
        QByteArray bytes;
        int64_t dataOffset;
    } cases[] = {
        {"3000 chunks before fmt", riff(Bytes().raw(many.data).chunk("fmt ", fmt16).chunk("data", samples).data),
         12 + manyBytes + 24 + 8},
        {"3000 chunks between fmt and data",
         riff(Bytes().chunk("fmt ", fmt16).raw(many.data).chunk("data", samples).data), 12 + 24 + manyBytes + 8},
        {"3000 chunks after data", riff(Bytes().chunk("fmt ", fmt16).chunk("data", samples).raw(many.data).data),
         12 + 24 + 8},
        {"tag before data", riff(Bytes().chunk("fmt ", fmt16).chunk("id3 ", tag).chunk("data", samples).data),
         12 + 24 + 8 + tag.size() + 8},
    };
    int index = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = folder.write(QString("many%1.wav").arg(index++), c.bytes);
        auto *file = new CountingWave(path, nullptr);
        // Reading chunk by chunk would take thousands of reads here, so the walk has to look at
        // many headers in one block.
        ASSERT_TRUE(file->openRead());
        // 30 KB of small chunks fit in a handful of blocks; a tag is jumped.
        EXPECT_LE(file->reads, 12);
        EXPECT_EQ(file->channelCount(), 2);
        // The imitation data chunk inside the tag has 8 bytes, only 2 frames, so taking it for the
        // real one would show here.
        EXPECT_EQ(file->frameCount(), 10);
        EXPECT_EQ(file->dataOffset(), c.dataOffset);

        // The sound is the real data chunk's.
        Planar out(2, 10);
        ASSERT_TRUE(file->readFrames(out.p(), 0, 10));
        EXPECT_FLOAT_EQ(out.p()[0][0], float(int16_t(0x0100)) / 32768.0f);
        // The last sample is bytes 38 and 39, 0x26 and 0x27, low byte first. Together with the
        // first sample it shows that reading starts and ends at the right place.
        EXPECT_FLOAT_EQ(out.p()[1][9], float(int16_t(0x2726)) / 32768.0f);
        file->release();
    }
}

} // namespace
