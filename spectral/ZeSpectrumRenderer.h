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
// audio system's change bracket, so no cycle runs meanwhile. The list of
// processors a cycle walks is never changed in place: a change publishes a
// new list, and the old list and a processor taken out are deleted once
// the steps under way (one the bracket gave up on among them) have ended.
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
    // Tests only: called inside findProcessor after each processor that
    // serves another source (with the source looked for and how many were
    // passed), so that a test can hold a cycle in the middle of a lookup.
    static void setLookupHook(void (*hook)(const ZeAudioProcess *wanted, int passed));
    int processorCount() const;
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
    // The processors in order, as published: read by the audio thread,
    // never written once published.
    struct ProcessorList
    {
        int count = 0;
        std::array<ZeSpectrumProcessor *, MaxProcessors> processors{};
    };

    bool makeProcessor(ZeAudioProcess *source);
    void deleteProcessorOf(ZeAudioProcess *source);
    // GUI thread: puts next in place of the current list, which goes once
    // the steps under way have ended, with `taken` (a processor taken out).
    void publish(ProcessorList *next, ZeSpectrumProcessor *taken);
    void beginChange();
    void endChange();

    std::atomic<ProcessorList *> m_processors{nullptr};
    const double m_fadeLength = 0.125;
    std::atomic<double> m_fadeRemaining{0.0};
    std::atomic<double> m_fadeStep{0.0};
    // After a fade the slots stay silent until the next note-on, even
    // while the disconnect is still on its way.
    std::atomic<bool> m_faded{false};
    bool m_attached = false;
};
