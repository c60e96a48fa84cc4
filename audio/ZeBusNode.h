#pragma once

#include <QList>
#include <QPointer>
#include <QString>

class ZeBus;
class ZePinNode;

// A named set of a media device's channels, all input (1) or all output
// (2), pointing at the bus that carries its samples. Owns its pins.
class ZeBusNode
{
public:
    ZeBusNode(const QString &name, int direction);
    virtual ~ZeBusNode();

    ZeBusNode(const ZeBusNode &) = delete;
    ZeBusNode &operator=(const ZeBusNode &) = delete;

    virtual QString name() const { return m_name; }
    virtual int direction() const { return m_direction; }
    virtual ZePinNode *addPin(const QString &name, int channelIndex);
    virtual void removePin(ZePinNode *pin);
    virtual void removePinByName(const QString &name);
    virtual QList<ZePinNode *> pins() const { return m_pins; }
    virtual QString label() const { return m_label; }
    virtual void setLabel(const QString &label) { m_label = label; }

    // Null when none was set or the bus has been destroyed.
    ZeBus *target() const;
    void setTarget(ZeBus *bus);

private:
    QString m_name;
    QString m_label;
    QList<ZePinNode *> m_pins;
    QPointer<QObject> m_target;
    ZeBus *m_targetBus = nullptr;
    int m_direction;
};

// One channel of a bus node: which channel of the bus's buffer goes to
// which of the driver's hardware channels.
class ZePinNode
{
public:
    ZePinNode(ZeBusNode *owner, const QString &name, int channelIndex);
    virtual ~ZePinNode() = default;

    virtual QString name() const { return m_name; }
    virtual int channelIndex() const { return m_channelIndex; }
    virtual void setLabel(const QString &label) { m_label = label; }
    virtual QString label() const { return m_label; }
    virtual void setHardwareChannel(int channel) { m_hardwareChannel = channel; }
    virtual int hardwareChannel() const { return m_hardwareChannel; }
    virtual int direction() const { return m_direction; }

private:
    QString m_name;
    QString m_label;
    int m_direction;
    int m_channelIndex;
    int m_hardwareChannel = 0;
};
