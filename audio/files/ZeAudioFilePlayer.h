#pragma once

#include "audio/ZeAudioValueContainer.h"
#include "audio/files/ZeAudioFileReader.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <memory>

class ZeAudioBuffer;
class ZeAudioFile;

// Streams one WAV or AIFF file, picked from a music folder, to a stereo
// output, one block per cycle at the process's rate. The GUI thread loads
// files and writes the values; the audio thread reads the file in process().
//
// Positions count output frames at the process's rate; they are converted
// to and from time through the file's duration, so the end, "Locate" and
// the timer agree when the file has another rate.
class ZeAudioFilePlayer : public ZeAudioValueContainer
{
    Q_OBJECT

public:
    enum { PlayId = 1, LocateId = 2, LoopId = 3, AutoPlayId = 4, AudioFilesId = 5, InstanceId = 1001 };

    // The file browser lives above the audio library; it registers how to
    // open one for a player.
    using BrowserFactory = QWidget *(*)(const QString &rootPath, ZeAudioFilePlayer *player);
    static void setBrowserFactory(BrowserFactory factory);

    ZeAudioFilePlayer();
    ~ZeAudioFilePlayer() override;

    void setRootPath(const QString &path);
    QString rootPath() const { return m_rootPath; }
    void loadFile(const QString &path);
    double fileDuration() const;
    ZeAudioFile *file() const { return m_file; }
    using ZeAudioValueContainer::openEditor;
    void openEditor() override;

    bool process() override;
    void blockSizeChanged() override;

    bool isPlaying() const { return m_playing.load(); }
    int64_t playPosition() const { return m_playPosition.load(); }
    // The length of the loaded file in output frames at the process's rate.
    int64_t outputFrames() const { return outputFrames(m_file); }
    // The timer's step, every 111 ms while there is a play to follow: from
    // a play until the player has stopped and handed on its end.
    static constexpr int TimerMs = 111;
    void timerTick();
    bool timerRuns() const { return m_timerId != 0; }

signals:
    void located();

public slots:
    void valueChanged(QGuiValue *value) override;

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void updateFileBuffer();
    int64_t outputFrames(const ZeAudioFile *file) const;
    // Opens file for playing; answers why it cannot be played (a sentence
    // for the user), empty when it can.
    static QString playRefusal(ZeAudioFile *file);
    // Audio thread: the file ran out without Loop.
    void stopAtEnd();

    // A new one for every file: a cycle the lock gave up on may still be
    // reading through the old one.
    std::unique_ptr<ZeAudioFileReader> m_reader = std::make_unique<ZeAudioFileReader>();
    QString m_rootPath;
    // Written by the audio thread; a seek asks for a new one through
    // m_seekRequest, which the next cycle picks up before it reads.
    std::atomic<int64_t> m_playPosition{0};
    std::atomic<int64_t> m_seekRequest{-1};
    ZeAudioFile *m_file = nullptr;
    QPointer<QWidget> m_browser;
    ZeAudioBuffer *m_fileBuffer = nullptr;
    int64_t m_lastLocateUpdate = 0;
    std::atomic<bool> m_playing{false};
    std::atomic<bool> m_endReached{false};
    // The audio thread raises this when a file ran out; Play then rewinds,
    // unless the user located somewhere else in between.
    std::atomic<bool> m_stoppedAtEnd{false};
    std::atomic<bool> m_updatingLocate{false};
    QGuiValue *m_play = nullptr;
    QGuiValue *m_locate = nullptr;
    QGuiValue *m_loop = nullptr;
    QGuiValue *m_autoPlay = nullptr;
    QGuiValue *m_audioFiles = nullptr;
    int m_timerId = 0;
    // False while the start loads its first row: no box before the window.
    bool m_tellRefusals = true;
};
