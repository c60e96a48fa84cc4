#pragma once

#include "core/ZeNode.h"

#include <atomic>

class ZeMediaDevice;
class ZeBusNode;

// A node tied to the media device it belongs to, with a use count of the
// users that opened it.
class ZeBus : public ZeNode
{
    Q_OBJECT

public:
    ZeBus(ZeMediaDevice *device, ZeObject *owner);

    virtual void setMediaDevice(ZeMediaDevice *device) { m_mediaDevice = device; }
    virtual ZeMediaDevice *mediaDevice() const { return m_mediaDevice; }
    virtual ZeBusNode *busNode() const;
    virtual QString displayName(bool withDeviceName) const;
    // The driver's thread reads the count while the GUI opens and closes.
    virtual int incrementUseCount() { return m_useCount.fetch_add(1) + 1; }
    virtual int decrementUseCount() { return m_useCount.fetch_sub(1) - 1; }
    virtual int useCount() const { return m_useCount.load(); }
    virtual void setTag(int tag) { m_tag = tag; }
    virtual int tag() const { return m_tag; }

private:
    ZeMediaDevice *m_mediaDevice = nullptr;
    std::atomic<int> m_useCount{0};
    int m_tag = 0;
};
