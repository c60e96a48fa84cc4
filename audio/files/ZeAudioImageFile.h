#pragma once

#include <QMutex>
#include <QString>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "audio/files/ZeFile.h"
#include "core/ZeThreadEndFence.h"

class ZeAudioFile;
class ZeMediaImage;

// Header of a ".peak" waveform overview: 64 bytes, every word big-endian
// in the file except the magic. Held in host order in memory.
struct ZePeakHeader
{
    char magic[4];
    int32_t version;
    int32_t headerSize;
    int32_t channels;
    uint32_t frames; // low 32 bits of the audio file's frame count
    int32_t framesPerPeak;
    int32_t reserved;
    int32_t zero[9];
};
static_assert(sizeof(ZePeakHeader) == 64, "the peak header is 64 bytes");

enum { ZePeakHeaderSize = 64, ZePeakFrames = 256, ZePeakVersion = 100 };

// The header a new overview of this many channels and frames gets, in host order.
ZePeakHeader defaultPeakHeader(int32_t channels, uint32_t frames);
// Reverses the bytes of every word but the magic, in place.
void swapPeakHeader(ZePeakHeader &header);
// Checks a header as it lies in the file (big-endian).
bool checkPeakHeader(const ZePeakHeader &fileOrder, bool allowEmpty);
// Least file length for a header in host order: the header and
// channels x frames x 2 / 256 body bytes, computed in 64 bits.
int64_t peakFileLength(const ZePeakHeader &header);
// Reads exactly 64 header bytes of a ".peak" file, checks them and
// converts them to host order; false for a short or foreign file.
bool readPeakHeader(const QString &path, ZePeakHeader &hostOrder);

// Builds a ".peak" file on its own thread from a second object of the audio
// file. The file grows under a temporary name and replaces the target only
// when complete, so a stopped or failed build leaves no half file and keeps
// whatever overview was there.
class ZeAudioImageFileThread : public QThread
{
    Q_OBJECT

public:
    // Takes the source, opened for reading.
    ZeAudioImageFileThread(const QString &peakPath, ZeAudioFile *source);
    // Stops the build and waits for the thread, however long that takes.
    ~ZeAudioImageFileThread() override;

    void stop();
    bool isBuildRunning() const { return m_running.load(); }
    // True once a complete file was put in place.
    bool succeeded() const { return m_succeeded.load(); }

protected:
    void run() override;

private:
    bool build();
    void pause(int ms);

    QString m_peakPath;
    ZeAudioFile *m_source;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_succeeded{false};
    std::mutex m_pauseMutex;
    std::condition_variable m_pauseWake;
    ZeThreadEndFence m_threadEnd;
};

// The ".peak" overview beside an audio file: validates it against the audio
// file, builds it when missing and reads pixel peaks from it. A link, FIFO
// or folder at the overview's path is left as it is: no overview is built
// there (startBuilding answers false, errorString says why).
class ZeAudioImageFile : public ZeFile
{
public:
    // Builds the overview when there is no valid one. The image, when given,
    // is told through its imageChanged signal when a build ends.
    explicit ZeAudioImageFile(ZeAudioFile *audioFile, ZeMediaImage *image = nullptr);
    ~ZeAudioImageFile() override;

    virtual ZeAudioFile *audioFile() { return m_audioFile; }
    virtual bool isValid();
    virtual bool isBuilding();
    // Two bytes per pixel go to out[c] for channel c: the peak above zero,
    // then the peak below.
    virtual bool peaks(double startSeconds, double pixelsPerSecond, int pixels, uint8_t **out);
    virtual bool updateFileName();
    virtual bool startBuilding();
    virtual bool peaksFromAudio(double startSeconds, double pixelsPerSecond, int pixels, uint8_t **out);

    const ZePeakHeader &header() const { return m_header; }

private:
    bool peaksFromFile(double startSeconds, double framesPerPixel, int pixels, uint8_t **out);

    QMutex m_mutex;
    ZeAudioFile *m_audioFile;
    ZeMediaImage *m_image;
    ZePeakHeader m_header;
    ZeAudioImageFileThread *m_builder = nullptr;
    bool m_headerValid = false;
};
