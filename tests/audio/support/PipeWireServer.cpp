/*
 * Runs pipewire, pipewire-pulse and wireplumber as child processes around one null sink, whose
 * monitor is recorded to learn what a test played. start() checks for the programs, writes the
 * configuration and sets the environment once per object, starts pipewire, waits for its socket,
 * then starts the other two and polls until both know the default sink. The route decides only how
 * ALSA gets there: through its PulseAudio plug-in or through PipeWire's own. A start that fails
 * after the launch goes through stop(), so that no half-started set of servers stays behind.
 */
#include "audio/support/PipeWireServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "audio/asio/drivers/ZeSoundServers.h"
#include "core/platform/ZeClock.h"
#include "support/private_shm.h"

namespace {

const char *const kSystemConfFolder = "/etc/alsa/conf.d";
// The order counts: writeAlsaConfiguration() takes the first two as the libraries ALSA loads and
// the last two as configuration files to link, while start() wants all four present.
const char *const kPlugins[] = {"libasound_module_pcm_pipewire.so", "libasound_module_ctl_pipewire.so",
                                "50-pipewire.conf", "99-pipewire-default.conf"};

// The channel names for the sink's audio.position, as many as audio.channels says: 1 gives "MONO",
// 2 gives "FL FR", 4 gives "AUX0 AUX1 AUX2 AUX3".
QByteArray positions(int channels)
{
    if (channels == 1)
        return "MONO";
    if (channels == 2)
        return "FL FR";
    QByteArray list;
    for (int c = 0; c < channels; ++c)
        list += (c ? " AUX" : "AUX") + QByteArray::number(c);
    return list;
}

} // namespace

PipeWireServer::PipeWireServer(Route route, int channels, int rate) : TestSoundServer(channels, rate), m_route(route)
{
}

PipeWireServer::~PipeWireServer()
{
    stop();
}

QString PipeWireServer::pluginFolder()
{
    const QByteArray own = qgetenv("ULMI_PIPEWIRE_ALSA_DIR");
    // The environment variable, when set, takes the place of the default folder. start() checks
    // the same folder that the ALSA configuration later points into.
    return own.isEmpty() ? QStringLiteral("/var/cache/ulmisynth-test/pipewire-alsa") : QString::fromLocal8Bit(own);
}

QString PipeWireServer::pulseAddress() const
{
    // Empty until start() has made the folder, since the socket lies inside it.
    return m_dir ? QStringLiteral("unix:") + path(QStringLiteral("run/pulse/native")) : QString();
}

QString PipeWireServer::serverLog() const
{
    QString log;
    for (const char *name : {"pipewire.log", "wireplumber.log", "pipewire-pulse.log", "recorder.log"})
        log += QStringLiteral("-- %1 --\n").arg(QLatin1String(name)) + ulmitest::fileTail(path(name), 8192);
    // Which ports are linked tells a stream that plays into nothing from
    // one that does not play.
    const QString links = ulmitest::findProgram(QStringLiteral("pw-link"));
    // pw-link is an extra, not one of the programs start() insists on, and it needs a live server:
    // a log taken after stop() has no links section. The time limit keeps a hung server from
    // blocking the failure message.
    if (running() && !links.isEmpty())
        log += QStringLiteral("-- links --\n") + ulmitest::runTool(links, {QStringLiteral("-l")}, 2000);
    return log;
}

bool PipeWireServer::writeConfiguration()
{
    // One number goes into the graph's clock, its only allowed rate and the sink. With 48000 the
    // list is [ 48000 ], so a client at another rate cannot make the graph switch.
    const QByteArray rate = QByteArray::number(m_rate);
    // The daemon's own modules, without those that reach for D-Bus, a
    // portal, real-time scheduling or an X server; the graph at the sink's
    // rate, so nothing between a client and the sink resamples.
    const QByteArray pipewire =
        "context.properties = {\n"
        "    core.daemon = true\n"
        "    core.name = pipewire-0\n"
        "    default.clock.rate = " + rate + "\n"
        "    default.clock.allowed-rates = [ " + rate + " ]\n"
        "    support.dbus = false\n"
        "}\n"
        "context.spa-libs = {\n"
        "    audio.convert.* = audioconvert/libspa-audioconvert\n"
        "    support.* = support/libspa-support\n"
        "}\n"
        "context.modules = [\n"
        "    { name = libpipewire-module-protocol-native }\n"
        "    { name = libpipewire-module-metadata }\n"
        "    { name = libpipewire-module-spa-node-factory }\n"
        "    { name = libpipewire-module-client-node }\n"
        "    { name = libpipewire-module-client-device }\n"
        "    { name = libpipewire-module-access args = { } }\n"
        "    { name = libpipewire-module-adapter }\n"
        "    { name = libpipewire-module-link-factory }\n"
        "    { name = libpipewire-module-session-manager }\n"
        "]\n"
        "context.objects = [\n"
        "    { factory = spa-node-factory args = { factory.name = support.node.driver node.name = Dummy-Driver\n"
        "        node.group = pipewire.dummy priority.driver = 20000 } }\n"
        "    { factory = spa-node-factory args = { factory.name = support.node.driver node.name = Freewheel-Driver\n"
        "        priority.driver = 19000 node.group = pipewire.freewheel node.freewheel = true } }\n"
        "    { factory = adapter\n"
        "        args = {\n"
        "            factory.name = support.null-audio-sink\n"
        "            node.name = " + sinkName().toLatin1() + "\n"
        "            node.description = \"Ulmisynth test sink\"\n"
        "            media.class = Audio/Sink\n"
        "            audio.format = F32\n"
        "            audio.rate = " + rate + "\n"
        "            audio.channels = " + QByteArray::number(m_channels) + "\n"
        "            audio.position = [ " + positions(m_channels) + " ]\n"
        "            monitor.channel-volumes = true\n"
        "            priority.session = 2000\n"
        "            object.linger = true\n"
        "        }\n"
        "    }\n"
        "]\n";
    // The socket named here must stay the one pulseAddress() returns, because PULSE_SERVER sends
    // the clients there; change both together.
    const QByteArray pulse = "context.properties = { support.dbus = false }\n"
                             "context.spa-libs = {\n"
                             "    audio.convert.* = audioconvert/libspa-audioconvert\n"
                             "    support.* = support/libspa-support\n"
                             "}\n"
                             "context.modules = [\n"
                             "    { name = libpipewire-module-protocol-native }\n"
                             "    { name = libpipewire-module-client-node }\n"
                             "    { name = libpipewire-module-adapter }\n"
                             "    { name = libpipewire-module-metadata }\n"
                             "    { name = libpipewire-module-protocol-pulse\n"
                             "        args = { server.address = [ \"unix:"
                             + path(QStringLiteral("run/pulse/native")).toLocal8Bit()
                             + "\" ] } }\n"
                               "]\n";
    // The components main.lua and policy.lua each gather the Lua pieces in the folder of their
    // name with ".d" added. That is how the 90-enable-all.lua written below comes to run.
    const QByteArray wireplumber = "context.properties = { log.level = 2 wireplumber.script-engine = lua-scripting\n"
                                   "    support.dbus = false }\n"
                                   "context.spa-libs = {\n"
                                   "    audio.convert.* = audioconvert/libspa-audioconvert\n"
                                   "    support.* = support/libspa-support\n"
                                   "}\n"
                                   "context.modules = [\n"
                                   "    { name = libpipewire-module-protocol-native }\n"
                                   "    { name = libpipewire-module-client-node }\n"
                                   "    { name = libpipewire-module-client-device }\n"
                                   "    { name = libpipewire-module-adapter }\n"
                                   "    { name = libpipewire-module-metadata }\n"
                                   "    { name = libpipewire-module-session-manager }\n"
                                   "]\n"
                                   "wireplumber.components = [\n"
                                   "    { name = libwireplumber-module-lua-scripting, type = module }\n"
                                   "    { name = main.lua, type = config/lua }\n"
                                   "    { name = policy.lua, type = config/lua }\n"
                                   "]\n";
    // In place of the system's file of that name: no device monitors, no
    // portal (it needs D-Bus), no suspending of the idle sink; the defaults
    // and the policy that links a stream to the default sink as they are.
    const QByteArray enable = "default_access.properties[\"enable-flatpak-portal\"] = false\n"
                              "load_module(\"metadata\")\n"
                              "default_access.enable()\n"
                              "device_defaults.enable()\n"
                              "stream_defaults.enable()\n";
    // start() hands the servers this "config" folder as XDG_CONFIG_HOME, where wireplumber looks
    // before the system's folders. The subfolder must exist before the files are written into it.
    QDir().mkpath(path("config/wireplumber/main.lua.d"));
    // The chain stops at the first file that cannot be written. ALSA's part may leave a reason of
    // its own through fail(), which start() then keeps in place of its general one.
    return ulmitest::writeTextFile(path("pipewire.conf"), pipewire)
           && ulmitest::writeTextFile(path("pipewire-pulse.conf"), pulse)
           && ulmitest::writeTextFile(path("config/wireplumber/wireplumber.conf"), wireplumber)
           && ulmitest::writeTextFile(path("config/wireplumber/main.lua.d/90-enable-all.lua"), enable)
           && ulmitest::writeTextFile(path("client.conf"), "autospawn = no\n") && writeAlsaConfiguration();
}

bool PipeWireServer::writeAlsaConfiguration()
{
    // The exclamation mark makes ALSA replace an earlier definition of the default instead of
    // merging with it. alsaConfigPath() names this file after the system's, so these two lines
    // have the last word.
    if (m_route == Route::PulsePlugin)
        return ulmitest::writeTextFile(path("asoundrc"), "pcm.!default { type pulse }\nctl.!default { type pulse }\n");
    // ALSA's configuration as a desktop with pipewire-alsa has it: the
    // system's files, the package's two beside them, and not PulseAudio's
    // hook that makes its plug-in the default whenever a server answers
    // (that package cannot be installed beside pipewire-alsa; here it is,
    // and pipewire-pulse answers). A file named in ALSA_CONFIG_PATH cannot
    // override that hook, which runs after it: so the system's main file is
    // read from a copy that loads this folder in place of /etc/alsa/conf.d.
    QFile main(QString::fromLatin1(ulmitest::kAlsaConf));
    if (!main.open(QIODevice::ReadOnly))
        return false;
    QByteArray text = main.readAll();
    // The quotes belong to the search, so a longer path that merely begins with this folder does
    // not match.
    const QByteArray system = "\"" + QByteArray(kSystemConfFolder) + "\"";
    // Exactly one place must name the folder. With none, the replacement would change nothing
    // without a word and ALSA would still read the system's folder; with several, it would alter
    // places this code knows nothing about.
    if (text.count(system) != 1)
        return fail(QStringLiteral("%1 does not load %2 as this fixture knows it")
                        .arg(ulmitest::kAlsaConf, kSystemConfFolder));
    const QString folder = path(QStringLiteral("alsa-conf.d"));
    text.replace(system, "\"" + QFile::encodeName(folder) + "\"");
    QDir().mkpath(folder);
    const QDir systemFolder(QString::fromLatin1(kSystemConfFolder));
    // The links keep the file names, on which the order of loading depends.
    for (const QFileInfo &f : systemFolder.entryInfoList({QStringLiteral("*.conf")}, QDir::Files, QDir::Name)) {
        QFile conf(f.filePath());
        // PulseAudio's hook is recognised by its content, so the file's name does not matter. A
        // file that cannot be opened is not left out but linked like the others.
        if (conf.open(QIODevice::ReadOnly) && conf.readAll().contains("pulse_load_if_running"))
            continue;
        if (!QFile::link(f.filePath(), folder + "/" + f.fileName()))
            return false;
    }
    const QString plugins = pluginFolder();
    // Gives ALSA the full path of both libraries, because the unpacked package does not lie in the
    // folder where ALSA looks for plug-ins by itself. The file written from this begins with "00-"
    // and so sorts ahead of the package's two.
    const QByteArray paths =
        "pcm_type.pipewire { lib \"" + QFile::encodeName(plugins + "/" + kPlugins[0]) + "\" }\n"
        "ctl_type.pipewire { lib \"" + QFile::encodeName(plugins + "/" + kPlugins[1]) + "\" }\n";
    // QFile::link does not overwrite, so each name must still be free in the folder. The main file
    // comes last, when all that it loads is in place.
    return QFile::link(plugins + "/" + kPlugins[2], folder + "/" + kPlugins[2])
           && QFile::link(plugins + "/" + kPlugins[3], folder + "/" + kPlugins[3])
           && ulmitest::writeTextFile(folder + "/00-pipewire-plugin-paths.conf", paths)
           && ulmitest::writeTextFile(path("alsa.conf"), text);
}

QByteArray PipeWireServer::alsaConfigPath() const
{
    // ALSA reads files separated by colons in turn, and later ones can override earlier ones. The
    // PulseAudio route therefore adds its small file to the system's main file, while the other
    // route names only the changed copy, which is complete in itself.
    if (m_route == Route::PulsePlugin)
        return QByteArray(ulmitest::kAlsaConf) + ":" + QFile::encodeName(path("asoundrc"));
    return QFile::encodeName(path("alsa.conf"));
}

bool PipeWireServer::start()
{
    if (running())
        return true;
    stop(); // what is left of a start that came only halfway
    // What a start needs is looked for before the first folder or process is made, so a missing
    // package ends in a reason and nothing else.
    for (const char *program : {"pipewire", "pipewire-pulse", "wireplumber", "pw-metadata"})
        if (ulmitest::findProgram(QLatin1String(program)).isEmpty())
            return fail(QStringLiteral("no %1 program here (packages pipewire, pipewire-bin, pipewire-pulse, "
                                       "wireplumber)")
                            .arg(QLatin1String(program)));
    // The Lua file that writeConfiguration() writes stands in for this one and uses the same
    // functions, so it fits only a wireplumber that is laid out this way.
    if (!QFileInfo::exists(QStringLiteral("/usr/share/wireplumber/main.lua.d/90-enable-all.lua")))
        return fail(QStringLiteral("wireplumber's configuration is not where Debian 12 has it"));
    if (ulmitest::findProgram(QStringLiteral("pactl")).isEmpty()
        || ulmitest::findProgram(QStringLiteral("parec")).isEmpty())
        return fail(QStringLiteral("no pactl or parec here (package pulseaudio-utils)"));
    // Only the plug-in of the chosen route has to be there; a machine that has just one of them
    // can still run the tests of that route.
    if (m_route == Route::PipeWirePlugin) {
        for (const char *file : kPlugins)
            if (!QFileInfo::exists(pluginFolder() + "/" + file))
                return fail(QStringLiteral("PipeWire's ALSA plug-in is not unpacked in %1 (tools/deps.sh does it)")
                                .arg(pluginFolder()));
    } else if (!ulmitest::alsaPulsePluginPresent()) {
        return fail(QStringLiteral("ALSA's PulseAudio plug-in is not installed (package libasound2-plugins)"));
    }
    if (!QFileInfo::exists(ulmitest::kAlsaConf))
        return fail(QStringLiteral("no ALSA configuration at %1").arg(ulmitest::kAlsaConf));

    // Once per object: a later start finds m_dir set and reuses files, sockets and environment, so
    // clients set up before a restart still reach the servers at the same addresses.
    if (!m_dir) {
        // The answer is not looked at: the start goes on even without a private /dev/shm, whereas
        // JackServer::start() gives up there.
        ulmitest::usePrivateShm();
        if (!makeFolder(QStringLiteral("pipewire")))
            return false;
        for (const char *sub : {"run", "run/pulse", "state", "home", "config"}) {
            QDir().mkpath(path(sub));
            // mkpath leaves the access rights to the process's umask; this narrows them to the
            // owner alone.
            QFile::setPermissions(path(sub), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
        // A reason already set by the step that failed is more exact and stays; the general text
        // fills in only when there is none.
        if (!writeConfiguration())
            return m_reason.isEmpty() ? fail(QStringLiteral("cannot write the servers' configuration")) : false;
        m_environment.set("PIPEWIRE_RUNTIME_DIR", runtimeFolder().toLocal8Bit());
        m_environment.set("PIPEWIRE_REMOTE", "pipewire-0");
        m_environment.set("PULSE_SERVER", pulseAddress().toLocal8Bit());
        // Never start a server of the user's on our behalf, not even while
        // ours is stopped.
        m_environment.set("PULSE_CLIENTCONFIG", path("client.conf").toLocal8Bit());
        // A changed path makes ALSA read its configuration again.
        m_environment.set("ALSA_CONFIG_PATH", alsaConfigPath());
    }

    // A bus address that leads nowhere: nothing waits for or starts one.
    const ulmitest::EnvironmentList env = {{"HOME", path("home").toLocal8Bit()},
                                           {"XDG_RUNTIME_DIR", runtimeFolder().toLocal8Bit()},
                                           {"XDG_CONFIG_HOME", path("config").toLocal8Bit()},
                                           {"XDG_STATE_HOME", path("state").toLocal8Bit()},
                                           {"PULSE_RUNTIME_PATH", path("run/pulse").toLocal8Bit()},
                                           {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + path("no-bus").toLocal8Bit()},
                                           {"DISPLAY", ""},
                                           {"LC_ALL", "C"}};
    // These variables go to the three servers alone, while m_environment above changes what the
    // test's own process and its clients see.
    m_pipewire = ulmitest::startChild({ulmitest::findProgram(QStringLiteral("pipewire")), QStringLiteral("-c"),
                                       path(QStringLiteral("pipewire.conf"))},
                                      path(QStringLiteral("pipewire.log")), true, env);
    // One deadline covers both waits below: the time pipewire takes to open its socket is no
    // longer there for the sink to appear.
    const int64_t until = milliseconds() + kStartMs;
    // The others connect to its socket at once, or end. A killed server's
    // socket stays behind, so it must answer, not just be there.
    const std::string socket = path(QStringLiteral("run/pipewire-0")).toStdString();
    while (m_pipewire > 0 && !zeSocketAnswers(socket) && milliseconds() < until) {
        if (ulmitest::childEnded(m_pipewire))
            break;
        sleepMs(10);
    }
    // This also catches a socket that answered at the very last moment, since no time would be
    // left for the second wait.
    if (m_pipewire > 0 && milliseconds() >= until) {
        stop();
        return fail(QStringLiteral("pipewire took no connection within %1 s: ").arg(kStartMs / 1000)
                    + serverLog().right(1200));
    }
    if (m_pipewire <= 0) {
        stop();
        return fail(QStringLiteral("pipewire did not start: ") + serverLog().right(1200));
    }
    m_wireplumber = ulmitest::startChild({ulmitest::findProgram(QStringLiteral("wireplumber"))},
                                         path(QStringLiteral("wireplumber.log")), true, env);
    m_pulse = ulmitest::startChild({ulmitest::findProgram(QStringLiteral("pipewire-pulse")), QStringLiteral("-c"),
                                    path(QStringLiteral("pipewire-pulse.conf"))},
                                   path(QStringLiteral("pipewire-pulse.log")), true, env);
    while (milliseconds() < until) {
        // None of the three may end: without any one of them the sink cannot be both chosen and
        // offered, and waiting on would only hide the cause until the time is up.
        for (pid_t *p : {&m_pipewire, &m_wireplumber, &m_pulse})
            if (ulmitest::childEnded(*p)) {
                stop();
                return fail(QStringLiteral("a PipeWire server ended at its start: ") + serverLog().right(1500));
            }
        if (ready()) {
            // Only now can the recorder attach, because ready() has seen pipewire-pulse offer the
            // sink under this name.
            if (!startPulseMonitor(sinkName())) {
                stop();
                return fail(QStringLiteral("the sink's monitor cannot be recorded: ") + serverLog().right(1500));
            }
            // Clears what an earlier failed start left, so that a running server does not carry an
            // old reason to skip.
            m_reason.clear();
            return true;
        }
        sleepMs(50);
    }
    stop();
    return fail(QStringLiteral("PipeWire did not answer within %1 s: ").arg(kStartMs / 1000) + serverLog().right(1500));
}

bool PipeWireServer::ready() const
{
    // wireplumber has chosen the default sink, and pipewire-pulse offers it.
    bool ok = false;
    // The value is a piece of JSON, such as {"name":"x"}; with the quotes in the search, a sink
    // whose name is only longer than ours does not match. Subject 0 is where PipeWire keeps
    // settings that concern the whole graph.
    const QString metadata = ulmitest::runTool(ulmitest::findProgram(QStringLiteral("pw-metadata")),
                                               {QStringLiteral("0"), QStringLiteral("default.audio.sink")}, 5000, &ok);
    if (!ok || !metadata.contains(QStringLiteral("\"name\":\"%1\"").arg(sinkName())))
        return false;
    // Asked separately, because pipewire-pulse is a process of its own and may learn of the
    // default sink later than the metadata shows it. A PulseAudio client that connects before that
    // could miss the sink.
    const QString info = pactl({QStringLiteral("info")}, &ok);
    return ok && info.contains(QStringLiteral("Default Sink: ") + sinkName());
}

void PipeWireServer::stop()
{
    // The recorder ends while its server still answers. The list then names the two servers that
    // are clients of pipewire before pipewire itself.
    endRecorder();
    ulmitest::endChildren({&m_pulse, &m_wireplumber, &m_pipewire}, kStopMs);
}

void PipeWireServer::kill()
{
    // The reverse of stop(): the servers vanish first, so that whoever is connected, the recorder
    // included, meets a sudden loss as in a crash.
    ulmitest::killChildren({&m_pulse, &m_wireplumber, &m_pipewire});
    endRecorder();
}

bool PipeWireServer::restart()
{
    stop();
    return start();
}
