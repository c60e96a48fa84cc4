#pragma once

// Where this session's sound servers listen, as their client libraries
// find them from the environment: JACK (jackd2's socket in /dev/shm),
// PipeWire and PulseAudio (or pipewire-pulse). The output looks at these
// to know, cheaply, whether a server that went away is back before it
// starts the sound library again.

#include <string>
#include <vector>

// JACK's server socket of this user for the server JACK_DEFAULT_SERVER
// names ("default" when unset).
std::string zeJackServerSocket();

// The sockets of every server a client of this session would reach.
std::vector<std::string> zeSoundServerSockets();

// Whether a socket is there (the entry itself, no link followed).
bool zeSocketExists(const std::string &path);

// Whether something accepts a connection on the socket. The connect never
// waits: a server that is there but hung answers yes.
bool zeSocketAnswers(const std::string &path);
