/*
 * Composes audio file fixtures in memory and holds the float buffers tests pass to the readers.
 * Bytes is a chained appender whose byte order is fixed at construction; the format functions
 * start a temporary one, nest their results through raw, and return its data. RIFF pieces use the
 * little-endian default, while the FORM, COMM and SSND pieces ask for big-endian. Folder then puts
 * such bytes on disk, and Planar supplies channel storage with a pointer table.
 */
#pragma once

// Small builders for audio file fixtures: byte strings in either order,
// chunks, and files in a fresh temporary folder.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <string>
#include <vector>

namespace filetest {

struct Bytes
{
    QByteArray data;
    bool big = false;

    explicit Bytes(bool bigEndian = false) : big(bigEndian) {}
    // Takes exactly four bytes and ignores the byte order, so the argument must have at least four
    // readable characters.
    Bytes &id(const char *four)
    {
        data.append(four, 4);
        return *this;
    }
    Bytes &u8(uint8_t v)
    {
        data.append(char(v));
        return *this;
    }
    Bytes &u16(uint16_t v)
    {
        // 0x1234 is stored as 12 34 when big, else as 34 12; u32 builds on this by also ordering
        // its halves.
        if (big)
            u8(uint8_t(v >> 8)).u8(uint8_t(v));
        else
            u8(uint8_t(v)).u8(uint8_t(v >> 8));
        return *this;
    }
    Bytes &u32(uint32_t v)
    {
        if (big)
            u16(uint16_t(v >> 16)).u16(uint16_t(v));
        else
            u16(uint16_t(v)).u16(uint16_t(v >> 16));
        return *this;
    }
    Bytes &raw(const QByteArray &b)
    {
        data.append(b);
        return *this;
    }
    Bytes &zeros(int n)
    {
        data.append(QByteArray(n, '\0'));
        return *this;
    }
    // A chunk with its size field, padded to an even length.
    Bytes &chunk(const char *four, const QByteArray &content, bool pad = true)
    {
        // The size is taken before padding: three content bytes give a size field of 3 but occupy
        // four.
        id(four).u32(uint32_t(content.size()));
        data.append(content);
        if (pad && (content.size() & 1))
            data.append('\0');
        return *this;
    }
    // A chunk whose size field says something else than its content.
    Bytes &chunkSized(const char *four, uint32_t size, const QByteArray &content)
    {
        id(four).u32(size);
        data.append(content);
        return *this;
    }
};

inline QByteArray fmtPcm(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, int blockAlign = -1)
{
    // A negative blockAlign derives the value, so 2 channels of 16 bits give 4; zero or more is
    // written as given, which allows inconsistent headers.
    const uint16_t b = blockAlign >= 0 ? uint16_t(blockAlign) : uint16_t(channels * bits / 8);
    return Bytes().u16(tag).u16(channels).u32(rate).u32(rate * b).u16(b).u16(bits).data;
}

inline QByteArray guid(uint32_t data1)
{
    return Bytes().u32(data1).u16(0).u16(0x10).raw(QByteArray::fromHex("800000aa00389b71")).data;
}

inline QByteArray fmtExtensible(uint16_t channels, uint32_t rate, uint16_t bits, uint32_t subFormat)
{
    // 22 counts the bytes that follow it: 2 for bits, 4 for the mask and 16 for the GUID.
    return Bytes().raw(fmtPcm(0xFFFE, channels, rate, bits)).u16(22).u16(bits).u32(0x3F).raw(guid(subFormat)).data;
}

// RIFF WAVE around the given chunks.
inline QByteArray riff(const QByteArray &chunks, const char *form = "WAVE")
{
    return Bytes().id("RIFF").u32(uint32_t(chunks.size() + 4)).id(form).raw(chunks).data;
}

// 80-bit extended rate words for whole rates.
inline QByteArray extendedRate(uint32_t rate)
{
    int k = 0;
    // Shifts the leading one up to bit 31, so rate must not be zero. For 48000, k is 16, the
    // exponent word 0x400E and the mantissa 0xBB800000.
    while (!((rate << k) & 0x80000000u))
        ++k;
    return Bytes(true).u16(uint16_t(0x401E - k)).u32(rate << k).u32(0).data;
}

inline QByteArray comm(uint16_t channels, uint32_t frames, uint16_t bits, uint32_t rate, const char *compression = nullptr)
{
    Bytes b(true);
    b.u16(channels).u32(frames).u16(bits).raw(extendedRate(rate));
    if (compression)
        b.id(compression).u8(0).u8(0);
    return b.data;
}

inline QByteArray ssnd(const QByteArray &samples, uint32_t offset = 0)
{
    // The filler is as long as the offset field says, so the samples begin where a reader applying
    // it looks.
    return Bytes(true).u32(offset).u32(0).zeros(int(offset)).raw(samples).data;
}

inline QByteArray form(const char *type, const QByteArray &chunks)
{
    return Bytes(true).id("FORM").u32(uint32_t(chunks.size() + 4)).id(type).raw(chunks).data;
}

// A temporary folder per test with small file helpers.
class Folder
{
public:
    Folder() : m_dir(QDir::tempPath() + "/ulmifiles-XXXXXX") {}
    QString path(const QString &name) const { return m_dir.path() + "/" + name; }
    QString write(const QString &name, const QByteArray &bytes) const
    {
        QFile f(path(name));
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        f.close();
        return path(name);
    }
    static QByteArray read(const QString &file)
    {
        QFile f(file);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }

private:
    QTemporaryDir m_dir;
};

// Planar channel storage with the pointer table the files take.
struct Planar
{
    Planar(int channels, int64_t frames, float fill = 0.0f)
        : data(size_t(channels), std::vector<float>(size_t(frames), fill))
    {
        // The table points into the vectors' own buffers: resizing a channel can leave its entry
        // dangling, and a copied Planar still points at the original's samples.
        for (auto &c : data)
            ptrs.push_back(c.data());
    }
    float **p() { return ptrs.data(); }
    std::vector<std::vector<float>> data;
    std::vector<float *> ptrs;
};

} // namespace filetest
