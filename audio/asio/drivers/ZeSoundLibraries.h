#pragma once

// ALSA and JACK print their own errors to the terminal while PortAudio looks
// for devices: dozens of lines at every start on a machine without a sound
// card or a JACK server, whichever driver is chosen. This turns that printing
// off for good; called before every PortAudio initialisation. What matters to
// the user, a chosen output that cannot be opened, the audio system reports
// in a line of its own. Only libraries already in the process are reached, so
// neither needs to be installed to build or run the program.
void zeSilenceSoundLibraries();
