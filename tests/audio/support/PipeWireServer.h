#pragma once

// A PipeWire server of the test's own, as a Debian 12 desktop runs one:
// pipewire, wireplumber and pipewire-pulse, with their runtime folder
// (XDG_RUNTIME_DIR, PIPEWIRE_RUNTIME_DIR), configuration and state in a
// folder of the test's own and no D-Bus. The graph runs at the sink's rate,
// and a null sink of float samples is the default sink. ALSA's default
// output is routed for this process through PipeWire's own ALSA plug-in, or
// through ALSA's PulseAudio plug-in to pipewire-pulse. The sink's monitor is
// recorded through pipewire-pulse. Every process dies with the test process
// even when it crashes; a /dev/shm of the test's own is used where one can
// be had (private_shm.h), PipeWire itself needs none.
//
// PipeWire's ALSA plug-in comes in package pipewire-alsa, which cannot be
// installed beside PulseAudio: tools/deps.sh unpacks its files into a
// folder of the tests' own (pluginFolder()), and the fixture's ALSA
// configuration names them by their full paths.
//
//   PipeWireServer server(PipeWireServer::Route::PipeWirePlugin);
//   if (!server.start())
//       GTEST_SKIP() << server.skipReason();
//
// Create, start and stop it on the thread that runs the test (see
// TestSoundServer.h).

#include "audio/support/TestSoundServer.h"

class PipeWireServer : public TestSoundServer
{
public:
    // How ALSA's default output reaches the server.
    enum class Route {
        PipeWirePlugin, // PipeWire's own ALSA plug-in (type pipewire)
        PulsePlugin,    // ALSA's PulseAudio plug-in to pipewire-pulse
    };

    explicit PipeWireServer(Route route = Route::PipeWirePlugin, int channels = 2, int rate = 48000);
    ~PipeWireServer() override; // stops everything, puts the environment back

    // Starts the three and waits (bounded) until the sink is the default
    // one; false when it cannot, with the cause in skipReason(). A second
    // start while running does nothing; one after stop() or kill() uses
    // the same runtime folder.
    bool start() override;
    // TERM to pipewire-pulse, wireplumber and pipewire at once (bounded; KILL
    // to those that will not go), the recorder ended.
    void stop() override;
    // KILL to the three at once, as a crash of the session ends them.
    void kill() override;
    bool restart() override;
    bool running() const override { return m_pipewire > 0 && m_wireplumber > 0 && m_pulse > 0; }

    Route route() const { return m_route; }
    QString sinkName() const { return QStringLiteral("ulmitest_sink"); }
    QString runtimeFolder() const { return path(QStringLiteral("run")); }
    QString pulseAddress() const; // "unix:<socket>" of pipewire-pulse, what PULSE_SERVER holds
    QString serverLog() const override;    // of the three, for failure messages

    std::vector<ulmitest::PulseStream> streams() const { return ulmitest::pulseStreams(); }
    QString pactl(const QStringList &args, bool *ok = nullptr) const { return ulmitest::pactl(args, ok); }

    // Where tools/deps.sh unpacks pipewire-alsa's files: ULMI_PIPEWIRE_ALSA_DIR
    // where set, else /var/cache/ulmisynth-test/pipewire-alsa.
    static QString pluginFolder();

protected:
    std::vector<pid_t> serverProcesses() const override { return {m_pipewire, m_wireplumber, m_pulse}; }

private:
    bool writeConfiguration();
    bool writeAlsaConfiguration();
    QByteArray alsaConfigPath() const;
    bool ready() const;

    Route m_route;
    pid_t m_pipewire = -1;
    pid_t m_wireplumber = -1;
    pid_t m_pulse = -1;
};
