// Records the program's sound through "Wave File Output" for a script of
// changes made at exact cycles, so that two builds can be compared byte for
// byte: the real main window and chain (offscreen), the driver writing float
// WAV files as fast as it can. A gate between the chain and the output
// channel holds the driver's cycle while the window's thread makes the
// change due at that cycle, marks the first cycle of the recording with
// one block of a constant level (the file's sound starts after it) and
// passes only silence once the script's cycles are done.
//
//   ulmi_soundcheck OUTPUT_FOLDER CASE
//
// The file goes into OUTPUT_FOLDER; the music and the tones come from the
// build's sound folder. "list" as the case names every case.
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/TinnitusProcess.h"
#include "app/TinnitusWindow.h"
#include "app/UlmiGenerator.h"
#include "app/UlmiProgram.h"
#include "app/UlmiSynth.h"
#include "audio/ZeAudioBuffer.h"
#include "audio/ZeAudioChannel.h"
#include "audio/ZeAudioMixer.h"
#include "audio/ZeAudioSys.h"
#include "audio/ZeBaseModules.h"
#include "audio/files/ZeAudioFilePlayer.h"
#include "core/QGuiValue.h"
#include "core/ZeSettings.h"
#include "core/ZeSingleApplication.h"

namespace {

// Between the output channel and the chain: passes the chain's block on,
// after a marker block, and holds the cycle at which a change is due until
// the window's thread has made it.
class Gate : public ZeAudioProcess
{
public:
    explicit Gate(ZeAudioProcess *chain) : ZeAudioProcess(nullptr, nullptr), m_chain(chain) { setBusType(2, 0); }
    std::atomic<int> dueAt{-1}; // cycle at which to hold
    std::atomic<int> heldAt{-1};
    std::atomic<bool> go{false};
    std::atomic<int> cycles{0};
    std::atomic<int> last{1 << 30}; // silence after this cycle

    bool process() override
    {
        if (!beginCycle())
            return hasOutput();
        const int cycle = cycles.load();
        ZeAudioBuffer *out = outputBuffer();
        if (cycle == 0) {
            for (int c = 0; c < out->channelCount(); ++c)
                std::fill(out->channel(c), out->channel(c) + out->frameCount(), 0.125f);
            cycles.store(1);
            return endCycle(true);
        }
        if (cycle >= last.load()) {
            for (int c = 0; c < out->channelCount(); ++c)
                std::fill(out->channel(c), out->channel(c) + out->frameCount(), 0.0f);
            cycles.store(cycle + 1);
            return endCycle(true);
        }
        if (cycle == dueAt.load()) {
            go.store(false);
            heldAt.store(cycle);
            while (!go.load())
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        m_chain->process();
        const ZeAudioBuffer *in = m_chain->outputBuffer();
        for (int c = 0; c < out->channelCount(); ++c)
            std::copy(in->channel(c), in->channel(c) + out->frameCount(), out->channel(c));
        cycles.store(cycle + 1);
        return endCycle(true);
    }

private:
    ZeAudioProcess *m_chain;
};

struct Step
{
    int at; // gate cycle
    std::function<void(TinnitusProcess *)> change;
};

struct Case
{
    std::string name;
    std::function<void(TinnitusProcess *)> setup;
    std::vector<Step> steps;
    int cycles;
};

void set(ZeValueContainer *c, int id, double v)
{
    if (c)
        if (QGuiValue *value = c->valueById(id))
            value->setValue(v);
}

QString g_music;

std::vector<Case> cases()
{
    using TP = TinnitusProcess;
    const auto gen = [](double v) { return [v](TP *p) { set(p->generator(), UlmiGenerator::StartId, v); }; };
    const auto noise = [](double volume, double pink) {
        return [volume, pink](TP *p) {
            set(p, TP::NoisePinkId, pink);
            set(p, TP::NoiseVolumeId, volume);
        };
    };
    const auto play = [](double v) { return [v](TP *p) { set(p->player(), ZeAudioFilePlayer::PlayId, v); }; };
    const auto synth = [](double v) { return [v](TP *p) { set(p->synth(), UlmiSynth::StartId, v); }; };
    const auto notch = [](double amount, double width, double slope, double boost, bool link) {
        return [=](TP *p) {
            set(p, TP::ChannelLinkId, link ? 1.0 : 0.0);
            set(p, TP::FrequencyLeftId, 0.42);
            set(p, TP::WidthLeftId, width);
            set(p, TP::SlopeLeftId, slope);
            set(p, TP::AmountLeftId, amount);
            set(p, TP::BoostLeftId, boost);
            set(p, TP::AmountRightId, 1.0 - amount);
        };
    };
    const auto player = [](TP *p) {
        set(p, TP::SourceId, TP::PlayerSource);
        set(p->player(), ZeAudioFilePlayer::LoopId, 1.0);
        p->player()->loadFile(g_music);
    };
    const auto synthPreset = [](const char *preset) {
        return [preset](TP *p) {
            set(p, TP::SourceId, TP::SynthSource);
            if (auto *s = qobject_cast<UlmiSynth *>(p->synth()))
                s->selectPresetByName(QString::fromLatin1(preset));
        };
    };
    std::vector<Case> all = {
        {"idle", [](TP *) {}, {}, 400},
        {"generate-noise", [](TP *) {}, {{60, gen(1)}, {300, gen(0)}, {520, gen(1)}, {700, noise(0.3, 0)}}, 900},
        {"generate-beep",
         [](TP *p) { set(p->generator(), UlmiGenerator::TypeId, 1.0); },
         {{45, gen(1)}, {250, gen(0)}, {480, gen(1)}},
         700},
        {"generate-loud-ceiling",
         [](TP *p) {
             set(p->generator(), UlmiGenerator::VolumeId, 1.0);
             set(p->generator(), UlmiGenerator::WidthId, 0.6);
         },
         {{30, gen(1)}, {200, noise(1.0, 0)}, {400, noise(1.0, 1)}},
         600},
        {"noise-only", [](TP *) {}, {{50, noise(0.4, 0)}, {250, noise(0, 0)}, {420, noise(0.3, 1)}, {600, noise(0, 1)}},
         800},
        {"player-notch",
         [=](TP *p) {
             player(p);
             notch(0.0, 0.3, 0.2, 0.0, true)(p);
         },
         {{40, play(1)}, {400, play(0)}, {600, play(1)}, {800, noise(0.2, 1)}},
         1000},
        {"player-emphasis-unlinked",
         [=](TP *p) {
             player(p);
             notch(0.9, 0.2, 0.6, 0.7, false)(p);
         },
         {{35, play(1)}, {350, noise(0.1, 0)}},
         600},
        {"synth-first",
         [=](TP *p) { synthPreset("Strings")(p); },
         {{40, synth(1)}, {400, synth(0)}, {600, synth(1)}, {800, noise(0.2, 0)}},
         1000},
        {"synth-notch",
         [=](TP *p) {
             synthPreset("Church Organ")(p);
             notch(0.1, 0.4, 0.3, 0.5, true)(p);
         },
         {{50, synth(1)}, {500, synth(0)}, {700, synth(1)}},
         900},
    };
    return all;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: ulmi_soundcheck OUTPUT_FOLDER CASE|list\n");
        return 2;
    }
    const QString outFolder = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir().mkpath(outFolder);
    const std::string wanted = argv[2];
    if (wanted == "list") {
        for (const Case &c : cases())
            std::printf("%s\n", c.name.c_str());
        return 0;
    }
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", home.path().toLocal8Bit());
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication::setDesktopSettingsAware(false);
    ZeBaseModules::install();
    int qtArgc = 1;
    char name[] = "ulmi_soundcheck";
    char *qtArgv[] = {name, nullptr};
    ZeSingleApplication app(qtArgc, qtArgv, QStringLiteral("Kestrova"), QStringLiteral("kestrova.example"),
                            QStringLiteral("UlmisynthSoundcheck"));
    const QDir sound(QCoreApplication::applicationDirPath() + QStringLiteral("/../sound"));
    const QString musicFolder = sound.absoluteFilePath(QStringLiteral("music"));
    const QStringList songs = QDir(musicFolder).entryList({QStringLiteral("*.wav")}, QDir::Files, QDir::Name);
    g_music = songs.isEmpty() ? QString() : musicFolder + QLatin1Char('/') + songs.first();
    {
        ZeSettings s;
        s.setValue(QStringLiteral("audio/driver"), QStringLiteral("Wave File Output"));
        s.setValue(QStringLiteral("waveOutput/format"), QStringLiteral("float"));
        s.setValue(QStringLiteral("waveOutput/folder"), outFolder);
        s.setValue(QStringLiteral("language/language"), QStringLiteral("en"));
        s.setValue(QStringLiteral("audioFileBrowser/root"), musicFolder);
    }
    if (!ulmiStartForTool(app, sound.absoluteFilePath(QStringLiteral("tones"))))
        return 1;

    const std::vector<Case> all = cases();
    auto it = std::find_if(all.begin(), all.end(), [&](const Case &c) { return c.name == wanted; });
    if (it == all.end()) {
        std::fprintf(stderr, "unknown case %s\n", wanted.c_str());
        return 2;
    }
    const Case &c = *it;
    ZeAudioSys *sys = ZeAudioSys::instance();
    // The chain is built and set up before its first cycle.
    sys->beginChange();
    std::srand(3); // the band's noise
    TinnitusWindow *window = createTinnitusWindow(&app);
    window->start();
    window->show();
    TinnitusProcess *process = window->process();
    c.setup(process);
    ZeAudioChannel *channel = ZeAudioMixer::instance()->defaultOutputChannel();
    auto *gate = new Gate(process);
    channel->removeSource(process, -1);
    channel->addSource(gate, false, 0);
    size_t next = 0;
    gate->dueAt.store(next < c.steps.size() ? c.steps[next].at : -1);
    gate->last.store(c.cycles);
    sys->endChange();
    while (gate->cycles.load() < c.cycles) {
        if (next < c.steps.size() && gate->heldAt.load() == c.steps[next].at) {
            c.steps[next].change(process);
            ++next;
            gate->heldAt.store(-1);
            gate->dueAt.store(next < c.steps.size() ? c.steps[next].at : -1);
            gate->go.store(true);
        }
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // Silence from here on, the same for every build.
    sys->beginChange();
    channel->removeSource(gate, -1);
    sys->endChange();
    std::printf("%s: %d cycles\n", c.name.c_str(), gate->cycles.load());
    delete window;
    gate->release();
    return 0;
}
