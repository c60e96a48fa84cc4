/*
 * Ties a bus back to the node of its media device that targets it, and builds its display text
 * from the two names.
 */
#include "audio/ZeBus.h"

#include "audio/ZeBusNode.h"
#include "audio/ZeMediaDevice.h"

ZeBus::ZeBus(ZeMediaDevice *device, ZeObject *owner)
    : ZeNode(QStringLiteral("ZeBus"), nullptr, owner), m_mediaDevice(device)
{
}

ZeBusNode *ZeBus::busNode() const
{
    return m_mediaDevice ? m_mediaDevice->busNodeForTarget(const_cast<ZeBus *>(this)) : nullptr;
}

QString ZeBus::displayName(bool withDeviceName) const
{
    // A bus without a device or node has an empty name.
    ZeBusNode *node = busNode();
    if (!node)
        return QString();
    if (withDeviceName && m_mediaDevice)
        return m_mediaDevice->name() + QStringLiteral(": ") + node->name();
    return node->name();
}
