#pragma once

// Told by the audio system when the audio setup, block size or sample rate
// changes. The process flag marks audio processes: when one of them leaves,
// the audio system asks all the others to let go of it.
class IAudioNotifyReceiver
{
public:
    explicit IAudioNotifyReceiver(bool isAudioProcess = false) : m_isAudioProcess(isAudioProcess) {}
    virtual ~IAudioNotifyReceiver() = default;

    virtual void audioSetupChanged() {}
    virtual void blockSizeChanged() {}
    virtual void sampleRateChanged() {}
    virtual void setBlockSize(int frames) { (void)frames; }

    bool isAudioProcess() const { return m_isAudioProcess; }

    // Called on every remaining audio process when another audio process
    // leaves the audio system: drop it from every input port.
    virtual void detachDepartedProcess(IAudioNotifyReceiver *departed) { (void)departed; }

protected:
    void setAudioProcess(bool on) { m_isAudioProcess = on; }

private:
    bool m_isAudioProcess;
};
