/*
 * Reads and writes the headers of big-endian FORM files, AIFF for integer samples and AIFC for
 * 32-bit float, while the base class moves the samples. Parsing walks the chunks and hands format,
 * data start and frame count to the base; writing builds a fixed-size header back from those
 * values. The verdict of parsing stays in m_valid, which the base consults through hasValidHeader
 * before it extends a file. The header is written at creation and again on closing a writable
 * file, when the final frame count is known.
 */
#include "audio/files/ZeAIFFFile.h"

#include "audio/files/ZeHeaderWindow.h"

#include <algorithm>
#include <cstring>

namespace {

// Compares exactly four bytes, since chunk ids in a file carry no terminating zero.
bool isId(const char id[4], const char *text)
{
    return std::memcmp(id, text, 4) == 0;
}

uint16_t be16(const char *b)
{
    return ZeHeaderWindow::be16(b);
}

uint32_t be32(const char *b)
{
    return ZeHeaderWindow::be32(b);
}

const char kFloatName[] = "32-bit Floating Point";

} // namespace

ZeAIFFFile::ZeAIFFFile(const QString &path, ZeObject *owner) : ZeAudioFile(path, owner)
{
    setTypeName(QStringLiteral("ZeAIFFFile"));
    setBigEndianFile(true);
    setSamplesBigEndian(true);
}

ZeAIFFFile::~ZeAIFFFile()
{
    // The header must be finished here: the base destructor cannot reach
    // this class's writer any more.
    close();
}

bool ZeAIFFFile::openRead()
{
    if (!ZeAudioFile::openRead()) {
        close();
        return false;
    }
    // The base has normally parsed already while opening, so m_parsed makes this a no-op; the
    // result reports the header's validity, not just a successful open.
    parseHeader();
    return m_valid;
}

void ZeAIFFFile::parseHeader()
{
    if (m_parsed)
        return;
    m_parsed = true;
    m_valid = false;
    const int64_t fileSize = QFile::size();
    ZeHeaderWindow window(*this, fileSize);
    char head[12];
    if (!window.get(0, head, 12))
        return;
    if (!isId(head, "FORM") || !(isId(head + 8, "AIFF") || isId(head + 8, "AIFC")))
        return;
    const bool aifc = isId(head + 8, "AIFC");

    int64_t p = 12;
    bool seenComm = false, seenSsnd = false;
    uint16_t channels = 0, bits = 0;
    uint32_t frames = 0;
    double rate = 0.0;
    bool isFloat = false;
    int64_t dataStart = 0, ssndEnd = 0;

    // Every chunk is stepped over by its declared size and pad byte, so bytes
    // inside a chunk that is not ours (a tag that mentions "COMM", say) are
    // never taken for a chunk. The walk ends at the end of the file.
    while (!(seenComm && seenSsnd)) {
        char chunk[8];
        if (!window.get(p, chunk, 8))
            break;
        const int64_t size = be32(chunk + 4);
        if (isId(chunk, "COMM")) {
            // Every field read must lie inside the chunk.
            const int need = aifc ? 22 : 18;
            char c[22];
            if (size < need || !window.get(p + 8, c, need))
                return;
            channels = be16(c);
            frames = be32(c + 2);
            bits = be16(c + 6);
            const uint16_t exponent = be16(c + 8);
            // The bounds keep the shift below within 0 to 31. For 44100 Hz the exponent is 0x400E
            // and the mantissa 0xAC440000; shifted right by 16 that gives 44100.
            const uint32_t mantissaHigh = be32(c + 10);
            // Only exponents that give a whole rate of at most 32 bits.
            if (exponent < 0x3FFF || exponent > 0x401E)
                return;
            rate = double(mantissaHigh >> (0x401E - exponent));
            if (aifc) {
                if (!isId(c + 18, "fl32") && !isId(c + 18, "FL32"))
                    return;
                isFloat = true;
                bits = 32;
            }
            seenComm = true;
        } else if (isId(chunk, "SSND")) {
            char c[8];
            if (size < 8 || !window.get(p + 8, c, 8))
                return;
            const uint32_t offset = be32(c);
            if (int64_t(offset) > size - 8)
                return;
            // Samples start after the 8-byte chunk header, the 8 bytes of offset and block size,
            // and the offset itself.
            dataStart = p + 16 + offset;
            ssndEnd = p + 8 + size;
            seenSsnd = true;
        }
        p += 8 + size + (size & 1);
    }

    if (!seenComm || !seenSsnd)
        return;
    const bool bitsOk = bits == 8 || bits == 16 || bits == 24 || bits == 32;
    if (channels < 1 || channels > MaxChannels || !bitsOk || !(rate > 0.0))
        return;
    const int64_t frameBytes = int64_t(channels) * (bits / 8);
    // A file cut short has fewer bytes than its chunk declares, so the frame count is limited to
    // whole frames really there: 2000 bytes of 16-bit stereo give 500, whatever COMM says.
    const int64_t present = std::max<int64_t>(0, std::min(ssndEnd, fileSize) - dataStart);

    setChannelCount(channels);
    setBitsPerSample(bits);
    setFloat(isFloat);
    setSampleRate(rate);
    setDataOffset(dataStart);
    setFrameCount(std::min<int64_t>(frames, present / frameBytes));
    m_valid = true;
}

// Must match what writeHeader emits, because openWrite extends a file only if its data starts
// exactly here.
int64_t ZeAIFFFile::canonicalHeaderSize() const
{
    return bitsPerSample() == 32 ? 80 : 54;
}

// The FORM size field has 32 bits and counts up to 72 header bytes besides the samples.
int64_t ZeAIFFFile::maxDataBytes() const
{
    return int64_t(0xFFFFFFFFu) - 72;
}

bool ZeAIFFFile::writeHeader()
{
    if (!QFile::isOpen() || !(QFile::openMode() & QIODevice::WriteOnly) || !formatWritable())
        return false;
    const uint32_t channels = uint32_t(channelCount());
    const uint32_t bits = uint32_t(bitsPerSample());
    const uint32_t b = channels * bits / 8;
    const int64_t frames = frameCount();
    // Checked before narrowing, so that n, d and d + 72 all fit 32 bits; formatWritable has
    // already ruled out a zero b.
    if (frames > 0xFFFFFFFFll || frames > maxDataBytes() / b)
        return false;
    const uint32_t n = uint32_t(frames);
    const uint32_t d = n * b;
    const bool aifc = bits == 32;

    // The rate as an 80-bit extended number with a whole mantissa.
    const uint32_t r = uint32_t(sampleRate());
    uint16_t exponent = 0;
    uint32_t mantissaHigh = 0;
    if (r != 0) {
        int k = 0;
        // Shifts the top set bit to bit 31, the reverse of parseHeader: 44100 needs k = 16, giving
        // exponent 0x400E.
        while (!((r << k) & 0x80000000u))
            ++k;
        mantissaHigh = r << k;
        exponent = uint16_t(0x401E - k);
    }

    if (!seekBytes(0))
        return false;
    bool ok = writeAll("FORM", 4) && write32(uint32_t(aifc ? d + 72 : d + 46)) && writeAll(aifc ? "AIFC" : "AIFF", 4)
              && writeAll("COMM", 4) && write32(uint32_t(aifc ? 44 : 18)) && write16(uint16_t(channels)) && write32(n)
              && write16(uint16_t(aifc ? 32 : bits)) && write16(exponent) && write32(mantissaHigh)
              && write32(uint32_t(0));
    if (ok && aifc) {
        const char count = char(sizeof(kFloatName) - 1);
        ok = writeAll("fl32", 4) && writeAll(&count, 1) && writeAll(kFloatName, sizeof(kFloatName) - 1);
    }
    ok = ok && writeAll("SSND", 4) && write32(uint32_t(d + 8)) && write32(uint32_t(0)) && write32(uint32_t(0));
    if (!ok)
        return false;
    // Seeks to frames count from this offset, so it must follow a change of sample format.
    setDataOffset(aifc ? 80 : 54);
    return true;
}

bool ZeAIFFFile::rewriteHeader()
{
    if (length() == 0.0)
        return true;
    return writeHeader();
}
