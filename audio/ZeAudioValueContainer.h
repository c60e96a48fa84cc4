#pragma once

#include "audio/ZeAudioProcess.h"
#include "core/ZeValueContainer.h"

#include <QPointer>

#include <atomic>

class QGuiValue;

// An audio process that owns named parameter values. Value and panel
// requests may be handed on to another container, the value proxy.
class ZeAudioValueContainer : public ZeAudioProcess, public ZeValueContainer
{
    Q_OBJECT

public:
    ZeAudioValueContainer(ZeMediaDevice *device, ZeObject *owner);
    ~ZeAudioValueContainer() override;

    // A proxy whose chain leads back here is refused: every request would
    // then recurse until the stack runs out.
    virtual bool setValueProxy(ZeAudioValueContainer *proxy);
    virtual ZeAudioValueContainer *valueProxy() const { return m_proxy.data(); }
    // The proxy as the audio thread sees it: a plain pointer changed only
    // while no cycle runs, and cleared as soon as the proxy leaves the audio
    // system, before any of it is freed.
    ZeAudioValueContainer *audioProxy() const { return m_audioProxy.load(std::memory_order_acquire); }

    QGuiValue *valueById(int id) override;
    QList<QGuiValue *> values() override;
    bool writeValues(QDomElement &nodeElement, QDomElement &propertiesElement) override;
    bool readValues(const QDomElement &nodeElement, const QDomElement &propertiesElement) override;
    QGuiValue *guiValue(const QString &name) override;

    bool writeProperties(QDomElement &nodeElement, QDomElement &propertiesElement) override;
    bool readProperties(const QDomElement &nodeElement, const QDomElement &propertiesElement) override;

public slots:
    virtual void valueChanged(QGuiValue *value) { (void)value; }

protected:
    void detachDepartedProcess(IAudioNotifyReceiver *departed) override;

private:
    void setAudioProxy(ZeAudioValueContainer *proxy);

    QPointer<ZeAudioValueContainer> m_proxy;
    std::atomic<ZeAudioValueContainer *> m_audioProxy{nullptr};
    QMetaObject::Connection m_proxyGone;
};
