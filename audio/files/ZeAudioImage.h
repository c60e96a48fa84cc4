#pragma once

#include <cstdint>

#include "audio/files/ZeMediaImage.h"

class ZeAudioFile;
class ZeAudioImageFile;

// The overview image of an audio file: its ".peak" file, built in the
// background when missing, answers the peaks a waveform view draws.
// imageChanged is emitted when a build ends.
class ZeAudioImage : public ZeMediaImage
{
    Q_OBJECT

public:
    explicit ZeAudioImage(QObject *mediaObject = nullptr);
    ~ZeAudioImage() override;

    bool isBuilding() override;
    // Two bytes per pixel go to out[c] for channel c: the peak above zero,
    // then the peak below.
    virtual bool peaks(double startSeconds, double pixelsPerSecond, int pixels, uint8_t **out);
    ZeAudioImageFile *imageFile() const { return m_imageFile; }

    // Makes audio files create their images of this kind; the program
    // calls it once at start-up (ZeBaseModules::install does).
    static void registerFactory();

private:
    ZeAudioImageFile *m_imageFile = nullptr;
};
