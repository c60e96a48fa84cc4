#pragma once

// Measuring what a test's sound server recorded: interleaved float frames.

#include <cstddef>
#include <vector>

#include "audio/support/TestSoundServer.h"

namespace ulmitest {

// Where the windows of `window` frames begin whose RMS on the first channel
// is above the threshold: the stretches with sound, without the silence
// before it starts and the gaps a busy machine may leave in it.
std::vector<size_t> soundingWindows(const std::vector<float> &frames, int channels, size_t window, double threshold);

// The median RMS of one channel over those windows. Windows of whole
// periods of the signal make each window's RMS the signal's, and the few
// that a gap cuts in part move the median nowhere.
double medianRms(const std::vector<float> &frames, int channels, const std::vector<size_t> &windows, size_t window,
                 int channel);

// Waits until the recording holds that many frames; false when the time is up.
bool recordAtLeast(const TestSoundServer &server, size_t frames, int timeoutMs);

// Waits, running the event loop, until the recording holds `frames` frames
// of sound in windows of `window` frames (see soundingWindows); answers the
// recording.
std::vector<float> recordSound(const TestSoundServer &server, size_t frames, size_t window, double threshold,
                               int timeoutMs);

// The level of a measured RMS against a sine's of that amplitude, in dB.
double sineLevelDb(double rms, double amplitude);

} // namespace ulmitest
