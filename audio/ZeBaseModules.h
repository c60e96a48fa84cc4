#pragma once

#include "core/ZeObject.h"
#include "core/ZeSingleApplication.h"

// Creates the process-wide engine modules in their fixed order (performance
// displayer, media devices, audio system, solo server, mixer) and tears them
// down last-made first. Each module is found through its own instance, so
// this object keeps no pointers of its own.
class ZeBaseModules : public ZeObject, public ZeSingleton<ZeBaseModules>, public IZeEngineModules
{
public:
    explicit ZeBaseModules(ZeObject *owner = nullptr);
    ~ZeBaseModules() override;

    // Creates the modules once, telling the listener before each step.
    void init(ZeListener *listener) override;
    bool isAudioOpen() const override;
    void endAudioChange() override;
    bool isInitialised() const { return m_initialised; }

    // Makes the single application build these modules over the driver
    // host's backend, and audio files make their overview images; call it
    // in main before the application object is made.
    static void install();

private:
    bool m_initialised = false;
};
