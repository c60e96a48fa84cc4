#pragma once

// Measuring what a test's sound server recorded: interleaved float frames.

#include <cstddef>
#include <vector>

#include "audio/support/TestSoundServer.h"

namespace ulmitest {

// The median RMS of one channel over windows of `window` frames from frame
// `first` for `count` frames. Windows of whole periods of the signal make
// each window's RMS the signal's; a short dropout on a busy machine moves
// only the windows it falls in.
double medianRms(const std::vector<float> &frames, int channels, size_t first, size_t count, int channel,
                 size_t window);

// Where the last unbroken stretch of sound on the first channel begins:
// windows of that many frames, each louder (RMS) than the threshold. The
// frame count when the last window is quiet.
size_t steadyFrom(const std::vector<float> &frames, int channels, size_t window, double threshold);

// Waits until the recording holds that many frames; false when the time is up.
bool recordAtLeast(const TestSoundServer &server, size_t frames, int timeoutMs);

// Waits, running the event loop, until the recording ends in `frames` of
// steady sound on the first channel (louder than threshold); answers the
// recording and in *from where that sound begins. A stream that opens may
// start, pause and start again, so only the last stretch counts.
std::vector<float> recordSteadySound(const TestSoundServer &server, size_t frames, double threshold, int timeoutMs,
                                     size_t *from);

// The level of a measured RMS against a sine's of that amplitude, in dB.
double sineLevelDb(double rms, double amplitude);

} // namespace ulmitest
