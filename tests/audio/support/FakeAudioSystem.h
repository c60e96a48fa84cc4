#pragma once

#include "audio/ZeAudioSys.h"
#include "audio/support/FakeAudioBackend.h"

#include <functional>
#include <memory>

// An audio system over a FakeAudioBackend. The configure function runs on
// the backend before the audio system opens its driver from the settings.
struct FakeAudioSystem {
    explicit FakeAudioSystem(std::function<void(FakeAudioBackend *)> configure = {}, bool openBracket = false);
    ~FakeAudioSystem();

    ZeAudioSys *sys = nullptr;
    FakeAudioBackend *backend = nullptr;
};

// A backend with one working driver "Fake Driver" (1024 frames, 48 kHz).
void configureWorkingFake(FakeAudioBackend *backend);
