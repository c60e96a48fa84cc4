#pragma once

#include <QFile>
#include <QString>

#include <cstdint>

#include "core/ZeObject.h"

class ZeMediaImage;

// A QFile that is also a reference-counted framework object and reads and
// writes 16- and 32-bit words in the file's own byte order. The host is
// little-endian, so bigEndian false means the file is little-endian.
// Every typed operation moves its bytes with one read or write call.
class ZeFile : public QFile, public ZeObject
{
public:
    ZeFile(const QString &path, ZeObject *owner);
    ~ZeFile() override;

    // Opens the file for reading with mode (ReadOnly, perhaps Unbuffered),
    // but only when a regular file is there: a FIFO, a device or a folder,
    // or a link to one, is refused without waiting on it, false with
    // errorString saying why.
    bool openRegularForRead(QIODevice::OpenMode mode);

    bool isBigEndianFile() const { return m_bigEndian; }
    void setBigEndianFile(bool big) { m_bigEndian = big; }

    // Raw bytes, never swapped. Answer the count moved (-1 on error).
    virtual int64_t readBytes(char *data, int count);
    virtual int64_t writeBytes(const char *data, int count);

    // True only when the full width was moved; a short read leaves the
    // bytes it got unswapped in the low end of the value.
    virtual bool read32(int32_t &value);
    virtual bool read32(uint32_t &value);
    virtual bool read32(float &value);
    virtual bool read16(int16_t &value);
    virtual bool read16(uint16_t &value);

    virtual bool write32(const int32_t &value);
    virtual bool write32(const uint32_t &value);
    virtual bool writeFloat(const float &value);
    virtual bool write16(const int16_t &value);
    virtual bool write16(const uint16_t &value);

private:
    bool readSwapped(void *value, int width);
    bool writeSwapped(const void *value, int width);

    bool m_bigEndian = false;
};

// A file of some kind of media. Subclasses say whether it is usable, how
// long it lasts and, when they can, give it an overview image.
class ZeMediaFile : public ZeFile
{
public:
    enum { AudioMedia = 1 };

    ZeMediaFile(const QString &path, int mediaType, ZeObject *owner);

    virtual bool isValid() { return false; }
    virtual int mediaType() const { return m_mediaType; }
    virtual void setMediaType(int type) { m_mediaType = type; }
    virtual double duration() { return 0.0; }
    virtual int64_t fileSize() const { return QFile::size(); }
    virtual ZeMediaImage *mediaImage() { return nullptr; }
    virtual ZeMediaImage *requestMediaImage() { return mediaImage(); }

    // Renaming an open QFile fails, so only closed files take the new name.
    void setFileNameIfChanged(const QString &name);

private:
    int32_t m_mediaType;
};
