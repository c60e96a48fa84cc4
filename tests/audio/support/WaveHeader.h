#pragma once

#include <QString>

#include <cstdint>

namespace ulmitest {

// What a WAV file's header says, read by hand beside libsndfile's reading,
// to hold against the bytes the file has. Each figure is -1 when the file
// does not have it.
struct WaveHeader
{
    int64_t fileBytes = -1;  // the file's length
    int64_t riffBytes = -1;  // the RIFF chunk's size field
    int64_t factFrames = -1; // the fact chunk's frame count (float files)
    int64_t dataAt = -1;     // where the data chunk's samples begin
    int64_t dataBytes = -1;  // the data chunk's size field
};

// Walks the chunks of a RIFF WAVE file up to its data chunk.
WaveHeader readWaveHeader(const QString &path);

} // namespace ulmitest
