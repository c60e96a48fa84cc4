/*
 * Ties the general media image to the overview of one audio file. registerFactory gives
 * ZeAudioFile the two functions that create and dispose of images, and each image passes the
 * view's questions on to the ZeAudioImageFile it holds.
 */
#include "audio/files/ZeAudioImage.h"

#include "audio/files/ZeAudioFile.h"
#include "audio/files/ZeAudioImageFile.h"

namespace {

ZeMediaImage *createAudioImage(ZeAudioFile *file)
{
    return new ZeAudioImage(file);
}

void disposeAudioImage(ZeMediaImage *image)
{
    if (image)
        image->release();
}

} // namespace

ZeAudioImage::ZeAudioImage(QObject *mediaObject) : ZeMediaImage(mediaObject)
{
    // For a media object of another kind m_imageFile stays null, and isBuilding and peaks answer
    // false.
    if (ZeAudioFile *file = dynamic_cast<ZeAudioFile *>(mediaObject))
        m_imageFile = new ZeAudioImageFile(file, this);
}

ZeAudioImage::~ZeAudioImage()
{
    // Stops and waits for a running build before the image goes.
    if (m_imageFile)
        m_imageFile->release();
    m_imageFile = nullptr;
}

bool ZeAudioImage::isBuilding()
{
    return m_imageFile && m_imageFile->isBuilding();
}

bool ZeAudioImage::peaks(double startSeconds, double pixelsPerSecond, int pixels, uint8_t **out)
{
    return m_imageFile && m_imageFile->peaks(startSeconds, pixelsPerSecond, pixels, out);
}

void ZeAudioImage::registerFactory()
{
    ZeAudioFile::setImageFactory(&createAudioImage, &disposeAudioImage);
}
