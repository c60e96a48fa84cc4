#pragma once

// A PulseAudio server of the test's own: a null sink in a folder of its
// own, ALSA's default output routed to it for this process, and the sink's
// monitor recorded. It works as root and leaves no process behind: the
// server and the recorder die with the test process even when it crashes.
//
//   PulseServer server;
//   if (!server.start())
//       GTEST_SKIP() << server.skipReason();
//   server.startRecording();  ...play...  std::vector<float> s = server.stopRecording();
//
// Create, start and stop it on the thread that runs the test: the children
// are tied to that thread's life. Declare it before whatever plays through
// it, so that is gone before the environment is put back.

#include <sys/types.h>

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <vector>

class PulseServer
{
public:
    // A sink of that many channels at that rate (float samples).
    explicit PulseServer(int channels = 2, int rate = 48000);
    ~PulseServer(); // stops everything, puts the environment back

    PulseServer(const PulseServer &) = delete;
    PulseServer &operator=(const PulseServer &) = delete;

    // Starts the server and waits (bounded) until it answers; false when it
    // cannot, with the cause in skipReason(). A second start while running
    // does nothing.
    bool start();
    // Ends the server (bounded; killed when it will not go) and a recording.
    void stop();
    // stop(), then start() on the same socket, as a server restart does.
    bool restart();
    bool running() const { return m_server > 0; }
    QString skipReason() const { return m_reason; }

    int channels() const { return m_channels; }
    int rate() const { return m_rate; }
    QString sinkName() const { return QStringLiteral("ulmitest_sink"); }
    QString address() const; // "unix:<socket>", what PULSE_SERVER holds
    QString serverLog() const; // of every start, for failure messages

    // The sink's monitor as interleaved float32 frames at rate(), from
    // startRecording() on; a recording goes on across a restart (without
    // what the sink played while the server was down). recorded() gives
    // what has arrived so far, stopRecording() all of it and ends the
    // recording; both are empty when none runs.
    bool startRecording();
    std::vector<float> recorded() const;
    std::vector<float> stopRecording();

    // A playback stream on the server, as pactl lists it.
    struct Stream {
        QString application;
        int channels = 0;
        QString format;
    };
    std::vector<Stream> streams() const;
    // pactl with these arguments (bounded); ok tells whether it ran and succeeded.
    QString pactl(const QStringList &args, bool *ok = nullptr) const;

private:
    bool fail(const QString &reason);
    bool answers() const;
    pid_t spawn(const QStringList &argv, const QString &output, bool serverEnvironment, bool append = false);
    bool startMonitor();
    QString monitorFile() const;
    static void end(pid_t &pid, int graceMs);
    void setClientEnvironment();
    void restoreClientEnvironment();

    int m_channels;
    int m_rate;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_reason;
    pid_t m_server = -1;
    pid_t m_monitor = -1;
    qint64 m_recordingFrom = -1; // byte offset into the monitor file
    struct Saved {
        QByteArray name;
        bool set = false;
        QByteArray value;
    };
    std::vector<Saved> m_saved;
};
