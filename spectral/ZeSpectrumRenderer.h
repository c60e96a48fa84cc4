#pragma once

#include <array>
#include <atomic>

#include "audio/ZeAudioProcess.h"

class ZeSpectrumProcessor;

// Copies the partials of its spectrum sources, frame by frame, into voices of
// the process-wide oscillator pool, through one processor per source. It
// writes no audio of its own: the pool's slots are the hand-over point. After
// a note-off the copied amplitudes fade to silence over 0.125 s, and then the
// graph is asked to disconnect.
//
// Detached after construction: sources get processors only once
// attachProcessors has run. Processors are made and taken out inside the
// audio system's change bracket, so no cycle runs meanwhile; one taken out
// is deleted once a step the bracket gave up on has ended.
class ZeSpectrumRenderer : public ZeAudioProcess
{
    Q_OBJECT
public:
    static constexpr int MaxProcessors = 64;

    explicit ZeSpectrumRenderer(ZeMediaDevice *device = nullptr, ZeObject *owner = nullptr);
    ~ZeSpectrumRenderer() override;

    void addSource(ZeAudioProcess *source, bool adoptBusType = false, int port = 0) override;
    void removeSource(ZeAudioProcess *source, int port = -1) override;
    void attachProcessors();
    void detachProcessors();
    ZeSpectrumProcessor *findProcessor(ZeAudioProcess *source) const;
    int processorCount() const { return m_processorCount; }
    bool isAttached() const { return m_attached; }

    void noteOn(double frequency, double velocity, int channel) override;
    void noteOff(double velocity) override;
    bool process() override;

    double fadeLength() const { return m_fadeLength; }
    double fadeRemaining() const { return m_fadeRemaining.load(std::memory_order_relaxed); }
    double fadeStep() const { return m_fadeStep.load(std::memory_order_relaxed); }

protected:
    // Called on the audio thread when the fade has run out. It only sets the
    // graph's atomic disconnect request, which the GUI thread picks up; it
    // never posts an event or allocates here.
    virtual void requestGraphDisconnect();

private:
    bool makeProcessor(ZeAudioProcess *source);
    void deleteProcessorOf(ZeAudioProcess *source);
    void beginChange();
    void endChange();

    std::array<ZeSpectrumProcessor *, MaxProcessors> m_processors{};
    const double m_fadeLength = 0.125;
    std::atomic<double> m_fadeRemaining{0.0};
    std::atomic<double> m_fadeStep{0.0};
    // After a fade the slots stay silent until the next note-on, even
    // while the disconnect is still on its way.
    std::atomic<bool> m_faded{false};
    int m_processorCount = 0;
    bool m_attached = false;
};
