#pragma once

#include <QObject>
#include <QString>

#include <cstdint>

#include "spectral/ZeSpectrum.h"
#include "spectral/ZeSpectrumSampleFile.h"

// An analysed sound: channels x frames of partials, one frame per period
// of its base frequency. Made from a wave file (importAudio) or read from a
// sample file (load); shared through the sample pool by use count. Every
// operation runs on the GUI thread; the audio thread only reads frames.
class ZeSpectrumSample : public QObject
{
    Q_OBJECT
public:
    static constexpr int MaxChannels = ZeSpectrumFrames::MaxChannels;
    static constexpr int MaxPartials = ZeSpectrumSampleHeader::MaxPartials;
    static constexpr int MinImportPartials = 2;
    // Import refuses what would need more partial memory than this.
    static constexpr int64_t MaxImportBytes = int64_t(1) << 30;

    ZeSpectrumSample();
    ~ZeSpectrumSample() override;

    ZeSpectrumSample(const ZeSpectrumSample &) = delete;
    ZeSpectrumSample &operator=(const ZeSpectrumSample &) = delete;

    QString name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }

    // Null for a channel or index outside the sample.
    ZeSpectrum *frame(int channel, int index) const { return m_frames.frame(channel, index); }
    // The count of frame (0, 0); 0 without channels or frames.
    int partialCount() const;
    int channelCount() const { return m_frames.channelCount; }
    int frameCount() const { return m_frames.frameCount; }
    double duration() const { return m_frames.duration; }
    double frameTime() const { return m_header.frameTime(); }
    double baseFrequency() const { return m_header.baseFrequency(); }
    double peak() const { return m_header.peak(); }
    const ZeSpectrumSampleHeader &header() const { return m_header; }

    // Empty frames of the given shape (for samples built in memory); the
    // counts must be ones a file could hold.
    bool create(int channels, int frames, int partials, double frameTime, double baseFrequency);
    void clear();

    void addRef() { ++m_useCount; }
    // Deletes the sample when the last use goes.
    void release();
    int useCount() const { return m_useCount; }

    // Reads a sample file (a regular file only). maxBytes, when not
    // negative, refuses a larger file before anything of it is read.
    bool load(const QString &path, qint64 maxBytes = -1);
    bool importAudio(const QString &path, double baseFrequency, int partialCount);
    bool normalize();
    // An empty path asks for one. A failed or cancelled save leaves any
    // file already at the path as it was. Nothing is written through a
    // link at the path, nor into a FIFO, device or folder there.
    bool save(const QString &path);
    // Why the last save could not write its file; empty when it succeeded,
    // was cancelled or had nothing to save.
    QString saveError() const { return m_saveError; }
    // Analyses the wave file again; the new frames replace the old ones
    // only on success, with audio processing suspended.
    bool reanalyse(double baseFrequency, int partialCount);

    // Frames per channel and frame size an import of a file at this rate
    // would use; for checks and tests.
    static int importFrameSize(double sampleRate, double baseFrequency);
    // The size of the file save() writes after importAudio of the wave
    // file at path with these figures: the most a cache of that file can
    // hold. -1 when the import would refuse the file.
    static qint64 importedFileSize(const QString &path, double baseFrequency, int partialCount);

signals:
    // Emitted at the start of destruction, while the frames still exist.
    void aboutToBeDeleted(ZeSpectrumSample *sample);
    // The frame arrays were replaced (a re-analysis); holders that sized
    // anything by them size again.
    void framesReplaced(ZeSpectrumSample *sample);

private:
    QString m_name;
    QString m_saveError;
    ZeSpectrumFrames m_frames;
    ZeSpectrumSampleHeader m_header;
    int32_t m_useCount = 1;
};
