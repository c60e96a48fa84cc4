#pragma once

#include <QString>

namespace ulmitest {

// Gives the calling thread a /dev/shm of its own: an empty tmpfs in a mount
// namespace of its own. Whatever it starts from then on (threads, child
// processes and theirs) shares it, so shared memory, the sound servers'
// sockets and libjack's store of the user (/dev/shm/jack_db-<uid>) stay out
// of the machine's, and all of it goes when the last of those processes
// ends. The machine's /dev/shm is never written.
//
// As root it unshares the mount namespace; otherwise a user namespace maps
// the user to itself first (which needs a process of one thread). Answers
// true once it is in place (at once on a later call from the same thread),
// false with the cause in *reason where neither works. It stays for the
// rest of the thread's life: a thread cannot go back to the machine's
// namespace once it has started others. Call it from the thread that
// starts the children, before it starts any.
bool usePrivateShm(QString *reason = nullptr);

// Whether the calling thread has its own /dev/shm from usePrivateShm().
bool hasPrivateShm();

// Makes libjack's store of the user (/dev/shm/jack_db-<uid>) in the calling
// thread's own /dev/shm, as the first JACK client does: jack_lsp, with no
// server to reach. Any program that initialises PortAudio is a JACK client
// (its JACK host, and ALSA's jack plug-in). One started under a file-size
// limit as the first would leave the store cut short, and every start after
// it would wait in libjack's retries; with the store whole before, it joins
// it as it would on a desktop. Only inside usePrivateShm()'s /dev/shm, never
// the machine's: false with the cause otherwise, or where jack_lsp is
// missing or fails to make it.
bool makeJackStore(QString *reason = nullptr);

} // namespace ulmitest
