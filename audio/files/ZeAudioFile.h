#pragma once

#include <QCoreApplication>
#include <QString>

#include <cstdint>
#include <memory>

#include "audio/files/ZeFile.h"

class ZeProgressHandler;
class ZeAudioFile;

// The part of an audio file that does not depend on its format: sample
// format, length, and frame access through one float buffer per channel,
// with 64-bit frame positions. ZeWaveFile and ZeAIFFFile own the headers.
//
// The frame count is kept exactly; the length in seconds follows from it.
// Counts derived from a time in seconds are rounded to the nearest frame.
//
// Writing goes only into a regular file at the path or a new one: a link
// there is never written through, and a FIFO or device is not touched
// (openWrite, create, createAt and normalizeTo answer false, errorString
// says why).
class ZeAudioFile : public ZeMediaFile
{
    Q_DECLARE_TR_FUNCTIONS(ZeAudioFile)

public:
    enum { MaxChannels = 16, IoBufferSize = 19200 };

    ZeAudioFile(const QString &path, ZeObject *owner);
    ~ZeAudioFile() override;

    virtual ZeAudioFile *openTwin();
    virtual bool openRead();
    virtual bool openWrite();
    virtual bool create();
    virtual bool createAt(const QString &path, bool usePathAsGiven, bool addTimeStamp);
    virtual bool writeHeader() { return false; }
    virtual bool rewriteHeader() { return false; }
    virtual bool seekSeconds(double seconds);
    virtual bool seekFrame(int64_t frame);
    virtual bool readFrames(float **channels, int64_t start, int64_t count, ZeProgressHandler *handler = nullptr);
    virtual bool readSeconds(float **channels, double start, double length, ZeProgressHandler *handler = nullptr);
    virtual bool writeFrames(float **channels, int64_t start, int64_t count);
    virtual bool writeSeconds(float **channels, double start, double length);
    virtual bool isOpenForRead() const { return m_openForRead; }
    virtual bool isOpenForWrite() const { return m_openForWrite; }
    virtual bool hasValidHeader() { return false; }
    virtual int64_t frameCount() const;
    virtual double sampleRate() const { return m_sampleRate; }
    virtual int channelCount() const { return m_channels; }
    virtual bool isBigEndian() const { return m_samplesBigEndian; }
    virtual int64_t dataOffset() const { return m_dataOffset; }
    virtual int bitsPerSample() const { return m_bits; }
    virtual bool isFloat() const { return m_isFloat; }
    virtual void setChannelCount(int channels) { m_channels = channels; }
    virtual void setBitsPerSample(int bits) { m_bits = bits; }
    virtual void setLength(double seconds);
    virtual void setSampleRate(double rate);
    virtual QString fileSuffix() const = 0;
    virtual bool insertFile(ZeAudioFile *source, double sourceStart, double targetTime, double duration);
    virtual bool swapsBytes() const { return m_samplesBigEndian; }
    virtual bool normalizeTo(const QString &path, float *peakOut = nullptr);
    virtual bool seekBytes(int64_t byte) { return QFile::seek(byte); }
    virtual void parseHeader() {}

    bool isValid() override { return hasValidHeader(); }
    double duration() override { return m_length; }
    ZeMediaImage *mediaImage() override;

    // Writes the header when open with write access, then closes.
    void close() override;
    // The same, answering whether the header, the flush and the close all
    // succeeded: a file whose end could not be written is not complete.
    bool finishAndClose();

    double length() const { return m_length; }

    // How overview images are made and disposed of; ZeAudioImage
    // registers itself (ZeAudioImage::registerFactory). Without a maker,
    // files have no image.
    using ImageFactory = ZeMediaImage *(*)(ZeAudioFile *file);
    using ImageDisposer = void (*)(ZeMediaImage *image);
    static void setImageFactory(ImageFactory create, ImageDisposer dispose);

protected:
    // Exact frame count, as parsed or written; the length follows.
    void setFrameCount(int64_t frames);
    void setFloat(bool isFloat) { m_isFloat = isFloat; }
    void setSamplesBigEndian(bool big) { m_samplesBigEndian = big; }
    void setDataOffset(int64_t offset) { m_dataOffset = offset; }
    bool writeAll(const char *data, int64_t count);

    // Where the writer puts the first sample for the current format; an
    // existing file is written only when its data starts there.
    virtual int64_t canonicalHeaderSize() const = 0;
    // The most sample bytes the header can describe.
    virtual int64_t maxDataBytes() const = 0;
    // Whether the writer can store the current format as it is.
    bool formatWritable() const;

    bool m_openForRead = false;
    bool m_openForWrite = false;

private:
    int64_t frameSize() const { return int64_t(m_channels) * (m_bits / 8); }
    int64_t framesFor(double seconds) const;
    void abandonNewFile();

    double m_length = 0.0;
    double m_sampleRate = 48000.0;
    int64_t m_position = 0;
    int64_t m_ioBufferSize = IoBufferSize;
    int32_t m_channels = 2;
    int32_t m_bits = 16;
    int64_t m_dataOffset = 0;
    ZeMediaImage *m_image = nullptr;
    ImageDisposer m_imageDisposer = nullptr;
    std::unique_ptr<uint8_t[]> m_ioBuffer;
    bool m_samplesBigEndian = false;
    bool m_isFloat = false;
    int64_t m_frames = 0;
    bool m_framesExact = false;
};

// A WAV file for the suffix "wav", an AIFF file for "aif" (any case), else
// none. The file is not opened.
ZeAudioFile *createAudioFile(const QString &path, ZeObject *owner);

// A cleaned path with suffix that does not exist yet (a link, even one
// leading nowhere, counts as existing), optionally with the current time
// stamp; empty when every candidate is taken.
QString makeUniqueFileName(const QString &path, const QString &suffix, bool addTimeStamp);

// Removes the suffix and any trailing "_yyMMdd_hhmmss" stamps from a name.
QString stripTimeStamp(const QString &name);
