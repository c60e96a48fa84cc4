/*
 * Records what reaches a test's sound server and asks PulseAudio servers about their streams. A
 * recorder child appends frames to one file in the server's folder, so makeFolder() has to come
 * before startRecorder(); startRecording() then marks a place in that file, and the recording is
 * read from there. The recorder and the mark are independent, which lets a recording go on while
 * the recorder is replaced. The free functions run pactl and parse its text, or look for the ALSA
 * plug-in on disk.
 */
#include "audio/support/TestSoundServer.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include "core/platform/ZeClock.h"

#include <csignal>

TestSoundServer::~TestSoundServer()
{
    // The derived server is already gone here, so its virtual stop() cannot be called. The
    // recorder has to end before the members go, because m_dir takes the folder with its file
    // away.
    endRecorder();
}

void TestSoundServer::pause()
{
    // A pid of 0 would signal the test's own process group and -1 every process it may signal, so
    // both are skipped.
    for (pid_t pid : serverProcesses())
        if (pid > 0)
            ::kill(pid, SIGSTOP);
}

void TestSoundServer::resume()
{
    for (pid_t pid : serverProcesses())
        if (pid > 0)
            ::kill(pid, SIGCONT);
}

bool TestSoundServer::fail(const QString &reason)
{
    m_reason = reason;
    return false;
}

bool TestSoundServer::makeFolder(const QString &prefix)
{
    // A restart keeps the folder, and with it the file that a recording in progress goes on in.
    if (m_dir)
        return true;
    m_dir = ulmitest::makeServerFolder(prefix);
    if (!m_dir)
        return fail(QStringLiteral("cannot make a folder for the server (or its path is too long for a socket)"));
    m_frames.setPath(path(QStringLiteral("recording.raw")));
    return true;
}

bool TestSoundServer::startRecorder(const QStringList &argv, const ulmitest::EnvironmentList &env,
                                    const std::function<bool()> &connected)
{
    // The old recorder must be gone before the file is cut, or it could still append. A partial
    // frame left at the end would shift the channels of all that follows.
    endRecorder();
    if (!m_frames.cutToWholeFrames())
        return false;
    // Earlier recordings may have left frames, so growth beyond this size is the sign of new ones,
    // not a file that is merely non-empty.
    const qint64 before = m_frames.bytes();
    // Its messages in the frames would spoil them.
    m_recorder = ulmitest::startChild(argv, m_frames.path(), true, env, path(QStringLiteral("recorder.log")));
    if (m_recorder <= 0)
        return false;
    const int64_t until = milliseconds() + kStartMs;
    bool in = !connected;
    while (milliseconds() < until) {
        if (ulmitest::childEnded(m_recorder))
            return false;
        // Once connected() has answered true it is not asked again, so what it does on success
        // happens once. Growth of the file is looked at from the next pass on.
        if (!in)
            in = connected();
        else if (m_frames.bytes() > before)
            return true;
        sleepMs(10);
    }
    endRecorder();
    return false;
}

void TestSoundServer::endRecorder()
{
    // startRecorder() comes here before there is any recorder, with m_recorder still -1.
    ulmitest::endChild(m_recorder, kStopMs);
}

bool TestSoundServer::startPulseMonitor(const QString &sink)
{
    // The monitor is read as long as the server runs: a null sink with no
    // one asking for a short latency renders in blocks of seconds.
    const QStringList argv = {ulmitest::findProgram(QStringLiteral("parec")),
                              QStringLiteral("--raw"),
                              QStringLiteral("--format=float32le"),
                              QStringLiteral("--rate=%1").arg(m_rate),
                              QStringLiteral("--channels=%1").arg(m_channels),
                              QStringLiteral("--latency-msec=20"),
                              QStringLiteral("--device=%1.monitor").arg(sink)};
    return startRecorder(argv, {}, [sink] {
        bool ok = false;
        const bool in = !ulmitest::pactl({QStringLiteral("list"), QStringLiteral("short"),
                                          QStringLiteral("source-outputs")},
                                         &ok)
                             .trimmed()
                             .isEmpty();
        // The sink keeps the block it began before the recorder came; a
        // suspend and resume starts it again at the recorder's latency.
        if (in) {
            const QStringList suspend = {QStringLiteral("suspend-sink"), sink};
            // 1 suspends the sink, 0 resumes it; the order matters, or the sink would stay
            // suspended.
            ulmitest::pactl(suspend + QStringList{QStringLiteral("1")});
            ulmitest::pactl(suspend + QStringList{QStringLiteral("0")});
        }
        return in;
    });
}

bool TestSoundServer::startRecording()
{
    if (!running())
        return false;
    m_frames.mark();
    return true;
}

std::vector<float> TestSoundServer::recorded() const
{
    return m_frames.frames();
}

std::vector<float> TestSoundServer::stopRecording()
{
    // What the server played just now is still on its way to the file.
    if (m_frames.marked() && running())
        sleepMs(60);
    // Read before the mark is taken away, since without a mark there is no recording to give.
    std::vector<float> samples = recorded();
    m_frames.unmark();
    return samples;
}

namespace ulmitest {

const char *const kAlsaConf = "/usr/share/alsa/alsa.conf";

QString pactl(const QStringList &args, bool *ok)
{
    return runTool(findProgram(QStringLiteral("pactl")), args, 5000, ok);
}

std::vector<PulseStream> pulseStreams()
{
    // Each "Sink Input #" line opens an entry and the lines after it fill that entry in. A failed
    // pactl gives an empty list, the same as a server without streams.
    std::vector<PulseStream> list;
    bool ok = false;
    const QString text = pactl({QStringLiteral("list"), QStringLiteral("sink-inputs")}, &ok);
    if (!ok)
        return list;
    // The stream's format ("float32le 2ch 48000Hz"), whatever the words before it.
    static const QRegularExpression format(QStringLiteral("(\\S+ (\\d+)ch \\d+Hz)"));
    static const QRegularExpression app(QStringLiteral("application\\.name = \"(.*)\""));
    for (const QString &raw : text.split('\n')) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1String("Sink Input #"))) {
            list.emplace_back();
        } else if (!list.empty()) {
            const QRegularExpressionMatch f = format.match(line);
            // The first match in an entry wins. "Sample Specification: float32le 2ch 48000Hz"
            // gives the format "float32le 2ch 48000Hz" and 2 channels.
            if (f.hasMatch() && list.back().format.isEmpty()) {
                list.back().format = f.captured(1);
                list.back().channels = f.captured(2).toInt();
            }
            const QRegularExpressionMatch m = app.match(line);
            if (m.hasMatch())
                list.back().application = m.captured(1);
        }
    }
    return list;
}

bool alsaPulsePluginPresent()
{
    const QStringList roots = {QStringLiteral("/usr/lib"), QStringLiteral("/usr/lib64"),
                               QStringLiteral("/usr/local/lib")};
    for (const QString &root : roots) {
        if (QFileInfo::exists(root + "/alsa-lib/libasound_module_pcm_pulse.so"))
            return true;
        // Multiarch systems keep the plug-in one level down, as in
        // /usr/lib/x86_64-linux-gnu/alsa-lib.
        const QStringList arches = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString &a : arches)
            if (QFileInfo::exists(root + "/" + a + "/alsa-lib/libasound_module_pcm_pulse.so"))
                return true;
    }
    return false;
}

} // namespace ulmitest
