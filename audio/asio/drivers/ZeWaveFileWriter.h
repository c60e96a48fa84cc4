#pragma once

#include <cstdint>
#include <string>

// Writes a WAV file (16-bit integer or 32-bit float) that stays readable at
// every moment: the header holds the sizes of the last update, so a run that
// ends early leaves a valid file of the data written up to then. Writes are
// unbuffered and only frames the system took count, so a full disk leaves a
// header that promises no more than the file holds.
class ZeWaveFileWriter
{
public:
    ZeWaveFileWriter() = default;
    ~ZeWaveFileWriter();
    ZeWaveFileWriter(const ZeWaveFileWriter &) = delete;
    ZeWaveFileWriter &operator=(const ZeWaveFileWriter &) = delete;

    // Creates a new file in folder, never replacing an existing one: the name
    // is stem + ".wav", else stem + " (2).wav" ... False with error set when
    // nothing could be created.
    bool create(const std::string &folder, const std::string &stem, int channels, int rate, bool isFloat,
                std::string &error);
    // Frames beyond maxFrames are dropped; the RIFF limit always applies.
    void setMaxFrames(int64_t maxFrames);

    // Interleaved samples of the file's kind; answers false on a write failure
    // (the frames written before it count, a partial frame does not).
    // Writes at most the frames left before the cap.
    bool write(const void *interleaved, int frames);
    // Rewrites the sizes in the header and flushes; false on a failure.
    bool updateHeader();
    // Final header, the file cut to the frames counted, then closes. Nothing
    // when not open.
    void close();

    // Why the last failed write took no more (an errno value; 0 before any
    // failure; look at it only after a write answered false). ENOSPC, EDQUOT and EFBIG mean no room: the disk, the quota
    // or the session's file-size limit is full.
    int lastError() const { return m_lastError; }
    static bool isNoRoom(int error);

    bool isOpen() const { return m_fd >= 0; }
    bool isFull() const { return m_frames >= m_maxFrames; }
    int64_t frames() const { return m_frames; }
    const std::string &path() const { return m_path; }

private:
    bool writeHeader();
    int64_t headerBytes() const;
    int64_t frameBytes() const;

    int m_fd = -1;
    std::string m_path;
    int m_channels = 0;
    int m_rate = 0;
    bool m_float = false;
    int64_t m_frames = 0;
    int64_t m_maxFrames = 0;
    int64_t m_limitFrames = 0;
    int m_lastError = 0;
};
