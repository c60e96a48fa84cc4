#pragma once

#include <QPointer>

#include <atomic>

#include "audio/ZeAudioProcess.h"

class ZeSpectrum;
class ZeSpectrumTool;

// A left and a right spectrum tool as one node: the left tool shapes channel 0
// of the source, the right tool channel 1. The tools are its children and
// are deleted with it.
class ZeSpectrumToolAggregate : public ZeAudioProcess
{
    Q_OBJECT
public:
    explicit ZeSpectrumToolAggregate(bool makeTools = true, ZeMediaDevice *device = nullptr,
                                     ZeObject *owner = nullptr);
    ~ZeSpectrumToolAggregate() override;

    // Finds the child tools after a document was read (by their "rightTool" value).
    void connectTools();
    void loadCompleted() override;
    // GUI thread: sizes both tools' output frames for a source frame of
    // `count` partials (ZeSpectrumTool::setFrameCount); call it whenever the
    // source's frame size changes.
    void setFrameCount(int count);

    ZeSpectrum *outputSpectrum(int channel, int index) override;
    bool process() override;
    // Audio thread: both tools give again what they gave last, when that
    // was silence and their input stays as it was (ZeSpectrumTool::keepsSilence).
    bool keepsSilence() const;

    ZeSpectrumTool *leftTool() const { return m_leftTool.data(); }
    ZeSpectrumTool *rightTool() const { return m_rightTool.data(); }

protected:
    void detachDepartedProcess(IAudioNotifyReceiver *departed) override;

private:
    void attachTool(ZeSpectrumTool *tool);
    // Copies the guarded tool pointers into the plain ones the cycle reads;
    // with `bracket` no cycle runs while they change.
    void publishTools(bool bracket);

    QPointer<ZeSpectrumTool> m_leftTool;
    QPointer<ZeSpectrumTool> m_rightTool;
    std::atomic<ZeSpectrumTool *> m_audioLeft{nullptr};
    std::atomic<ZeSpectrumTool *> m_audioRight{nullptr};
    ZeSpectrum *m_capturedLeft = nullptr;
    ZeSpectrum *m_capturedRight = nullptr;
    bool m_leftRunning = false;
    bool m_rightRunning = false;
};
