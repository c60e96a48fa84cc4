#pragma once

#include "audio/files/ZeAudioFile.h"

// AIFF file with integer samples, or AIFC with 32-bit float samples
// ("fl32"); everything big-endian.
class ZeAIFFFile : public ZeAudioFile
{
public:
    ZeAIFFFile(const QString &path, ZeObject *owner);
    ~ZeAIFFFile() override;

    bool openRead() override;
    bool hasValidHeader() override { return m_valid; }
    bool writeHeader() override;
    bool rewriteHeader() override;
    void parseHeader() override;
    QString fileSuffix() const override { return QStringLiteral(".aif"); }

protected:
    int64_t canonicalHeaderSize() const override;
    int64_t maxDataBytes() const override;

private:
    bool m_parsed = false;
    bool m_valid = false;
};
