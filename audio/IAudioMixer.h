#pragma once

class ZeAudioChannel;
class ZeObject;

// What the rest of the program asks of the mixer module.
class IAudioMixer
{
public:
    virtual ~IAudioMixer() = default;
    virtual ZeAudioChannel *createChannel(int kind, ZeObject *owner) = 0;
    // Adds the given channel (retained) or, for null, a new one of the kind.
    virtual ZeAudioChannel *addChannel(ZeAudioChannel *channel, int kind, ZeObject *owner) = 0;
    virtual void removeChannel(ZeAudioChannel *channel) = 0;
    // Creates the default output channel on the first output bus, once.
    virtual void ensureDefaultOutput() = 0;
    virtual ZeAudioChannel *defaultOutputChannel() = 0;
};
