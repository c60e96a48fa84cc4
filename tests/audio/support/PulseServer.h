#pragma once

// A PulseAudio server of the test's own: a null sink in a folder of its
// own, ALSA's default output routed to it for this process, and the sink's
// monitor recorded. It works as root and leaves no process behind: the
// server and the recorder die with the test process even when it crashes.
// Its shared memory lives in a /dev/shm of the test's own (private_shm.h);
// where none can be had, the server uses none.
//
//   PulseServer server;
//   if (!server.start())
//       GTEST_SKIP() << server.skipReason();
//   server.startRecording();  ...play...  std::vector<float> s = server.stopRecording();
//
// Create, start and stop it on the thread that runs the test (see
// TestSoundServer.h).

#include "audio/support/TestSoundServer.h"

class PulseServer : public TestSoundServer
{
public:
    // A sink of that many channels at that rate (float samples).
    explicit PulseServer(int channels = 2, int rate = 48000);
    ~PulseServer() override; // stops everything, puts the environment back

    // Starts the server and waits (bounded) until it answers; false when it
    // cannot, with the cause in skipReason(). A second start while running
    // does nothing.
    bool start() override;
    // Ends the server (bounded; killed when it will not go) and the recorder.
    void stop() override;
    // Kills the server at once (SIGKILL), as a crash ends it.
    void kill() override;
    // stop(), then start() on the same socket, as a server restart does.
    bool restart() override;
    bool running() const override { return m_server > 0; }

    QString sinkName() const { return QStringLiteral("ulmitest_sink"); }
    QString address() const; // "unix:<socket>", what PULSE_SERVER holds
    QString serverLog() const override; // of every start, for failure messages

    using Stream = ulmitest::PulseStream;
    std::vector<Stream> streams() const { return ulmitest::pulseStreams(); }
    // pactl with these arguments (bounded); ok tells whether it ran and succeeded.
    QString pactl(const QStringList &args, bool *ok = nullptr) const { return ulmitest::pactl(args, ok); }

protected:
    std::vector<pid_t> serverProcesses() const override { return {m_server}; }

private:
    bool answers() const;

    pid_t m_server = -1;
    bool m_privateShm = false;
};
