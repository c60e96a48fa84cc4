#pragma once

#include <vector>

#include "audio/asio/host/ZeAsioHost.h"

// The drivers this program brings, in table order: one entry per PortAudio
// output device (its default output first), "Silent Output", "Wave File Output".
// The wave driver is last so that trying every driver in turn reaches the
// silent one first and never writes a file unasked.
std::vector<ZeAsioDriverEntry> zeBuiltInDriverTable();
// Asks for a new PortAudio device list; the host hears when it arrived.
void zeBuiltInDriversRefresh();
// Ends what the built-in drivers keep beyond a driver (the host's end).
void zeBuiltInDriversEnd();
// Whether PortAudio's device list has arrived whole, JACK's ports with it
// where a JACK server runs (or cannot come).
bool zeBuiltInDriversComplete();
