#pragma once

#include <QObject>
#include <QString>

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "audio/asio/drivers/ZeOutputProtocol.h"

class QSocketNotifier;
struct ZeOutputSpawn;
class QTimer;

// One output helper process (ulmisynth-output), seen from the program: it
// lists the devices, or opens one entry and plays what the program puts in
// its ring. Everything here returns at once: the helper's answers arrive
// as signals on the thread that made the object (the window's), and an
// answer that does not come in time counts as a failure. Ending one never
// waits: the process plays out what it holds and ends by itself, and is
// killed when it has not ended soon after.
class ZeOutputHelper : public QObject
{
    Q_OBJECT
public:
    enum class Phase { Opening, Ready, Failed };

    struct Device {
        std::string name;
        int channels = 0;         // what a stream on it carries
        int reportedChannels = 0; // what PortAudio says it has
        std::vector<double> rates;
        double rate = 0.0;     // Device: its own rate; Ready: the stream's
        int latencyFrames = 0; // Ready: the stream's output latency
        bool isDefault = false;
    };

    // A helper that opens the entry (at rate when the device takes it, 0:
    // its own) and then waits to be started. It has boundMs to answer.
    static std::unique_ptr<ZeOutputHelper> play(const std::string &entry, double rate, int boundMs);
    // A helper that lists the devices: listed() for each list it sends.
    // The first list (without JACK) has firstBoundMs, a second one (with
    // JACK's ports, where a JACK server runs) restBoundMs more.
    static std::unique_ptr<ZeOutputHelper> list(int firstBoundMs, int restBoundMs);
    ~ZeOutputHelper() override;

    ZeOutputHelper(const ZeOutputHelper &) = delete;
    ZeOutputHelper &operator=(const ZeOutputHelper &) = delete;

    Phase phase() const { return m_phase; }
    // Why it failed, in a few words; empty while it did not.
    QString failure() const { return m_failure; }
    // Ready: the entry as opened; list: nothing.
    const Device &device() const { return m_device; }
    // List: the devices of the last list received.
    const std::vector<Device> &devices() const { return m_listed; }
    const std::string &entry() const { return m_entry; }

    // The shared ring and the counter the helper bumps when it took a
    // block; null and -1 for a list.
    ZeOutputProtocol::Ring *ring() const { return m_ring; }
    int wakeFd() const { return m_wake; }

    // Asks the stream to start, or to play at another rate (answered by
    // settled() again, Ready or Failed). False when nothing could be asked.
    bool start();
    // Another descriptor of the control socket (close-on-exec), for the
    // output's own thread to ask for a pause and a start of its own; the
    // caller closes it before it ends the helper. -1 when there is none.
    int controlCopy() const;
    bool setRate(double rate, int boundMs);
    // Whether callbacks have come since the start.
    bool hasPlayed() const { return m_played; }
    // Whether the process still answers (its end not seen).
    bool isAlive() const { return m_control >= 0; }
    // Its end (the object's) kills the process at once: what it would
    // play out is not wanted.
    void endWithoutPlayingOut() { m_killAtEnd = true; }

    // Tests: where the helper program is (default: beside the program),
    // and a file for its own messages (default: none, they are not shown).
    static void setProgram(const QString &path);
    static QString program();
    static void setLogFile(const QString &path);
    // Tests: helper processes started and not yet reaped.
    static int liveProcesses();

signals:
    // Opening, or a rate change, ended: phase() says how.
    void settled();
    // The first callbacks came after start().
    void playing();
    // Callbacks came again after a pause of theirs.
    void resumed();
    // The stream ended by itself, or the process ended, after it was Ready.
    void ended();
    // List: a list arrived; last when no other will follow.
    void listed(bool last);

private:
    ZeOutputHelper(const std::string &entry, bool listing);
    bool launch(const ZeOutputProtocol::Message &request, int boundMs);
    void readMessages();
    void handle(const ZeOutputProtocol::Message &m);
    void fail(const QString &reason);
    void lost();
    void closeControl();
    // The process goes: killed now, or once it has played out.
    void endProcess(bool killNow);

    std::string m_entry;
    bool m_listing = false;
    Phase m_phase = Phase::Opening;
    QString m_failure;
    Device m_device;
    std::vector<Device> m_listed;
    std::vector<Device> m_arriving; // of the list being received
    bool m_played = false;
    bool m_killAtEnd = false;
    int m_restBoundMs = 0;

    std::shared_ptr<ZeOutputSpawn> m_spawn; // the process: its start and its number
    int m_control = -1;
    int m_ringFd = -1;
    int m_wake = -1;
    ZeOutputProtocol::Ring *m_ring = nullptr;
    QSocketNotifier *m_notifier = nullptr;
    QTimer *m_deadline = nullptr;
};
