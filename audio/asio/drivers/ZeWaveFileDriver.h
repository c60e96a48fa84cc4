#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "audio/asio/drivers/ZeWaveFileWriter.h"
#include "audio/asio/host/ZeAsioDriverBase.h"

// "Wave File Output": writes what it plays into a new WAV file in a fixed
// folder, paced in real time or, for offline rendering, as fast as possible.
// Its settings (read at each init):
//   "waveOutput/folder"     default: documents folder + "/UlmiSynth/"
//   "waveOutput/format"     "int16" (default) or "float"
//   "waveOutput/maxSeconds" length cap of one file, default 3600
//   "waveOutput/realTime"   true (default); false runs as fast as possible
//   "waveOutput/channels"   2 (default) .. 8
// One file per init, opened at the first start; a rate change starts a new one.
class ZeWaveFileDriver : public ZeAsioDriverBase
{
public:
    static constexpr const char *kName = "Wave File Output";

    ZeWaveFileDriver();
    ~ZeWaveFileDriver() override;

    // The folder used when the setting is absent.
    static std::string defaultFolder();
    // Path of the file being written (empty when none); GUI thread, stopped.
    std::string currentPath() const { return m_writer.path(); }

protected:
    ASIOError openDevice(ASIODriverInfo *info) override;
    void closeDevice() override;
    ASIOError startDevice() override;
    void stopDevice() override;
    void buffersCreated() override;
    void rateChanged(double rate) override;
    void deliverHalf(int half) override;
    bool pacedRealTime() const override;

private:
    bool openFile(std::string &error);

    ZeWaveFileWriter m_writer;
    std::string m_folder;
    bool m_float = false;
    bool m_realTime = true;
    double m_maxSeconds = 3600.0;
    std::vector<unsigned char> m_interleaved;
    int64_t m_lastHeaderNs = 0;
    std::atomic<bool> m_failed{false};
    std::atomic<bool> m_newFile{false};
};
