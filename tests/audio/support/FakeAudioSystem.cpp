/*
 * Builds an audio system over a fake backend by swapping the global backend factory for the length
 * of one constructor call. File-level variables carry the configure function into the factory and
 * the created backend out of it; no lock guards them, so systems must be built one at a time.
 */
#include "audio/support/FakeAudioSystem.h"

namespace {
std::function<void(FakeAudioBackend *)> g_configure;
FakeAudioBackend *g_created = nullptr;

ZeAbstractAudio *createFake(IAudioClient *client, ZeObject *)
{
    auto *backend = new FakeAudioBackend(client);
    if (g_configure)
        g_configure(backend);
    g_created = backend;
    return backend;
}
}

void configureWorkingFake(FakeAudioBackend *backend)
{
    backend->setDriverNames({QStringLiteral("Fake Driver")});
    backend->working = QStringList{QStringLiteral("Fake Driver")};
}

FakeAudioSystem::FakeAudioSystem(std::function<void(FakeAudioBackend *)> configure, bool openBracket)
{
    g_configure = configure ? std::move(configure) : configureWorkingFake;
    const ZeAudioBackendFactory previous = ZeAudioSys::backendFactory();
    ZeAudioSys::setBackendFactory(createFake);
    sys = new ZeAudioSys(nullptr, openBracket);
    // Put back at once, so that audio systems made later get the factory that was set before.
    ZeAudioSys::setBackendFactory(previous);
    backend = g_created;
    g_created = nullptr;
    g_configure = nullptr;
}

FakeAudioSystem::~FakeAudioSystem()
{
    if (sys)
        sys->release();
}
