#pragma once

// How PortAudio's devices become entries of the driver list, and how many
// channels a stream on each carries. Both the program and its output helper
// use these, so that a name chosen in the program finds its device there.

#include <string>
#include <vector>

struct ZePortAudioDevice {
    std::string hostApi;
    std::string name;
};

// The entry names of the devices, in their order: "<host API> - <device>",
// made a valid driver name; equal names get " #2", " #3", ... so that each
// stays reachable, and none takes the default output's entry name.
std::vector<std::string> zePortAudioEntryNames(const std::vector<ZePortAudioDevice> &devices);

// The channels a stream on a device carries, from the count PortAudio
// reports for it: all (up to 8) where that is what the device has, at most
// two where the device is a plug-in or a sound server that reports as many
// as it would accept.
int zePortAudioStreamChannels(const std::string &hostApi, const std::string &name, int reported);

// Whether an entry plays through JACK, by its name: JACK's own devices and
// ALSA's jack plug-in. Only those may wait on the JACK library.
bool zePortAudioUsesJack(const std::string &entryName);
