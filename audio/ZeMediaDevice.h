#pragma once

#include "core/ZeObject.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class QMenu;
class QWidget;
class ZeAudioProcess;
class ZeBus;
class ZeBusNode;

// Removes the device part of a channel text ("Card: Stereo" gives "Stereo");
// a text without ": " after its first character stays as it is.
QString stripDevicePrefix(const QString &text);

// One device: name, label, kind (1 for the audio device) and its bus nodes.
class ZeMediaDevice
{
public:
    ZeMediaDevice(const QString &name, int kind);
    virtual ~ZeMediaDevice();

    ZeMediaDevice(const ZeMediaDevice &) = delete;
    ZeMediaDevice &operator=(const ZeMediaDevice &) = delete;

    virtual QString name() const { return m_name; }
    virtual void setName(const QString &name) { m_name = name; }
    virtual QString label() const { return m_label; }
    virtual int kind() const { return m_kind; }
    virtual QStringList inputBusNames() const;
    virtual QStringList outputBusNames() const;
    virtual ZeAudioProcess *openInputBus(const QString &busName);
    virtual ZeAudioProcess *openOutputBus(const QString &busName);
    virtual void closeBus(ZeAudioProcess *bus);
    virtual ZeBusNode *findBusNode(const QString &name, int direction, bool strip) const;
    virtual ZeBusNode *busNodeForTarget(ZeBus *bus) const;
    virtual QList<ZeBusNode *> busNodes() const { return m_busNodes; }
    virtual ZeBusNode *addBusNode(const QString &name, int direction);
    virtual void removeBusNode(ZeBusNode *node);
    virtual void removeBusNodes(int direction);
    virtual QString sanitizeName(const QString &name) const;

    void setLabel(const QString &label) { m_label = label; }

private:
    QString m_name;
    QString m_label;
    QList<ZeBusNode *> m_busNodes;
    int m_kind;
};

// The process-wide registry of media devices: lists, opens and closes
// channels by channel text ("Device: Bus") and builds channel menus.
class ZeMediaDevices : public ZeObject, public ZeSingleton<ZeMediaDevices>
{
public:
    // Shows a menu and answers the text of the chosen entry (empty for no
    // choice). The default pops the menu up at the mouse cursor; tests
    // install their own so no menu ever waits.
    using MenuChooser = std::function<QString(QMenu *menu)>;
    static MenuChooser setMenuChooser(MenuChooser chooser);

    explicit ZeMediaDevices(ZeObject *owner = nullptr);
    ~ZeMediaDevices() override;

    virtual void registerDevice(ZeMediaDevice *device);
    virtual void unregisterDevice(ZeMediaDevice *device);
    virtual QStringList deviceNames(int kind, const QStringList &excluded) const;
    virtual QList<ZeMediaDevice *> devicesWithLabel(int kind, const QString &label,
                                                    const QStringList &excluded) const;
    virtual QList<ZeMediaDevice *> devices() const { return m_devices; }
    virtual ZeMediaDevice *findDevice(int kind, const QString &label, const QStringList &excluded) const;
    virtual ZeMediaDevice *deviceOfKind(int kind) const;
    virtual ZeMediaDevice *deviceForChannel(const QString &channel, int kind) const;
    virtual ZeMediaDevice *deviceWithBusNode(const QString &busName, int kind) const;
    virtual QStringList inputChannelNames(int kind, const QStringList &excluded) const;
    virtual QMenu *inputChannelMenu(int kind, QWidget *parent, const QStringList &excluded,
                                    const QString &current, const QString &noneEntry) const;
    virtual ZeAudioProcess *showInputChannelMenu(int kind, QWidget *parent, const QStringList &excluded,
                                                 const QString &current, const QString &noneEntry);
    virtual ZeAudioProcess *openInputChannel(int kind, const QString &channel);
    virtual QStringList outputChannelNames(int kind, const QStringList &excluded) const;
    virtual QMenu *outputChannelMenu(int kind, QWidget *parent, const QStringList &excluded,
                                     const QString &current, const QString &noneEntry) const;
    virtual ZeAudioProcess *showOutputChannelMenu(int kind, QWidget *parent, const QStringList &excluded,
                                                  const QString &current, const QString &noneEntry);
    virtual ZeAudioProcess *openOutputChannel(int kind, const QString &channel);
    virtual void closeChannel(ZeAudioProcess *bus);
    virtual QList<ZeMediaDevice *> &reservedList() { return m_reserved; }

private:
    QStringList channelNames(int kind, const QStringList &excluded, int direction) const;
    QMenu *channelMenu(int kind, QWidget *parent, const QStringList &excluded, const QString &current,
                       const QString &noneEntry, int direction) const;
    ZeAudioProcess *showChannelMenu(int kind, QWidget *parent, const QStringList &excluded,
                                    const QString &current, const QString &noneEntry, int direction);

    QList<ZeMediaDevice *> m_devices;
    QList<ZeMediaDevice *> m_reserved;
};
