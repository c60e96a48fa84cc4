#pragma once

#include <QList>

#include <atomic>
#include <memory>

#include "audio/ZeAudioProcess.h"
#include "audio/ZeAudioRingBuffer.h"
#include "audio/ZeMediaDevice.h"

class ZeAbstractAudio;
class ZeAudioDevice;
class ZeAudioSys;
class ZeBusNode;
class ZePerformanceDisplayer;

// One bus of the audio device: an input bus hands driver input to the
// graph, an output bus pulls its sources for the driver.
class ZeAudioBus : public ZeAudioProcess
{
public:
    ZeAudioBus(ZeMediaDevice *device, ZeAudioDevice *source, ZeBusNode *node, ZeObject *owner);
    ~ZeAudioBus() override;

    bool process() override;
    void updateChannelCount() override;
    // An output bus gives what its channels give.
    bool staysSilent() const override { return m_direction == 2 && sourcesStaySilent(); }

    int direction() const { return m_direction; }
    const QList<ZePinNode *> &pins() const { return m_pins; }

private:
    QList<ZePinNode *> m_pins;
    ZeAudioDevice *m_sourceDevice;
    int m_direction;
};

// Connects the driver to the audio graph: bus nodes and pins over the
// driver's channels, one ZeAudioBus per bus node, and the per-buffer work
// that renders the open output buses into the driver's channels. When the
// graph runs at its own block size, rings decouple it from the driver.
//
// Threads: processBuffer runs on the driver's thread inside the backend's
// busy guard; everything else on the GUI thread with the backend held or
// suspended. Rings are allocated on the GUI thread only.
class ZeAudioDevice : public ZeAudioProcess, public ZeMediaDevice
{
public:
    static constexpr int kMaxRings = 16;
    static constexpr int kTrackedChannels = 1024;
    static constexpr int kMaxRingChannels = 64;

    ZeAudioDevice(ZeAbstractAudio *backend, ZeObject *owner);
    ~ZeAudioDevice() override;

    // Lets every backend build, run and drop its device through this class.
    static void installHooks();

    bool process() override { return true; }
    float *inputBufferForPin(ZePinNode *pin) override;

    ZeAudioProcess *openInputBus(const QString &busName) override;
    ZeAudioProcess *openOutputBus(const QString &busName) override;
    void closeBus(ZeAudioProcess *bus) override;

    // Driver thread: one driver buffer.
    void processBuffer();
    // Driver thread, after processBuffer: what it put into the driver's
    // buffers is silence and stays so until a wake (every open output bus
    // says so), so the driver may rest.
    bool outputRests() const;

    void setMuted(bool muted) { m_muted.store(muted); }
    bool isMuted() const { return m_muted.load(); }
    const QList<ZeAudioBus *> &buses() const { return m_buses; }
    const QList<ZeAudioBus *> &outputBuses() const { return m_outputBuses; }
    ZeAbstractAudio *backend() const { return m_backend; }
    // The ring of the r-th open output bus; null when none is prepared.
    const ZeAudioRingBuffer *ring(int r) const;

    void blockSizeChanged() override;
    void audioSetupChanged() override;

private:
    ZeAudioProcess *openBus(const QString &busName, int direction);
    bool activatePins(ZeBusNode *node, bool on);
    void buildBuses(int direction);
    // GUI thread: rings for the open output buses at the current sizes, all
    // empty, so every bus renders in lockstep.
    void prepareRings();
    // Whether the graph runs at its own block size, through the rings.
    bool ringPath() const;
    // GUI thread: a ring for a bus that has just opened, in step with the
    // rings playing; the ring of a bus that has just closed leaves. The
    // other rings keep what they hold, and on the direct path nothing
    // changes at all: the bus joins and leaves with its use count.
    void addRingFor(ZeAudioBus *bus);
    void removeRingFor(ZeAudioBus *bus);
    void renderDirect(int frames, bool muted);
    void renderThroughRings(int frames, int block);

    QList<ZeAudioBus *> m_buses;
    QList<ZeAudioBus *> m_outputBuses;
    std::unique_ptr<ZeAudioRingBuffer> m_rings[kMaxRings];
    // The output bus each ring belongs to, in open order.
    ZeAudioBus *m_ringBus[kMaxRings] = {};
    int m_ringCount = 0;
    ZeAudioSys *m_sys;
    ZePerformanceDisplayer *m_displayer;
    ZeAbstractAudio *m_backend;
    bool m_written[kTrackedChannels] = {};
    std::atomic<bool> m_muted{false};
    bool m_renderedStraight = false; // driver thread
};
