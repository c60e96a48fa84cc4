#include "audio/asio/drivers/ZeWaveFileDriver.h"

#include <cmath>
#include <cstring>

#include <QDateTime>

#include "audio/asio/ZeAsioConversion.h"
#include "audio/asio/drivers/ZeSilentDriver.h"
#include "core/ZeSettings.h"
#include "core/ZeUtilities.h"

namespace {

constexpr int64_t kHeaderIntervalNs = 1000000000;

} // namespace

ZeWaveFileDriver::ZeWaveFileDriver() : ZeAsioDriverBase(ZeSilentDriver::outputFormat(kName, ASIOSTInt16LSB))
{
}

ZeWaveFileDriver::~ZeWaveFileDriver()
{
    exit();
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
    return kAsioOk;
}

void ZeWaveFileDriver::closeDevice()
{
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
    if (!m_writer.isOpen() && !m_failed.load()) {
        std::string error;
        if (!openFile(error))
            return kAsioHardwareFailure;
    }
    return ZeAsioDriverBase::startDevice();
}

void ZeWaveFileDriver::stopDevice()
{
    ZeAsioDriverBase::stopDevice();
    // The thread is gone: the file is valid at every stop.
    if (m_writer.isOpen())
        m_writer.updateHeader();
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

    bool ok = m_writer.write(m_interleaved.data(), frames);
    const int64_t now = nanoseconds();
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
