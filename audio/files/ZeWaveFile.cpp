/*
 * Reads and writes the header of RIFF WAVE files. Reading walks the chunks through a
 * ZeHeaderWindow, gathers the format and the place of the samples in local variables, and hands
 * them to the ZeAudioFile setters only after the checks at the end have passed. The result is kept
 * in m_valid, and m_parsed makes the walk happen once per object. Writing derives all sizes from
 * the frame count and the format, so a header has to be written again once the frame count has
 * changed.
 */
#include "audio/files/ZeWaveFile.h"

#include "audio/files/ZeHeaderWindow.h"

#include <algorithm>
#include <cstring>

namespace {

const uint16_t kTagPcm = 1;
const uint16_t kTagFloat = 3;
const uint16_t kTagExtensible = 0xFFFE;

// Sub-format GUIDs as they are stored: Data1, Data2, Data3 little-endian.
const uint8_t kGuidPcm[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                              0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
const uint8_t kGuidFloat[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

uint16_t le16(const char *b)
{
    return ZeHeaderWindow::le16(b);
}

uint32_t le32(const char *b)
{
    return ZeHeaderWindow::le32(b);
}

// Compares exactly four bytes, because a chunk id read from the file has no terminating null.
bool isId(const char id[4], const char *text)
{
    return std::memcmp(id, text, 4) == 0;
}

} // namespace

ZeWaveFile::ZeWaveFile(const QString &path, ZeObject *owner) : ZeAudioFile(path, owner)
{
    setTypeName(QStringLiteral("ZeWaveFile"));
}

ZeWaveFile::~ZeWaveFile()
{
    // The header must be finished here: the base destructor cannot reach
    // this class's writer any more.
    close();
}

bool ZeWaveFile::openRead()
{
    if (!ZeAudioFile::openRead()) {
        close();
        return false;
    }
    parseHeader();
    return m_valid;
}

bool ZeWaveFile::hasValidHeader()
{
    // While writing, the header on disk may not match the frames yet, so the format that has been
    // set is judged instead.
    if (isOpenForWrite())
        return sampleRate() > 0.0 && channelCount() != 0 && bitsPerSample() != 0;
    if (m_parsed || !QFile::exists())
        return m_valid;
    // Opened only to run the parser, then closed again; later calls answer from m_parsed without
    // touching the file.
    openRead();
    close();
    return m_valid;
}

void ZeWaveFile::parseHeader()
{
    if (m_parsed)
        return;
    m_valid = false;
    // Returns before m_parsed is set, so a file that appears later can still be parsed.
    if (!QFile::exists())
        return;
    m_parsed = true;
    setSamplesBigEndian(false);

    const int64_t fileSize = QFile::size();
    ZeHeaderWindow window(*this, fileSize);
    bool seenRiff = false, seenFmt = false, seenData = false, seenSmpl = false, seenInst = false;
    uint16_t tag = 0, channels = 0, blockAlign = 0, bits = 0;
    uint32_t rate = 0;
    bool isFloat = false;
    int64_t dataStart = 0;
    int64_t dataSize = 0;

    int64_t p = 0;
    for (;;) {
        char chunk[12];
        // The usual end of the walk: fewer than 8 bytes are left for a chunk header. Whatever was
        // gathered so far is judged after the loop.
        if (!window.get(p, chunk, 8))
            break;
        const char *id = chunk;
        int64_t size = le32(chunk + 4);
        if (!seenRiff && !isId(id, "RIFF"))
            break;
        if (isId(id, "RIFF")) {
            if (seenRiff)
                break;
            seenRiff = true;
            if (!window.get(p, chunk, 12) || !isId(chunk + 8, "WAVE"))
                break;
            // The stored RIFF size is ignored. A size of 4 covers just the WAVE id, so the step
            // below is 12 bytes and lands on the first inner chunk.
            size = 4;
        } else if (isId(id, "fmt ")) {
            // A second fmt chunk ends the walk, and the values of the first one stand. The same
            // holds for a second data chunk.
            if (seenFmt)
                break;
            // Every field read must lie inside the chunk.
            if (size < 16)
                break;
            char f[40];
            if (!window.get(p + 8, f, 16))
                break;
            tag = le16(f);
            channels = le16(f + 2);
            rate = le32(f + 4);
            blockAlign = le16(f + 12);
            bits = le16(f + 14);
            if (tag == kTagPcm) {
                isFloat = false;
            } else if (tag == kTagFloat) {
                isFloat = true;
            } else if (tag == kTagExtensible) {
                // Extension size, valid bits and channel mask come before
                // the sub-format, which alone is used.
                if (size < 40 || !window.get(p + 8, f, 40))
                    break;
                if (std::memcmp(f + 24, kGuidPcm, 16) == 0)
                    isFloat = false;
                else if (std::memcmp(f + 24, kGuidFloat, 16) == 0)
                    isFloat = true;
                else
                    break;
            } else {
                break;
            }
            seenFmt = true;
        } else if (isId(id, "data")) {
            if (seenData)
                break;
            seenData = true;
            dataStart = p + 8;
            dataSize = size;
        } else if (isId(id, "smpl")) {
            seenSmpl = true;
        } else if (isId(id, "inst")) {
            seenInst = true;
        }
        // Chunks start on even offsets, so an odd size has one pad byte after it: a 5-byte chunk
        // advances p by 8 + 5 + 1 = 14. Unknown chunks are skipped by this step too, and p grows
        // by at least 8 each time, so the loop ends.
        p += 8 + size + (size & 1);
        if (seenFmt && seenData && seenSmpl && seenInst)
            break;
    }

    if (!seenRiff || !seenFmt || !seenData)
        return;
    const bool bitsOk = bits == 8 || bits == 16 || bits == 24 || bits == 32;
    if (channels < 1 || channels > MaxChannels || !bitsOk || (isFloat && bits != 32) || rate == 0
        || blockAlign != channels * bits / 8)
        return;
    // A data size larger than the file (streamed or cut short) counts only
    // what is there.
    const int64_t present = std::max<int64_t>(0, std::min(dataSize, fileSize - dataStart));

    setChannelCount(channels);
    setBitsPerSample(bits);
    setFloat(isFloat);
    setSampleRate(double(rate));
    setDataOffset(dataStart);
    setFrameCount(present / blockAlign);
    m_valid = true;
}

int64_t ZeWaveFile::canonicalHeaderSize() const
{
    // 12 bytes of RIFF header, 8 + 16 of fmt and 8 of data header make 44; the extensible fmt body
    // of 40 bytes makes it 68. writeHeader uses the same two numbers, and they must stay equal.
    return channelCount() >= 3 ? 68 : 44;
}

int64_t ZeWaveFile::maxDataBytes() const
{
    // The RIFF size must hold the data, the header and the pad chunk.
    return int64_t(0xFFFFFFFFu) - 60 - 8 - 3;
}

bool ZeWaveFile::writeHeader()
{
    if (!QFile::isOpen() || !(QFile::openMode() & QIODevice::WriteOnly) || !formatWritable())
        return false;
    const uint32_t channels = uint32_t(channelCount());
    const uint32_t bits = uint32_t(bitsPerSample());
    const uint32_t b = channels * bits / 8;
    const uint32_t r = uint32_t(sampleRate());
    const int64_t frames = frameCount();
    // Tested as a frame count before the product is narrowed, so frames * b below fits in 32 bits.
    if (frames > maxDataBytes() / b)
        return false;
    const uint32_t d = uint32_t(frames * b);
    const bool extensible = channels >= 3;
    // For d = 6 the pad is 2 and its chunk 10 bytes: after a 44-byte header the file is 60 bytes
    // long and the RIFF size is 6 + 36 + 10 = 52, the length less its first 8 bytes.
    const uint32_t pad = d % 4 ? 4 - d % 4 : 0;
    const uint32_t padChunk = pad ? 8 + pad : 0;

    if (!seekBytes(0))
        return false;
    // The && chain stops at the first failed write. The order of the calls is the layout of the
    // file, and 32 bits are always tagged as float, never as integer PCM.
    bool ok = writeAll("RIFF", 4) && write32(uint32_t(d + (extensible ? 60 : 36) + padChunk)) && writeAll("WAVE", 4)
              && writeAll("fmt ", 4) && write32(uint32_t(extensible ? 40 : 16))
              && write16(uint16_t(extensible ? kTagExtensible : (bits == 32 ? kTagFloat : kTagPcm)))
              && write16(uint16_t(channels)) && write32(r) && write32(uint32_t(r * b)) && write16(uint16_t(b))
              && write16(uint16_t(bits));
    if (ok && extensible) {
        ok = write16(uint16_t(22)) && write16(uint16_t(bits)) && write32(uint32_t(0x3F))
             && writeAll(reinterpret_cast<const char *>(bits == 32 ? kGuidFloat : kGuidPcm), 16);
    }
    ok = ok && writeAll("data", 4) && write32(d);
    if (!ok)
        return false;
    const int64_t dataStart = extensible ? 68 : 44;
    setDataOffset(dataStart);
    // The chunk goes behind the samples, so the file position is left at its end, not at dataStart
    // as it is without a pad. Seek before writing frames.
    if (pad > 0) {
        // Keeps the whole file a multiple of 4 bytes long.
        const char zeros[4] = {0, 0, 0, 0};
        if (!seekBytes(dataStart + d) || !writeAll("Fake", 4) || !write32(pad) || !writeAll(zeros, pad))
            return false;
    }
    return true;
}

bool ZeWaveFile::rewriteHeader()
{
    if (length() == 0.0)
        return true;
    return writeHeader();
}
