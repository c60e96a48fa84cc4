#pragma once

// What the tests' own sound servers (PulseServer, JackServer, PipeWireServer)
// have in common: a folder of their own in the test's temporary folder, the
// client environment they set for this process and put back at the end, a
// cause when they cannot start, and a recording of what reaches them as
// interleaved float frames at their rate.
//
// Create, start and stop one on the thread that runs the test: its children
// are tied to that thread's life and share its mount namespace. Declare it
// before whatever plays through it, so that is gone before the environment
// is put back.

#include <sys/types.h>

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <vector>

#include "audio/support/ServerProcesses.h"

class TestSoundServer
{
public:
    virtual ~TestSoundServer();
    TestSoundServer(const TestSoundServer &) = delete;
    TestSoundServer &operator=(const TestSoundServer &) = delete;

    virtual bool running() const = 0;
    // Each server's own: a start (none while it runs), a stop by TERM, a
    // kill by KILL, a restart, and what it logged, for failure messages.
    virtual bool start() = 0;
    virtual void stop() = 0;
    virtual void kill() = 0;
    virtual bool restart() = 0;
    virtual QString serverLog() const = 0;
    QString skipReason() const { return m_reason; }
    int channels() const { return m_channels; }
    int rate() const { return m_rate; }

    // What reached the server, as interleaved float32 frames at rate(), from
    // startRecording() on; a recording goes on across a restart (without
    // what was played while the server was down). recorded() gives what has
    // arrived so far, stopRecording() all of it and ends the recording; both
    // are empty when none runs.
    bool startRecording();
    std::vector<float> recorded() const;
    std::vector<float> stopRecording();
    // Ends the recorder until the next start: nothing reads the sink, as on
    // a machine where nobody records (a null sink then renders in long
    // blocks, where a reader keeps them short).
    void endMonitor() { endRecorder(); }

    // SIGSTOP, then SIGCONT, to the server's processes: a server that hangs
    // and goes on.
    void pause();
    void resume();

protected:
    virtual std::vector<pid_t> serverProcesses() const = 0;

    TestSoundServer(int channels, int rate) : m_channels(channels), m_rate(rate), m_frames(channels) {}

    bool fail(const QString &reason);
    // The server's folder, made on the first start; false (with the cause)
    // where it cannot be.
    bool makeFolder(const QString &prefix);
    QString path(const QString &name) const { return m_dir ? m_dir->path() + "/" + name : QString(); }

    // Starts a recorder that appends frames to the recording's file and
    // waits (bounded) until the first of them arrive; false when it ends or
    // nothing arrives in time. `connected`, asked until it answers true, may
    // act once the recorder is in (an empty one counts as in at once).
    bool startRecorder(const QStringList &argv, const ulmitest::EnvironmentList &env,
                       const std::function<bool()> &connected = {});
    void endRecorder();
    // parec of a sink's monitor on the server PULSE_SERVER names.
    bool startPulseMonitor(const QString &sink);

    static constexpr int kStartMs = 15000; // generous for a loaded machine, still bounded
    static constexpr int kStopMs = 3000;

    int m_channels;
    int m_rate;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_reason;
    ulmitest::ScopedEnvironment m_environment;
    pid_t m_recorder = -1;
    ulmitest::FrameFile m_frames;
};

namespace ulmitest {

// A playback stream on a server that speaks PulseAudio's protocol, as pactl
// lists it.
struct PulseStream {
    QString application;
    int channels = 0;
    QString format;
};
// pactl with these arguments on the server PULSE_SERVER names (bounded).
QString pactl(const QStringList &args, bool *ok = nullptr);
std::vector<PulseStream> pulseStreams();
// Whether ALSA's PulseAudio plug-in is installed (package libasound2-plugins).
bool alsaPulsePluginPresent();
// The system's ALSA configuration, read first so a test's file can override it.
extern const char *const kAlsaConf;

} // namespace ulmitest
