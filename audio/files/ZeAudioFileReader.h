#pragma once

#include <cmath>
#include <cstdint>
#include <memory>

class ZeAudioFile;
class ZeMediaFile;
class ZeProgressHandler;

// A stretch of an audio file placed on a timeline, with fades and an offset
// into the file. Times are in seconds.
class IZeAudioRegion
{
public:
    enum { AudioKind = 1 };
    virtual ~IZeAudioRegion() = default;
    virtual int kind() const = 0;
    virtual ZeMediaFile *media() const = 0;
    virtual double startTime() const = 0;
    virtual double endTime() const = 0;
    virtual double length() const = 0;
    virtual double fileOffset() const = 0;
    virtual double fadeInLength() const = 0;
    virtual double fadeOutLength() const = 0;
};

// Delivers the frames of an audio file at any sample rate. Equal rates read
// straight through; other rates stream the file in chunks and interpolate
// linearly. Output frame k stands for source position round(ratio * start)
// + ratio * (k - start) of the stream's first call, so consecutive calls of
// any size give exactly the samples of one large call. readLooped plays the
// file as an endless repetition of itself instead.
class ZeAudioFileReader
{
public:
    enum { ChunkFrames = 2048, MaxChannels = 64 };

    ZeAudioFileReader();
    virtual ~ZeAudioFileReader();

    ZeAudioFileReader(const ZeAudioFileReader &) = delete;
    ZeAudioFileReader &operator=(const ZeAudioFileReader &) = delete;

    virtual void reset();
    // Fills channels[i] with count output frames of the file's channel i,
    // resampled to rate, beginning at output frame start. False when the file could not be read
    // or more than three outputs lay beyond its end (those are zero).
    virtual bool readFrames(ZeAudioFile *file, double rate, float **channels, int64_t start, int64_t count,
                            ZeProgressHandler *progress = nullptr);
    // Like readFrames, for a file played in a loop: the frame after the last
    // is frame 0, for the interpolation too, and the position in the file
    // runs on across every wrap without rounding. Answers in next the output
    // frame (below the file's length at rate) where the stream goes on: a
    // call with that start continues it, in either mode, any other start
    // restarts it like readFrames. False when the file could not be read
    // (the rest is zero).
    bool readLooped(ZeAudioFile *file, double rate, float **channels, int64_t start, int64_t count, int64_t &next);
    // Renders the part of a region inside [windowStart, windowEnd) (frames
    // at rate) into out from outOffset on; answers the frames rendered.
    virtual int64_t renderRegion(IZeAudioRegion *region, int64_t windowStart, int64_t windowEnd, float **out,
                                 int outChannels, int outOffset, double rate, bool mix, float gain);

    // Makes room for files of up to this many channels, so that streaming
    // them never allocates. Call it outside the audio thread.
    void prepare(int channels);
    int sourceBufferCount() const { return m_sourceBufferCount; }
    double ratio() const { return m_ratio; }
    int64_t nextSourceFrame() const { return int64_t(std::floor(m_sourceBase)); }

private:
    void allocateBuffers();
    void freeBuffers();
    bool fillChunk(int64_t first, ZeProgressHandler *progress);
    // Copies the file's last frame into m_lastFrame, from the chunk when it
    // holds it; false when it could not be read.
    bool keepLastFrame();
    // Sets up the conversion of file to rate for a call at start; false when
    // either rate is unusable.
    bool beginStream(ZeAudioFile *file, double rate, int64_t start);

    double m_ratio = 1.0;
    int64_t m_scratchFrames = 0;
    int64_t m_expectedStart = -1;
    // Output frame m_streamOrigin lies at source position m_sourceBase: a
    // whole frame where a stream starts, any position where a loop wrapped.
    double m_sourceBase = -1.0;
    int64_t m_streamOrigin = 0;
    // The chunk in the source buffers: frames [m_chunkStart, + m_chunkFrames).
    int64_t m_chunkStart = 0;
    int64_t m_chunkFrames = 0;
    ZeAudioFile *m_file = nullptr;
    // A looped stream's copy of the file's last frame, per channel.
    float m_lastFrame[MaxChannels] = {};
    bool m_lastFrameKept = false;
    std::unique_ptr<float[]> m_sourceBuffers[MaxChannels];
    std::unique_ptr<float[]> m_scratchBuffers[MaxChannels];
    int m_sourceBufferCount = 2;
    int m_scratchBufferCount = 0;
};
