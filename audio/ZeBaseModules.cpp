#include "audio/ZeBaseModules.h"

#include "audio/ZeAudioMixer.h"
#include "audio/ZeAudioSoloServer.h"
#include "audio/ZeAudioSys.h"
#include "audio/ZeMediaDevice.h"
#include "audio/asio/ZeAsio.h"
#include "audio/files/ZeAudioImage.h"
#include "core/ZePerformanceDisplayer.h"

namespace {
// The load figure's block duration comes from the running audio system.
bool audioSystemFormat(int &blockSize, double &sampleRate)
{
    ZeAudioSys *sys = ZeAudioSys::instance();
    if (!sys)
        return false;
    blockSize = sys->blockSize();
    sampleRate = sys->sampleRate();
    return true;
}

IZeEngineModules *makeModules(ZeObject *owner)
{
    return new ZeBaseModules(owner);
}

template <class T>
void releaseModule()
{
    if (T *module = T::instance())
        module->release();
}
} // namespace

void ZeBaseModules::install()
{
    // The audio system opens its drivers through our driver host.
    ZeAsio::registerBackend();
    ZeSingleApplication::setModulesFactory(&makeModules);
    ZeAudioImage::registerFactory();
}

ZeBaseModules::ZeBaseModules(ZeObject *owner)
    : ZeObject(QStringLiteral("ZeBaseModules"), owner), ZeSingleton<ZeBaseModules>(this)
{
}

ZeBaseModules::~ZeBaseModules()
{
    if (!m_initialised)
        return;
    m_initialised = false;
    // The driver goes first: the mixer's buses letting go of their channels
    // would otherwise start it again for each, at the very end.
    if (ZeAudioSys *sys = ZeAudioSys::instance())
        sys->closeForShutdown();
    releaseModule<ZeAudioMixer>();
    releaseModule<ZeAudioSoloServer>();
    if (ZeAudioSys *sys = ZeAudioSys::instance()) {
        sys->shutdown();
        sys->release();
    }
    releaseModule<ZeMediaDevices>();
    releaseModule<ZePerformanceDisplayer>();
}

void ZeBaseModules::init(ZeListener *listener)
{
    if (m_initialised)
        return;
    m_initialised = true;

    if (listener)
        listener->notify(this, "Initialising performance displayer...");
    ZePerformanceDisplayer *displayer = new ZePerformanceDisplayer(this);
    displayer->setFormatQuery(&audioSystemFormat);

    if (listener)
        listener->notify(this, "Initialising media devices...");
    new ZeMediaDevices(this);

    if (listener)
        listener->notify(nullptr, "Initialising audio system...");
    // Opens the driver from the settings and leaves its change bracket open.
    new ZeAudioSys(this, true);

    if (listener)
        listener->notify(this, "Initialising audio solo server...");
    new ZeAudioSoloServer(this);

    if (listener)
        listener->notify(this, "Initialising audio mixer...");
    new ZeAudioMixer(this);
}

bool ZeBaseModules::isAudioOpen() const
{
    // A driver still on its way counts: it ends on one that opens.
    ZeAudioSys *sys = ZeAudioSys::instance();
    return sys && (sys->isOpen() || sys->isStarting());
}

void ZeBaseModules::endAudioChange()
{
    if (ZeAudioSys *sys = ZeAudioSys::instance())
        sys->endChange();
}
