#pragma once

#include "audio/files/ZeAudioFile.h"

// RIFF WAVE file: little-endian header and samples; PCM, IEEE float and the
// extensible form with the PCM and float sub-formats.
class ZeWaveFile : public ZeAudioFile
{
public:
    ZeWaveFile(const QString &path, ZeObject *owner);
    ~ZeWaveFile() override;

    bool openRead() override;
    bool hasValidHeader() override;
    bool writeHeader() override;
    bool rewriteHeader() override;
    void parseHeader() override;
    QString fileSuffix() const override { return QStringLiteral(".wav"); }

protected:
    int64_t canonicalHeaderSize() const override;
    int64_t maxDataBytes() const override;

private:
    bool m_parsed = false;
    bool m_valid = false;
};
