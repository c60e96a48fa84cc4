/*
 * Moves raw bytes and 16- and 32-bit words between memory and a QFile. The typed overloads hand a
 * value's address and width to two private helpers, which reverse the bytes when the file is
 * marked big-endian, so that flag must be set before the first typed read or write. A refused open
 * turns the outcome of openRegularFile into the error text.
 */
#include "audio/files/ZeFile.h"

#include <algorithm>
#include <cstring>

#include "core/ZeUtilities.h"

ZeFile::ZeFile(const QString &path, ZeObject *owner) : QFile(path), ZeObject(QStringLiteral("ZeFile"), owner)
{
}

ZeFile::~ZeFile() = default;

bool ZeFile::openRegularForRead(QIODevice::OpenMode mode)
{
    int error = 0;
    const ZeFileOpen outcome = openRegularFile(*this, mode, &error);
    if (outcome == ZeFileOpen::Opened)
        return true;
    setErrorString(readRefusal(outcome, error));
    return false;
}

int64_t ZeFile::readBytes(char *data, int count)
{
    return QIODevice::read(data, count);
}

int64_t ZeFile::writeBytes(const char *data, int count)
{
    return QIODevice::write(data, count);
}

bool ZeFile::readSwapped(void *value, int width)
{
    char *bytes = static_cast<char *>(value);
    if (QIODevice::read(bytes, width) != width)
        return false;
    // A big-endian file stores 0x1234 as 12 34; reversed to 34 12, the little-endian host reads
    // 0x1234.
    if (m_bigEndian)
        std::reverse(bytes, bytes + width);
    return true;
}

bool ZeFile::writeSwapped(const void *value, int width)
{
    // The copy keeps the caller's const value unreversed. Its size limits width to 4, which the 2-
    // and 4-byte overloads respect.
    char bytes[4];
    std::memcpy(bytes, value, width);
    if (m_bigEndian)
        std::reverse(bytes, bytes + width);
    return QIODevice::write(bytes, width) == width;
}

bool ZeFile::read32(int32_t &value) { return readSwapped(&value, 4); }
bool ZeFile::read32(uint32_t &value) { return readSwapped(&value, 4); }
bool ZeFile::read32(float &value) { return readSwapped(&value, 4); }
bool ZeFile::read16(int16_t &value) { return readSwapped(&value, 2); }
bool ZeFile::read16(uint16_t &value) { return readSwapped(&value, 2); }

bool ZeFile::write32(const int32_t &value) { return writeSwapped(&value, 4); }
bool ZeFile::write32(const uint32_t &value) { return writeSwapped(&value, 4); }
bool ZeFile::writeFloat(const float &value) { return writeSwapped(&value, 4); }
bool ZeFile::write16(const int16_t &value) { return writeSwapped(&value, 2); }
bool ZeFile::write16(const uint16_t &value) { return writeSwapped(&value, 2); }

ZeMediaFile::ZeMediaFile(const QString &path, int mediaType, ZeObject *owner)
    : ZeFile(path, owner), m_mediaType(mediaType)
{
}

void ZeMediaFile::setFileNameIfChanged(const QString &name)
{
    if (name != fileName())
        ZeFile::setFileName(name);
}
