/*
 * Keeps the pins a node owns and the bus it points at. Pins are made and deleted here, so a pin
 * pointer is valid only until its removal or the node's end.
 */
#include "audio/ZeBusNode.h"

#include "audio/ZeBus.h"

ZeBusNode::ZeBusNode(const QString &name, int direction) : m_name(name), m_direction(direction) {}

ZeBusNode::~ZeBusNode()
{
    const QList<ZePinNode *> pins = m_pins;
    m_pins.clear();
    qDeleteAll(pins);
}

ZePinNode *ZeBusNode::addPin(const QString &name, int channelIndex)
{
    auto *pin = new ZePinNode(this, name, channelIndex);
    m_pins.append(pin);
    return pin;
}

void ZeBusNode::removePin(ZePinNode *pin)
{
    if (!pin || !m_pins.contains(pin))
        return;
    m_pins.removeAll(pin);
    delete pin;
}

void ZeBusNode::removePinByName(const QString &name)
{
    for (ZePinNode *pin : m_pins) {
        if (pin->name() == name) {
            // removePin changes the list being walked, so the loop must end right here.
            removePin(pin);
            return;
        }
    }
}

ZeBus *ZeBusNode::target() const
{
    // The QPointer clears itself when the bus is destroyed; the raw pointer does not.
    return m_target ? m_targetBus : nullptr;
}

void ZeBusNode::setTarget(ZeBus *bus)
{
    m_targetBus = bus;
    m_target = bus;
}

ZePinNode::ZePinNode(ZeBusNode *owner, const QString &name, int channelIndex)
    : m_name(name), m_direction(owner ? owner->direction() : 0), m_channelIndex(channelIndex)
{
}
