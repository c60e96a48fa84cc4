#pragma once

#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QThread>

#include "core/ZeObject.h"

// A thread that computes one part of a media image and says when its part
// changed.
class ZeMediaImageSection : public QThread
{
    Q_OBJECT

public:
    using QThread::QThread;

signals:
    void sectionChanged(ZeMediaImageSection *section);
};

// Media-independent base of the overview images of media files (the peaks
// of an audio file). The sections it owns are stopped and deleted when the
// media object changes and when the image goes.
class ZeMediaImage : public QObject, public ZeObject
{
    Q_OBJECT

public:
    explicit ZeMediaImage(QObject *mediaObject = nullptr);
    ~ZeMediaImage() override;

    virtual void setMediaObject(QObject *object);
    // The media object while it lives, else none.
    virtual QObject *mediaObject();
    virtual ZeMediaImage *requestMediaImage();
    virtual bool isBuilding();

signals:
    void imageChanged(ZeMediaImage *image);

public slots:
    void sectionChanged(ZeMediaImageSection *section);

protected:
    // Takes the section; its changes are reported as changes of the image.
    void addSection(ZeMediaImageSection *section);

    QMutex m_mutex;
    QList<ZeMediaImageSection *> m_sections;
    QPointer<QObject> m_mediaObject;

private:
    void deleteSections();
};
