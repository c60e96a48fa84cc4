/*
 * Keeps the worker threads that compute a media image and passes their change signals on as its
 * own. The mutex guards the section list and the media object pointer, and sections are stopped
 * and deleted outside it.
 */
#include "audio/files/ZeMediaImage.h"

#include <QMutexLocker>

#include "audio/files/ZeFile.h"

ZeMediaImage::ZeMediaImage(QObject *mediaObject)
    : QObject(nullptr), ZeObject(QStringLiteral("ZeMediaImage"), nullptr), m_mediaObject(mediaObject)
{
}

ZeMediaImage::~ZeMediaImage()
{
    deleteSections();
}

void ZeMediaImage::deleteSections()
{
    QList<ZeMediaImageSection *> sections;
    {
        QMutexLocker lock(&m_mutex);
        // The swap empties the shared list in one step, so isBuilding no longer sees sections that
        // are about to be deleted.
        sections.swap(m_sections);
    }
    // Outside the lock: a section may still ask the image while it stops.
    // A running thread must end before its object goes.
    for (ZeMediaImageSection *section : sections) {
        section->requestInterruption();
        section->wait();
        delete section;
    }
}

void ZeMediaImage::setMediaObject(QObject *object)
{
    // Must come before the lock: deleteSections takes the same non-recursive mutex and would
    // deadlock under it. The old sections have also ended before the object changes.
    deleteSections();
    QMutexLocker lock(&m_mutex);
    m_mediaObject = object;
}

QObject *ZeMediaImage::mediaObject()
{
    QMutexLocker lock(&m_mutex);
    return m_mediaObject.data();
}

ZeMediaImage *ZeMediaImage::requestMediaImage()
{
    ZeMediaFile *file = dynamic_cast<ZeMediaFile *>(mediaObject());
    return file ? file->requestMediaImage() : nullptr;
}

bool ZeMediaImage::isBuilding()
{
    QMutexLocker lock(&m_mutex);
    for (ZeMediaImageSection *section : m_sections)
        if (section->isRunning())
            return true;
    return false;
}

void ZeMediaImage::sectionChanged(ZeMediaImageSection *)
{
    emit imageChanged(this);
}

void ZeMediaImage::addSection(ZeMediaImageSection *section)
{
    if (!section)
        return;
    connect(section, &ZeMediaImageSection::sectionChanged, this, &ZeMediaImage::sectionChanged);
    QMutexLocker lock(&m_mutex);
    m_sections.append(section);
}
