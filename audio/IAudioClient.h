#pragma once

// How a backend reports to its owner: aboutToChange just before it drops its
// device, changed after it built a new one or failed to open a driver,
// driversListed when its list of drivers changed.
class IAudioClient
{
public:
    virtual ~IAudioClient() = default;
    virtual void aboutToChange() {}
    virtual void changed() {}
    virtual void driversListed() {}
};
