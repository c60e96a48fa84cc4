#pragma once

#include <QPointer>
#include <QWidget>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>

#include "app/UlmiGenerator.h"
#include "audio/ZeAudioValueContainer.h"
#include "audio/ZeGainRamp.h"
#include "audio/files/ZeAudioFilePlayer.h"
#include "core/QGuiValue.h"
#include "spectral/ZeSpectrumRealProcessor.h"
#include "spectral/ZeSpectrumTool.h"

class ZeAudioGraph;
class ZeNoiseGenerator;
class ZeSpectrumPhaseRendererProcess;
class ZeSpectrumToolAggregate;

// The application's sound: one process at the mixer's default output that
// pulls a private graph. One of three sources (band generator, file player
// behind live analysis, synthesiser) feeds the two ear tools, whose curves
// follow the user's tinnitus settings; the resynthesis and a noise generator
// are mixed at the graph's output. The settings live across runs.
class TinnitusProcess : public ZeAudioValueContainer, public IValueTextProvider
{
    Q_OBJECT

public:
    enum ValueId {
        FrequencyLeftId = 1,
        FrequencyFineLeftId = 2,
        WidthLeftId = 3,
        SlopeLeftId = 4,
        FrequencyRightId = 5,
        FrequencyFineRightId = 6,
        WidthRightId = 7,
        SlopeRightId = 8,
        AmountLeftId = 9,
        AmountRightId = 10,
        ChannelLinkId = 13,
        PitchShiftId = 14,
        SynthId = 15,
        AddGenerateId = 16,
        NoiseVolumeId = 17,
        NoisePinkId = 18,
        SourceId = 19,
        RecordId = 20,
        BoostLeftId = 21,
        BoostRightId = 22,
    };
    enum Source { NoSource = -1, GenerateSource = 0, PlayerSource = 1, SynthSource = 2 };
    using KeptEars = std::array<double, 8>;
    static constexpr int InstanceId = 1000;
    static constexpr int BinCount = 1024;
    static constexpr int BlockFrames = 512;

    // The synthesiser (source 2) is built elsewhere; until one is registered
    // the Synth source is silence. The factory is asked once per process.
    using SynthFactory = ZeAudioValueContainer *(*)();
    static void setSynthFactory(SynthFactory factory);

    TinnitusProcess();
    ~TinnitusProcess() override;

    bool process() override;
    // Its last cycle rested on silence (nothing started, no noise, the
    // resynthesis rung out) and nothing asked for another since: every
    // later cycle would give the same silence until a change wakes the
    // output.
    bool staysSilent() const override;
    void renotifyValues() override;
    void audioSetupChanged() override;
    void blockSizeChanged() override;
    void sampleRateChanged() override;

    QString valueToText(QGuiValue *value) override;
    void textToValue(QGuiValue *value, const QString &text) override;

    // Writes one ear's curve into the tool's bin gains (GUI thread).
    void computeEarCurve(ZeSpectrumTool *target, double centre, double bandWidth, double flankSlope, double depth,
                         double shoulderBoost);

    QWidget *generatorPanel();
    QWidget *synthPanel();

    // Before the program ends (GUI thread): the whole output fades to
    // silence over about 20 ms and stays silent. Waits until the audio
    // thread has played that fade and enough silence after it to flush the
    // driver's buffers; answers at once when nothing sounds or the driver
    // is suspended, and gives up when no cycle has come for a while or the
    // bound has passed. False when it gave up. The quit must be over within
    // a second, so the bound is well under that: slow cycles lose their
    // fade's tail rather than hold the quit up. A source switch fades out
    // the same way, but only until its change is made.
    bool fadeOutForQuit(int stallMs = 300, int boundMs = 400);
    // GUI thread: a change of the audio setup (another driver, say) while
    // sound may play. The output fades out as for a page change, the change
    // runs inside the change bracket, and the output fades in again after
    // it, so neither the old driver nor the new one hears a cut.
    void changeAudioSetup(const std::function<void()> &change);

    // Writes its settings now, as its destruction does.
    void keepSettings() { saveSettings(); }

    int source() const { return m_source; }
    bool isBypassed() const { return m_bypass.load(); }
    void setBypass(bool on) { m_bypass.store(on); }
    ZeAudioGraph *audioGraph() const { return m_graph; }
    UlmiGenerator *generator() const { return m_generator.data(); }
    ZeAudioFilePlayer *player() const { return m_player.data(); }
    ZeAudioValueContainer *synth() const { return m_synth.data(); }
    ZeSpectrumTool *leftTool() const { return m_leftTool.data(); }
    ZeSpectrumTool *rightTool() const { return m_rightTool.data(); }
    ZeSpectrumToolAggregate *aggregate() const { return m_aggregate; }
    ZeNoiseGenerator *noise() const { return m_noise; }
    ZeSpectrumRealProcessor *realProcessor() const { return m_realProcessor.data(); }
    ZeSpectrumPhaseRendererProcess *renderer() const { return m_renderer; }

signals:
    void graphChanged();

public slots:
    void valueChanged(QGuiValue *value) override;
    void playerStarted(QGuiValue *value);
    void playerLocated();
    void sourceStarted(QGuiValue *value);
    void audioGraphChanged(ZeAudioGraph *graph);

private:
    void updateFilter(int which);
    void switchSource();
    void attachToOutput();
    void buildGraph();
    void restoreSettings();
    void saveSettings();
    void leaveSource(int old);
    void enterSource(bool changed);
    // Adds a process once, retained: the graph releases what it removes.
    void addToGraph(ZeAudioProcess *process, int x, int y);
    double number(int id, double fallback = 0.0);
    void setNumber(int id, double v);
    void keepEars();
    void restoreEars();
    // GUI thread: the next cycle runs the whole chain (see m_chainTouched);
    // a resting output wakes for it.
    void touchChain();
    // Audio thread: the output fade, and whether the output is silent.
    void finishOutput(ZeAudioBuffer *out);
    // GUI thread: fades the output out and waits as fadeOutForQuit says.
    bool fadeOut(int stallMs, int boundMs);
    // Inside the change bracket: the output comes back (after one frame of
    // the resynthesis, over about 20 ms), unless the program is quitting.
    void endFade();

    ZeAudioGraph *m_graph = nullptr;
    ZeSpectrumPhaseRendererProcess *m_renderer = nullptr;
    QPointer<ZeSpectrumRealProcessor> m_realProcessor;
    QPointer<ZeAudioValueContainer> m_synth;
    QPointer<UlmiGenerator> m_generator;
    QPointer<ZeAudioFilePlayer> m_player;
    QPointer<ZeSpectrumTool> m_leftTool;
    QPointer<ZeSpectrumTool> m_rightTool;
    ZeSpectrumToolAggregate *m_aggregate = nullptr;
    ZeNoiseGenerator *m_noise = nullptr;
    // What the audio thread uses: set only inside the change bracket.
    std::atomic<ZeSpectrumRealProcessor *> m_cycleRealProcessor{nullptr};
    // The node whose frames feed the ear tools: the generator, the
    // synthesiser or the live analysis (set inside the change bracket).
    std::atomic<ZeAudioProcess *> m_cycleSource{nullptr};
    // GUI thread: something the chain's frames depend on changed, so the
    // next cycle makes them again before any cycle may rest.
    std::atomic<bool> m_chainTouched{true};
    // Audio thread: cycles in a row whose source had nothing to give.
    int m_idleCycles = 0;
    int m_source = NoSource;
    std::atomic<bool> m_bypass{false};
    std::atomic<bool> m_stopped{false};
    std::atomic<bool> m_located{false};
    // The generator or the synthesiser was started: its sound fades in.
    std::atomic<bool> m_started{false};
    // The output fade before a quit or a source switch: asked by the GUI
    // thread, played and reported by the audio thread, which alone touches
    // the gain and the frame count. Only the GUI thread, inside the change
    // bracket, takes a switch's fade back.
    std::atomic<bool> m_fadeRequested{false};
    std::atomic<int> m_fadeTailFrames{0};
    std::atomic<bool> m_fadeDone{false};
    std::atomic<bool> m_lastBlockSilent{true};
    std::atomic<int64_t> m_renderedCycles{0};
    // Audio thread: the audio system's cycle whose block rests (see
    // staysSilent), or -1.
    int64_t m_restsAt = -1;
    // Audio thread: held silent while a fade is asked, for a frame more
    // once it is taken back.
    ZeHeldGainRamp m_outputGain;
    int64_t m_silentAfterFade = 0;
    // GUI thread: the quit fade is never taken back.
    bool m_quitting = false;
    bool m_guard = false;
    // Whether this process feeds the mixer's default output channel yet.
    bool m_attached = false;
    bool m_readingBack = false;
    bool m_savedLink = true;
    // The ears' own settings while Generate pins them and ties the right
    // ear to the generator.
    KeptEars m_keptEars{};
    bool m_haveKeptEars = false;
    // The sources' editor panels while they live (the view owns them).
    QPointer<QWidget> m_generatorPanel;
    QPointer<QWidget> m_synthPanel;
};
