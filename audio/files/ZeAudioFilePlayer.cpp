#include "audio/files/ZeAudioFilePlayer.h"

#include "audio/ZeAudioBuffer.h"
#include "audio/files/ZeAudioFile.h"
#include "core/QGuiValue.h"
#include "core/ZeSettings.h"
#include "core/ZeUtilities.h"
#include "core/platform/ZeClock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimerEvent>

#include <algorithm>
#include <cmath>

namespace {
ZeAudioFilePlayer::BrowserFactory g_browserFactory = nullptr;
const char *const rootKey = "audioFileBrowser/root";
} // namespace

void ZeAudioFilePlayer::setBrowserFactory(BrowserFactory factory)
{
    g_browserFactory = factory;
}

ZeAudioFilePlayer::ZeAudioFilePlayer() : ZeAudioValueContainer(nullptr, nullptr)
{
    setTypeName(QStringLiteral("ZeAudioFilePlayer"));
    setProcessName(QStringLiteral("Audio file player"));
    setInstanceId(InstanceId);
    setBusType(ZeBusStereo);
    m_play = addValue(QStringLiteral("Play"), PlayId, 0.0);
    m_locate = addValue(QStringLiteral("Locate"), LocateId, 0.0);
    m_loop = addValue(QStringLiteral("Loop"), LoopId, 0.0);
    m_autoPlay = addValue(QStringLiteral("AutoPlay"), AutoPlayId, 0.0);
    m_audioFiles = addValue(QStringLiteral("AudioFiles"), AudioFilesId, 0.0);

    QString root = ZeSettings().value(rootKey).toString();
    if (root.isEmpty())
        root = QDir(applicationDir()).absolutePath() + QStringLiteral("/sound/music");
    m_tellRefusals = false;
    setRootPath(root);
    m_tellRefusals = true;
}

ZeAudioFilePlayer::~ZeAudioFilePlayer()
{
    prepareDestroy();
    if (m_timerId)
        killTimer(m_timerId);
    if (m_file)
        m_file->release();
    m_file = nullptr;
    if (m_fileBuffer)
        m_fileBuffer->release();
    m_fileBuffer = nullptr;
    ZeSettings settings;
    settings.setValue(rootKey, m_rootPath);
    settings.save();
}

void ZeAudioFilePlayer::setRootPath(const QString &path)
{
    m_rootPath = path;
    QStringList names;
    const QFileInfoList entries =
        QDir(path).entryInfoList(QDir::Files | QDir::NoSymLinks, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo &info : entries) {
        const QString name = info.fileName();
        if (name.endsWith(QLatin1String(".wav")) || name.endsWith(QLatin1String(".aif")))
            names.append(name);
    }
    m_audioFiles->setMenuItems(names);
    // The list shows the value's row as chosen (its first row when the index
    // is outside the new list): that file is the loaded one, so Play plays
    // what the list shows. Setting the value to its own index changes
    // nothing, so the file is loaded here, not by the value's change.
    if (names.isEmpty()) {
        loadFile(QString());
        return;
    }
    int row = QGuiValue::menuIndex(m_audioFiles->value(), names.size());
    if (row < 0) {
        row = 0;
        m_audioFiles->setValue(0.0);
    }
    loadFile(path + QLatin1Char('/') + names.at(row));
}

double ZeAudioFilePlayer::fileDuration() const
{
    return m_file ? m_file->duration() : 0.0;
}

int64_t ZeAudioFilePlayer::outputFrames(const ZeAudioFile *file) const
{
    if (!file)
        return 0;
    const double fileRate = file->sampleRate();
    const double rate = sampleRate();
    if (fileRate == rate || !(fileRate > 0.0))
        return file->frameCount();
    return int64_t(double(file->frameCount()) * rate / fileRate);
}

void ZeAudioFilePlayer::loadFile(const QString &path)
{
    lock();
    // The same file by another spelling of its path is the same file.
    if (m_file && QDir::cleanPath(m_file->fileName()) == QDir::cleanPath(path)) {
        unlock();
        return;
    }
    // What a cycle the lock gave up on may still read goes through retire.
    if (m_file) {
        m_playing = false;
        m_play->setValue(0.0);
        retire([file = m_file] { file->release(); });
        m_file = nullptr;
    }
    m_playPosition = 0;
    m_seekRequest = -1;
    m_endReached = false;
    m_stoppedAtEnd = false;
    // A fresh reader for the new file, sized before it is swapped in.
    auto reader = std::make_unique<ZeAudioFileReader>();
    auto swapReader = [this, &reader] {
        m_reader.swap(reader);
        retire([old = std::move(reader)] {});
    };
    if (!path.isEmpty()) {
        ZeAudioFile *file = createAudioFile(path, nullptr);
        const QString refusal = file ? playRefusal(file) : QString();
        if (!refusal.isEmpty()) {
            file->release();
            swapReader();
            unlock();
            // Whatever keeps a row from playing (a FIFO or a device swapped
            // in since the list was read, a file that may not be read, one
            // damaged or cut short): the user is told why nothing plays.
            // Not at the start, before the window: no box waits there.
            if (m_tellRefusals)
                showWarning(nullptr, QCoreApplication::translate("ZeAudioFilePlayer", "Audio file"),
                            QCoreApplication::translate("ZeAudioFilePlayer", "%1 is not played. %2")
                                .arg(QFileInfo(path).fileName(), refusal),
                            QMessageBox::Ok);
            return;
        }
        m_file = file;
        if (m_file) {
            // Sized here so that streaming never allocates on the audio thread.
            reader->prepare(m_file->channelCount());
            if (m_autoPlay->value() > 0.0)
                m_play->setValue(1.0);
        }
    }
    swapReader();
    updateFileBuffer();
    unlock();
}

QString ZeAudioFilePlayer::playRefusal(ZeAudioFile *file)
{
    if (file->openRead()) {
        if (file->frameCount() > 0)
            return QString();
        return QCoreApplication::translate("ZeAudioFilePlayer",
                                           "It holds no sound: its data is missing or cut short.");
    }
    // Open, but its header is no audio header this reader knows.
    if (file->isOpen())
        return QCoreApplication::translate("ZeAudioFilePlayer",
                                           "It is no audio file that can be read: its header is damaged or cut short.");
    if (!file->exists())
        return readRefusal(ZeFileOpen::Missing);
    return file->errorString();
}

void ZeAudioFilePlayer::updateFileBuffer()
{
    ZeAudioBuffer *fresh = nullptr;
    if (m_file) {
        const int frames = outputBuffer() ? outputBuffer()->frameCount() : 0;
        if (m_fileBuffer && m_fileBuffer->channelCount() == m_file->channelCount()
            && m_fileBuffer->frameCount() == frames)
            return;
        fresh = new ZeAudioBuffer(frames, 0);
        fresh->setBusType(busTypeForChannelCount(m_file->channelCount()), m_file->channelCount());
    }
    // The old one may still be filled by a cycle the lock gave up on.
    if (ZeAudioBuffer *old = m_fileBuffer)
        retire([old] { old->release(); });
    m_fileBuffer = fresh;
}

void ZeAudioFilePlayer::blockSizeChanged()
{
    ZeAudioValueContainer::blockSizeChanged();
    lock();
    updateFileBuffer();
    unlock();
}

void ZeAudioFilePlayer::stopAtEnd()
{
    m_stoppedAtEnd = true;
    // Before playing goes down: a timer that finds it down finds this too.
    m_endReached = true;
    m_playing = false;
}

bool ZeAudioFilePlayer::process()
{
    if (!beginCycle())
        return hasOutput();
    const int64_t seek = m_seekRequest.exchange(-1);
    if (seek >= 0)
        m_playPosition = seek;
    ZeAudioBuffer *out = outputBuffer();
    if (out)
        out->clear();
    // Taken once: a change the lock could not hold back until this cycle
    // ended swaps in others, and keeps these until it has.
    ZeAudioFile *const file = m_file;
    ZeAudioBuffer *const fileBuffer = m_fileBuffer;
    ZeAudioFileReader &reader = *m_reader;
    // The buffer is remade on the GUI thread only; until it fits, silence.
    if (!file || !m_playing || !out || !fileBuffer || fileBuffer->frameCount() != out->frameCount())
        return endCycle(false);

    const bool loop = m_loop->value() > 0.0;
    const int64_t total = outputFrames(file);
    const int frames = fileBuffer->frameCount();
    const int channels = std::min(fileBuffer->channelCount(), int(ZeAudioFileReader::MaxChannels));
    float **buffers = fileBuffer->channels();
    float *targets[ZeAudioFileReader::MaxChannels];
    int64_t position = m_playPosition;
    int done = 0;
    // Where in this block a pass over the whole file begins (-1: none yet).
    int wholeFile = -1;
    bool ended = false;
    // A looped file at another rate is one stream of the reader, which plays
    // it as an endless repetition: the frame after the last is frame 0, also
    // between the two for the interpolation, and the position in the file
    // runs on across the wrap and the blocks. The reader answers where the
    // block ends as an output frame.
    const bool streamed = loop && total > 0 && file->sampleRate() != sampleRate();
    if (streamed) {
        for (int c = 0; c < channels; ++c)
            targets[c] = buffers[c];
        int64_t next = 0;
        if (reader.readLooped(file, sampleRate(), targets, position, frames, next)) {
            position = next;
            done = frames;
        } else {
            // An unreadable file is not read again in this block.
            position = 0;
        }
    }
    // A looped file goes on from its start inside the same block: the wrap
    // has no gap, whatever the file's length. A file shorter than a block
    // fills it with as many passes as fit, read once and copied after.
    while (!streamed && done < frames) {
        if (position >= total) {
            if (!loop || total <= 0) {
                ended = true;
                break;
            }
            position = 0;
        }
        const int64_t n = std::min<int64_t>(total - position, frames - done);
        if (position == 0 && wholeFile >= 0) {
            for (int c = 0; c < channels; ++c)
                std::copy_n(buffers[c] + wholeFile, n, buffers[c] + done);
            position = n;
            done += int(n);
            continue;
        }
        if (position == 0 && n == total)
            wholeFile = done;
        for (int c = 0; c < channels; ++c)
            targets[c] = buffers[c] + done;
        if (!reader.readFrames(file, sampleRate(), targets, position, n, nullptr)) {
            // An unreadable file is not read again in this block.
            if (loop)
                position = 0;
            else
                ended = true;
            break;
        }
        position += n;
        done += int(n);
        if (!loop && position >= total - 2) {
            ended = true;
            break;
        }
    }
    if (loop && position >= total)
        position = 0;
    m_playPosition = position;
    if (ended)
        stopAtEnd();
    if (done == 0)
        return endCycle(false);
    // A short final read leaves the rest of the block silent, not the last block's tail.
    for (int c = 0; c < channels && done < frames; ++c)
        std::fill(buffers[c] + done, buffers[c] + frames, 0.0f);
    out->mixFrom(fileBuffer);
    return endCycle(true);
}

void ZeAudioFilePlayer::valueChanged(QGuiValue *value)
{
    if (!value)
        return;
    switch (value->id()) {
    case PlayId:
        if (value->value() > 0.0 && !m_file) {
            value->setValue(0.0);
        } else {
            const bool play = value->value() > 0.0;
            // A file that has played to its end plays again from its start;
            // the request is in place before the audio thread sees Play.
            if (play && m_stoppedAtEnd.exchange(false))
                m_seekRequest = 0;
            m_playing = play;
            // The timer follows the play only while there is one to follow.
            if (play && !m_timerId)
                m_timerId = startTimer(TimerMs, Qt::CoarseTimer);
        }
        break;
    case LocateId: {
        if (!m_file || m_updatingLocate)
            return;
        const double duration = fileDuration();
        const double t = value->value() * duration;
        if (!(t >= 0.0) || t >= duration)
            return;
        m_seekRequest = int64_t(double(outputFrames()) * (t / duration));
        m_stoppedAtEnd = false;
        emit located();
        break;
    }
    case AudioFilesId: {
        const QStringList items = value->menuItems();
        const int i = QGuiValue::menuIndex(value->value(), items.size());
        if (i >= 0 && i < items.size())
            loadFile(m_rootPath + QLatin1Char('/') + items.at(i));
        break;
    }
    default:
        break;
    }
}

void ZeAudioFilePlayer::timerTick()
{
    if (m_endReached.exchange(false))
        m_play->setValue(0.0);
    if (!m_playing) {
        // Stopped, and no end left to hand on: nothing to follow until the
        // next play.
        if (m_timerId && !m_endReached.load()) {
            killTimer(m_timerId);
            m_timerId = 0;
        }
        return;
    }
    const int64_t now = milliseconds();
    if (now - m_lastLocateUpdate < 501)
        return;
    m_lastLocateUpdate = now;
    const int64_t frames = outputFrames();
    const double v = frames > 0 ? double(m_playPosition.load()) / double(frames) : 0.0;
    if (v == m_locate->value())
        return;
    m_updatingLocate = true;
    m_locate->setValue(v);
    m_updatingLocate = false;
}

void ZeAudioFilePlayer::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_timerId)
        timerTick();
    else
        ZeAudioValueContainer::timerEvent(event);
}

void ZeAudioFilePlayer::openEditor()
{
    if (!m_browser && g_browserFactory)
        m_browser = g_browserFactory(m_rootPath, this);
    if (m_browser)
        m_browser->show();
    setUseNodeSkinFile(true);
}
