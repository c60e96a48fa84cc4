#pragma once

// A JACK server of the test's own: jackd (jackd2) with the dummy back end
// under a server name of its own, which JACK_DEFAULT_SERVER gives this
// process and its children (JACK_NO_START_SERVER keeps them from starting
// one). libjack keeps its store of the user in /dev/shm/jack_db-<uid>
// whatever the server, so the test gets a /dev/shm of its own first
// (private_shm.h): no other client's store can slow it, and nothing of it
// stays on the machine. What clients whose name matches a pattern play is
// recorded: a recorder of the tests' own connects each of their output
// ports as they appear (PortAudio's JACK host names its client "PortAudio").
//
//   JackServer server;
//   if (!server.start())
//       GTEST_SKIP() << server.skipReason();
//   server.startRecording();  ...play...  std::vector<float> s = server.stopRecording();
//
// Create, start and stop it on the thread that runs the test, before that
// thread starts anything that may reach JACK (see TestSoundServer.h).

#include "audio/support/TestSoundServer.h"

class JackServer : public TestSoundServer
{
public:
    // `playbackPorts` system playback ports at that rate and period; what
    // the clients matching `recordedClients` (POSIX extended pattern, on the
    // client's name) play is recorded in as many channels.
    explicit JackServer(const QString &recordedClients = QStringLiteral("^PortAudio"), int playbackPorts = 2,
                        int rate = 48000, int period = 1024);
    ~JackServer() override; // stops everything, puts the environment back

    // Starts jackd and the recorder, and waits (bounded) until the server
    // lists its ports; false when it cannot, with the cause in skipReason().
    // A second start while running does nothing. A start after stop() or
    // kill() comes back under the same name.
    bool start() override;
    // TERM to jackd (bounded; KILL when it will not go), the recorder ended.
    void stop() override;
    // KILL to jackd, as a crash ends it; the recorder ended.
    void kill() override;
    bool restart() override;
    bool running() const override { return m_server > 0; }

    QString name() const { return m_name; } // what JACK_DEFAULT_SERVER holds
    int period() const { return m_period; }
    QString serverLog() const override; // jackd's and its clients', for failure messages

    // A port as jack_lsp lists it, with the ports it is connected to.
    struct Port {
        QString name;
        QStringList connections;
    };
    std::vector<Port> ports() const;
    // The clients that own ports, in jack_lsp's order (the recorder is
    // "ulmitest_recorder").
    QStringList clients() const;
    // jack_lsp with these arguments (bounded); ok tells whether it ran and succeeded.
    QString jackLsp(const QStringList &args, bool *ok = nullptr) const;

    // A client of the tests' own named `client` that plays a sine of each
    // (amplitude, frequency) on an output port of its own ("<client>:out_1"
    // ...), connected to nothing; true once its ports are there. It ends
    // with endPlayer() or with the server.
    bool startPlayer(const QString &client, const std::vector<std::pair<double, double>> &sines);
    void endPlayer();

protected:
    std::vector<pid_t> serverProcesses() const override { return {m_server}; }

private:
    bool answers() const;

    QString m_pattern;
    int m_period;
    QString m_name;
    pid_t m_server = -1;
    pid_t m_player = -1;
};
