#pragma once

#include "core/ZeObject.h"

#include <QString>

// Channel-layout codes of an audio buffer.
enum ZeBusType {
    ZeBusNone = 0,
    ZeBusMono = 1,
    ZeBusStereo = 2,
    ZeBusQuadro = 3,
    ZeBus51 = 4,
    ZeBus71 = 5,
    ZeBus16 = 6,
    ZeBus24 = 7,
    ZeBus32 = 8,
    ZeBus3 = 9,
    ZeBus5 = 10,
    ZeBus7 = 11,
    ZeBus64 = 12,
    ZeBusCustom = 13,
};

// Largest channel count a custom layout may ask for; guards against a
// hostile or corrupt count turning into a huge allocation.
constexpr int ZeMaxCustomChannels = 1024;

// Layout code for a channel count (3, 5 and 7 channels get their own codes).
int busTypeForChannelCount(int channels);

// Planar 32-bit float block of equal-length channels, tagged with a
// channel-layout code. When the layouts differ, copy and mix fold or spread
// the channels by a fixed table of rules.
class ZeAudioBuffer : public ZeObject
{
public:
    ZeAudioBuffer(int frames, int channels);
    ~ZeAudioBuffer() override;

    virtual void setFrameCount(int frames);
    virtual void clear();
    virtual void setBusType(int code, int customChannels = 0);
    virtual int busType() const { return m_busType; }
    virtual QString busTypeName() const;
    virtual int channelCount() const { return m_channelCount; }
    virtual int frameCount() const { return m_frameCount; }
    virtual double duration(double sampleRate) const;
    virtual float **channels() const { return m_channels; }
    virtual float *channel(int index) const;
    // Negative channel numbers select the whole buffer (see the .cpp).
    virtual void mixFrom(const ZeAudioBuffer *source, int sourceChannel = -1, int targetChannel = -1);
    virtual void copyFrom(const ZeAudioBuffer *source, int sourceChannel = -1, int targetChannel = -1);
    virtual void freeStorage();
    virtual void allocate(int frames, int channels);
    // Trades channels, layout and length with other; allocates and frees nothing.
    void swapStorage(ZeAudioBuffer &other);

    // Channel count a layout code stands for; unknown codes give 0.
    static int channelsForBusType(int code, int customChannels = 0);
    static QString nameForBusType(int code, int channels);
    static bool isValidBusType(int code) { return code >= ZeBusNone && code <= ZeBusCustom; }

private:
    void transfer(const ZeAudioBuffer *source, int sourceChannel, int targetChannel, bool mix);
    void convert(const ZeAudioBuffer *source, int frames, bool mix);

    float **m_channels = nullptr;
    int m_busType = ZeBusNone;
    int m_channelCount = 0;
    int m_frameCount = 0;
};
