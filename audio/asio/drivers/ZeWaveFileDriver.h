#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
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
//
// The recordings share their disk with the settings and the presets. So a
// recording ends, its header true to its data, while a reserve is still free
// there, and at once when the disk, the quota or the session's file-size
// limit is full; the driver then runs on in real time without writing.
// The free space is measured on a thread of its own (the callback thread
// only compares two counters): at each start, and four times a second
// while running. What a start may write is what was free at the last
// measurement less the reserve, so the callback thread never passes it.
class ZeWaveFileDriver : public ZeAsioDriverBase
{
public:
    static constexpr const char *kName = "Wave File Output";
    // What a recording leaves free on its disk.
    static constexpr int64_t kDiskReserveBytes = int64_t(64) * 1024 * 1024;
    static constexpr int kRoomCheckMs = 250;

    // Free bytes, for an ordinary user, on the disk that holds folder;
    // negative when unknown (nothing is then held back).
    using FreeSpaceProbe = std::function<int64_t(const std::string &folder)>;
    static int64_t systemFreeSpace(const std::string &folder);
    // For tests, set while no wave driver runs: another probe (empty: the
    // system's figure) and another reserve (negative: kDiskReserveBytes).
    static void setFreeSpaceProbe(FreeSpaceProbe probe);
    static void setDiskReserve(int64_t bytes);

    ZeWaveFileDriver();
    ~ZeWaveFileDriver() override;

    // The folder used when the setting is absent.
    static std::string defaultFolder();
    // Path of the file being written (empty when none); GUI thread, stopped.
    std::string currentPath() const { return m_writer.path(); }
    // The recording ended for want of room.
    bool stoppedForRoom() const { return m_noRoom.load(); }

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
    // Watch thread or GUI thread (nothing else measures).
    void measureRoom();
    void startWatch();
    void stopWatch();
    // Callback thread: the last whole frames are in, the header is true.
    void endForRoom(int error);
    // Not on the callback thread: one line saying that and why it ended.
    void tellNoRoom();

    ZeWaveFileWriter m_writer;
    std::string m_folder;
    bool m_float = false;
    bool m_realTime = true;
    double m_maxSeconds = 3600.0;
    std::vector<unsigned char> m_interleaved;
    int64_t m_lastHeaderNs = 0;
    std::atomic<bool> m_failed{false};
    std::atomic<bool> m_newFile{false};

    // Bytes written since the first start, and what may be written before
    // the reserve is reached (set by whoever measures).
    std::atomic<int64_t> m_bytesWritten{0};
    std::atomic<int64_t> m_bytesAllowed{INT64_MAX};
    std::atomic<bool> m_noRoom{false};
    std::atomic<int> m_noRoomError{0}; // 0: the reserve was reached
    std::atomic<bool> m_toldNoRoom{false};
    std::thread m_watch;
    std::mutex m_watchLock;
    std::condition_variable m_watchWake;
    bool m_watchRun = false;
};
