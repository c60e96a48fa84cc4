#include "audio/asio/drivers/ZeWaveFileDriver.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <QDateTime>

#include <sys/statvfs.h>

#include "audio/asio/ZeAsioConversion.h"
#include "audio/asio/drivers/ZeSilentDriver.h"
#include "core/ZeSettings.h"
#include "core/ZeUtilities.h"

namespace {

constexpr int64_t kHeaderIntervalNs = 1000000000;

std::mutex g_probeLock;
ZeWaveFileDriver::FreeSpaceProbe g_probe;
std::atomic<int64_t> g_reserve{-1};

int64_t reserveBytes()
{
    const int64_t r = g_reserve.load();
    return r < 0 ? ZeWaveFileDriver::kDiskReserveBytes : r;
}

int64_t freeSpace(const std::string &folder)
{
    ZeWaveFileDriver::FreeSpaceProbe probe;
    {
        std::lock_guard<std::mutex> lock(g_probeLock);
        probe = g_probe;
    }
    return probe ? probe(folder) : ZeWaveFileDriver::systemFreeSpace(folder);
}

std::string sizeText(int64_t bytes)
{
    if (bytes >= 1024 * 1024)
        return std::to_string(bytes / (1024 * 1024)) + " MB";
    return std::to_string(bytes / 1024) + " KB";
}

} // namespace

int64_t ZeWaveFileDriver::systemFreeSpace(const std::string &folder)
{
    struct statvfs vfs;
    if (::statvfs(folder.c_str(), &vfs) != 0)
        return -1;
    return int64_t(vfs.f_bavail) * int64_t(vfs.f_frsize);
}

void ZeWaveFileDriver::setFreeSpaceProbe(FreeSpaceProbe probe)
{
    std::lock_guard<std::mutex> lock(g_probeLock);
    g_probe = std::move(probe);
}

void ZeWaveFileDriver::setDiskReserve(int64_t bytes)
{
    g_reserve.store(bytes);
}

ZeWaveFileDriver::ZeWaveFileDriver() : ZeAsioDriverBase(ZeSilentDriver::outputFormat(kName, ASIOSTInt16LSB))
{
}

ZeWaveFileDriver::~ZeWaveFileDriver()
{
    exit();
    stopWatch();
}

std::string ZeWaveFileDriver::defaultFolder()
{
    // The presets' folder: one folder of ours among the user's documents.
    return (documentsDir() + "/UlmiSynth/").toStdString();
}

ASIOError ZeWaveFileDriver::openDevice(ASIODriverInfo *info)
{
    ZeSettings s;
    QString folder = s.value("waveOutput/folder").toString();
    if (folder.trimmed().isEmpty())
        folder = QString::fromStdString(defaultFolder());
    m_float = s.value("waveOutput/format", "int16").toString().trimmed().compare("float", Qt::CaseInsensitive) == 0;
    m_realTime = s.value("waveOutput/realTime", true).toBool();
    bool ok = false;
    const double maxSeconds = s.value("waveOutput/maxSeconds", 3600.0).toDouble(&ok);
    m_maxSeconds = (ok && std::isfinite(maxSeconds) && maxSeconds > 0.0) ? maxSeconds : 3600.0;
    const int channels = s.value("waveOutput/channels", 2).toInt(&ok);

    Format &f = mutableFormat();
    f.outputs = ok ? std::max(2, std::min(8, channels)) : 2;
    f.type = m_float ? ASIOSTFloat32LSB : ASIOSTInt16LSB;

    if (!ensureDirectory(folder)) {
        copyText(info->errorMessage, "cannot create " + folder.toStdString());
        return kAsioHardwareFailure;
    }
    m_folder = folder.toStdString();
    m_failed.store(false);
    m_newFile.store(false);
    m_bytesWritten.store(0);
    m_bytesAllowed.store(INT64_MAX);
    m_noRoom.store(false);
    m_noRoomError.store(0);
    m_toldNoRoom.store(false);
    return kAsioOk;
}

void ZeWaveFileDriver::closeDevice()
{
    stopWatch();
    m_writer.close();
}

void ZeWaveFileDriver::buffersCreated()
{
    const size_t bytes = m_float ? 4 : 2;
    m_interleaved.assign(static_cast<size_t>(bufferSize()) * static_cast<size_t>(format().outputs) * bytes, 0);
}

bool ZeWaveFileDriver::openFile(std::string &error)
{
    const std::string stem =
        "Ulmisynth " + QDateTime::currentDateTime().toString("yyyy-MM-dd hh-mm-ss").toStdString();
    const int rate = static_cast<int>(std::lround(currentRate()));
    if (!m_writer.create(m_folder, stem, format().outputs, rate, m_float, error))
        return false;
    // Clamped while still a double: a cap of 1e300 seconds is no frame
    // count, and converting it would be undefined (it came out as 0). The
    // writer holds it to what a WAV file takes.
    const double frames = std::floor(m_maxSeconds * rate);
    m_writer.setMaxFrames(frames < 0x1p62 ? static_cast<int64_t>(frames) : int64_t(1) << 62);
    m_lastHeaderNs = nanoseconds();
    return true;
}

ASIOError ZeWaveFileDriver::startDevice()
{
    measureRoom();
    if (!m_writer.isOpen() && !m_failed.load()) {
        if (m_bytesAllowed.load() <= m_bytesWritten.load()) {
            // Not even a header's worth above the reserve: no file at all.
            m_failed.store(true);
            m_noRoom.store(true);
            tellNoRoom();
        } else {
            std::string error;
            if (!openFile(error))
                return kAsioHardwareFailure;
        }
    }
    if (m_writer.isOpen())
        startWatch();
    const ASIOError r = ZeAsioDriverBase::startDevice();
    if (r != kAsioOk)
        stopWatch();
    return r;
}

void ZeWaveFileDriver::stopDevice()
{
    ZeAsioDriverBase::stopDevice();
    stopWatch();
    // The thread is gone: the file is valid at every stop.
    if (m_writer.isOpen())
        m_writer.updateHeader();
    if (m_noRoom.load())
        tellNoRoom();
}

void ZeWaveFileDriver::measureRoom()
{
    // The count first: what is written after it is already missing from
    // the free space, so the allowance errs on the safe side.
    const int64_t written = m_bytesWritten.load();
    const int64_t free = freeSpace(m_folder);
    if (free >= 0)
        m_bytesAllowed.store(written + free - reserveBytes());
}

void ZeWaveFileDriver::startWatch()
{
    if (m_watch.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(m_watchLock);
        m_watchRun = true;
    }
    try {
        m_watch = std::thread([this] {
            std::unique_lock<std::mutex> lock(m_watchLock);
            while (m_watchRun) {
                m_watchWake.wait_for(lock, std::chrono::milliseconds(kRoomCheckMs), [this] { return !m_watchRun; });
                if (!m_watchRun)
                    break;
                lock.unlock();
                if (m_noRoom.load())
                    tellNoRoom();
                else
                    measureRoom();
                lock.lock();
            }
        });
    } catch (...) {
        // No watch: the allowance of the start still holds.
        std::lock_guard<std::mutex> lock(m_watchLock);
        m_watchRun = false;
    }
}

void ZeWaveFileDriver::stopWatch()
{
    {
        std::lock_guard<std::mutex> lock(m_watchLock);
        m_watchRun = false;
    }
    m_watchWake.notify_all();
    if (m_watch.joinable())
        m_watch.join();
}

void ZeWaveFileDriver::endForRoom(int error)
{
    m_noRoomError.store(error);
    m_failed.store(true);
    m_writer.close();
    m_noRoom.store(true);
}

void ZeWaveFileDriver::tellNoRoom()
{
    if (m_toldNoRoom.exchange(true))
        return;
    const int error = m_noRoomError.load();
    const std::string why = error == EFBIG ? "the file-size limit of this session (ulimit -f) was reached"
                            : error != 0   ? "its disk is full"
                                           : "less than " + sizeText(reserveBytes()) + " would be left on its disk";
    const std::string path = m_writer.path();
    if (path.empty())
        std::fprintf(stderr, "Ulmisynth: nothing is recorded into %s: %s.\n", m_folder.c_str(), why.c_str());
    else
        std::fprintf(stderr, "Ulmisynth: recording into %s stopped: %s.\n", path.c_str(), why.c_str());
}

void ZeWaveFileDriver::rateChanged(double)
{
    if (isRunning()) {
        m_newFile.store(true); // the callback thread starts the new file
    } else if (m_writer.isOpen()) {
        m_writer.close(); // the next start opens one at the new rate
    }
}

bool ZeWaveFileDriver::pacedRealTime() const
{
    return m_realTime || m_failed.load() || !m_writer.isOpen() || m_writer.isFull();
}

void ZeWaveFileDriver::deliverHalf(int half)
{
    if (m_newFile.exchange(false) && !m_failed.load()) {
        m_writer.close();
        std::string error;
        if (!openFile(error)) {
            m_failed.store(true);
            sendMessage(kAsioResetRequest, 0);
            return;
        }
    }
    if (!m_writer.isOpen() || m_writer.isFull() || m_failed.load())
        return;

    const int channels = format().outputs;
    const int frames = bufferSize();
    if (m_float) {
        auto *dst = reinterpret_cast<float *>(m_interleaved.data());
        for (int c = 0; c < channels; ++c) {
            const unsigned char *src = channelHalf(false, c, half);
            for (int i = 0; i < frames; ++i) {
                float v = 0.0f;
                if (src)
                    std::memcpy(&v, src + 4 * static_cast<size_t>(i), 4);
                // Nothing beyond full scale reaches the file, and no NaN.
                dst[static_cast<size_t>(i) * channels + c] = zeAsioClampSample(v);
            }
        }
    } else {
        auto *dst = reinterpret_cast<int16_t *>(m_interleaved.data());
        for (int c = 0; c < channels; ++c) {
            const unsigned char *src = channelHalf(false, c, half);
            for (int i = 0; i < frames; ++i) {
                int16_t v = 0;
                if (src)
                    std::memcpy(&v, src + 2 * static_cast<size_t>(i), 2);
                dst[static_cast<size_t>(i) * channels + c] = v;
            }
        }
    }

    // Only what the last measurement left above the reserve goes in.
    const int64_t frameBytes = int64_t(channels) * (m_float ? 4 : 2);
    const int64_t room = m_bytesAllowed.load(std::memory_order_relaxed) - m_bytesWritten.load(std::memory_order_relaxed);
    int take = frames;
    if (room < int64_t(frames) * frameBytes)
        take = static_cast<int>(std::max<int64_t>(0, room / frameBytes));
    const int64_t before = m_writer.frames();
    bool ok = take == 0 || m_writer.write(m_interleaved.data(), take);
    m_bytesWritten.fetch_add((m_writer.frames() - before) * frameBytes, std::memory_order_relaxed);
    if (take < frames || (!ok && ZeWaveFileWriter::isNoRoom(m_writer.lastError()))) {
        // Out of room: the recording ends here, and the driver runs on.
        endForRoom(ok ? 0 : m_writer.lastError());
        return;
    }
    const int64_t now = nanoseconds();
    // The interval counts from the file's first frames, not from its open:
    // however late the callback thread came, the first header holds about
    // a second of sound.
    if (before == 0)
        m_lastHeaderNs = now;
    if (ok && (m_writer.isFull() || now - m_lastHeaderNs >= kHeaderIntervalNs)) {
        ok = m_writer.updateHeader();
        m_lastHeaderNs = now;
    }
    if (!ok) {
        // The disk is full or gone: keep what was written, ask for a reset.
        m_failed.store(true);
        m_writer.close();
        sendMessage(kAsioResetRequest, 0);
    }
}
