#include "audio/asio/host/ZeAsioHost.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include <unistd.h>

#include "audio/asio/drivers/ZeBuiltInDrivers.h"

namespace {

// The injected table of the tests, used by lists built afterwards.
std::mutex g_injectLock;
bool g_injected = false;
std::vector<ZeAsioDriverEntry> g_injectedTable;

// The current driver. Loaded, removed and initialised on the GUI thread; the
// callback thread only reads it (sample position, output ready) while the
// driver runs. A plain pointer that only removeDriver deletes: with a static
// destructor of its own, exit() could free it before the destructor of a
// driver list (in another file) that still removes it.
ZeAsioDriver *g_driver = nullptr;
std::atomic<ZeAsioDriver *> g_current{nullptr};
std::atomic<bool> g_initialised{false};
const ZeAsioDriverList *g_owner = nullptr;
int g_currentIndex = -1;

void removeDriver()
{
    if (!g_driver)
        return;
    // The driver's callback thread must be gone before the object is.
    g_driver->exit();
    g_initialised.store(false);
    g_current.store(nullptr, std::memory_order_release);
    delete g_driver;
    g_driver = nullptr;
    g_owner = nullptr;
    g_currentIndex = -1;
}

// exit() (Qt calls it when the display goes away) runs the exit handlers and
// static destructors, but main's locals stay: the host and the driver's
// callback thread are still there. Registered at the first driver load, this
// runs before the destructors of the statics made until then, so the driver
// stops its thread and closes its device (a recording gets its final header)
// while they are whole. Statics first made after that load (a later first
// use of some library's own) may be gone already when it runs.
void removeDriverAtExit()
{
    removeDriver();
}

ZeAsioDriver *readyDriver()
{
    return g_initialised.load(std::memory_order_acquire) ? g_current.load(std::memory_order_acquire) : nullptr;
}

template <size_t N>
void terminateText(char (&text)[N])
{
    text[N - 1] = '\0';
}

} // namespace

std::string zeAsioExecutablePath()
{
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return std::string();
    return std::string(buffer, static_cast<size_t>(n));
}

namespace {
// The table a list is built from: the injected one of the tests, else the
// built-in one. Answers whether it was injected.
bool currentTable(std::vector<ZeAsioDriverEntry> &table)
{
    {
        std::lock_guard<std::mutex> lock(g_injectLock);
        if (g_injected) {
            table = g_injectedTable;
            return true;
        }
    }
    table = zeBuiltInDriverTable();
    return false;
}

ZeAsioEventHandler g_eventHandler = nullptr;
} // namespace

ZeAsioDriverList::ZeAsioDriverList()
{
    std::vector<ZeAsioDriverEntry> table;
    // The built-in table's device list is asked for anew; it arrives later.
    if (!currentTable(table))
        zeBuiltInDriversRefresh();
    for (ZeAsioDriverEntry &e : table)
        if (zeAsioIsValidDriverName(e.name) && e.factory)
            m_entries.push_back(std::move(e));
}

bool ZeAsioDriverList::isComplete() const
{
    {
        std::lock_guard<std::mutex> lock(g_injectLock);
        if (g_injected)
            return true;
    }
    return zeBuiltInDriversComplete();
}

void ZeAsioDriverList::refresh()
{
    std::vector<ZeAsioDriverEntry> table;
    currentTable(table);
    std::vector<ZeAsioDriverEntry> entries;
    for (ZeAsioDriverEntry &e : table)
        if (zeAsioIsValidDriverName(e.name) && e.factory)
            entries.push_back(std::move(e));
    const bool ours = g_owner == this && g_driver;
    if (ours) {
        // The driver in use stays listed, also when its device is gone
        // from the new list: it is what plays, or what is tried again.
        const std::string current = m_entries[static_cast<size_t>(g_currentIndex)].name;
        int index = -1;
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].name == current)
                index = static_cast<int>(i);
        if (index < 0 && static_cast<int>(entries.size()) < kMaxNames) {
            entries.push_back(m_entries[static_cast<size_t>(g_currentIndex)]);
            index = static_cast<int>(entries.size()) - 1;
        }
        if (index < 0) {
            entries.back() = m_entries[static_cast<size_t>(g_currentIndex)];
            index = static_cast<int>(entries.size()) - 1;
        }
        g_currentIndex = index;
    }
    m_entries = std::move(entries);
}

ZeAsioDriverList::~ZeAsioDriverList()
{
    if (g_owner == this)
        removeCurrentDriver();
}

int ZeAsioDriverList::count() const
{
    return static_cast<int>(m_entries.size());
}

std::vector<std::string> ZeAsioDriverList::driverNames(int max) const
{
    std::vector<std::string> names;
    const int n = std::min({max, kMaxNames, count()});
    for (int i = 0; i < n; ++i)
        names.push_back(m_entries[static_cast<size_t>(i)].name);
    return names;
}

std::string ZeAsioDriverList::driverName(int index) const
{
    if (index < 0 || index >= count())
        return std::string();
    return m_entries[static_cast<size_t>(index)].name;
}

std::string ZeAsioDriverList::driverPath(int index) const
{
    if (index < 0 || index >= count())
        return std::string();
    return m_entries[static_cast<size_t>(index)].path;
}

bool ZeAsioDriverList::setDriverPath(int index, const std::string &path)
{
    if (index < 0 || index >= count())
        return false;
    m_entries[static_cast<size_t>(index)].path = path;
    return true;
}

bool ZeAsioDriverList::loadDriver(const std::string &name)
{
    removeCurrentDriver();
    for (int i = 0; i < count(); ++i) {
        const ZeAsioDriverEntry &e = m_entries[static_cast<size_t>(i)];
        if (e.name != name)
            continue;
        std::unique_ptr<ZeAsioDriver> driver;
        try {
            driver = e.factory();
        } catch (...) {
            driver.reset();
        }
        if (!driver)
            return false;
        static const bool removedAtExit = std::atexit(&removeDriverAtExit) == 0;
        (void)removedAtExit;
        g_driver = driver.release();
        g_initialised.store(false);
        g_current.store(g_driver, std::memory_order_release);
        g_owner = this;
        g_currentIndex = i;
        return true;
    }
    return false;
}

void ZeAsioDriverList::removeCurrentDriver()
{
    removeDriver();
}

int ZeAsioDriverList::currentDriverIndex() const
{
    return (g_owner == this && g_driver) ? g_currentIndex : -1;
}

void ZeAsioDriverList::injectTable(std::vector<ZeAsioDriverEntry> table)
{
    std::lock_guard<std::mutex> lock(g_injectLock);
    g_injected = true;
    g_injectedTable = std::move(table);
}

void ZeAsioDriverList::clearInjectedTable()
{
    std::lock_guard<std::mutex> lock(g_injectLock);
    g_injected = false;
    g_injectedTable.clear();
}

ZeAsioDriver *zeAsioCurrentDriver()
{
    return g_current.load(std::memory_order_acquire);
}

std::string zeAsioDriverProblem()
{
    const ZeAsioDriver *d = g_current.load(std::memory_order_acquire);
    return d ? d->lastProblem() : std::string();
}

void zeAsioSetEventHandler(ZeAsioEventHandler handler)
{
    g_eventHandler = handler;
}

void zeAsioNotifyHost(int event)
{
    if (g_eventHandler)
        g_eventHandler(event);
}

ASIOError ASIOInit(ASIODriverInfo *info)
{
    ZeAsioDriver *d = g_current.load();
    if (!d)
        return kAsioNotPresent;
    if (!info)
        return kAsioInvalidParameter;
    terminateText(info->name);
    info->errorMessage[0] = '\0';
    const ASIOError r = d->init(info);
    terminateText(info->name);
    terminateText(info->errorMessage);
    g_initialised.store(r == kAsioOk, std::memory_order_release);
    return r;
}

ASIOError ASIOExit()
{
    ZeAsioDriver *d = g_current.load();
    if (!d)
        return kAsioNotPresent;
    const bool was = g_initialised.exchange(false);
    // Always forwarded: a driver whose init failed half way cleans up too.
    d->exit();
    return was ? kAsioOk : kAsioNotPresent;
}

ASIOError ASIOStart()
{
    ZeAsioDriver *d = readyDriver();
    return d ? d->start() : kAsioNotPresent;
}

ASIOError ASIOStop()
{
    ZeAsioDriver *d = readyDriver();
    return d ? d->stop() : kAsioNotPresent;
}

ASIOError ASIOGetChannels(int32_t *numInputs, int32_t *numOutputs)
{
    ZeAsioDriver *d = readyDriver();
    if (!d)
        return kAsioNotPresent;
    if (!numInputs || !numOutputs)
        return kAsioInvalidParameter;
    return d->getChannels(numInputs, numOutputs);
}

ASIOError ASIOGetLatencies(int32_t *inputLatency, int32_t *outputLatency)
{
    ZeAsioDriver *d = readyDriver();
    if (!d)
        return kAsioNotPresent;
    if (!inputLatency || !outputLatency)
        return kAsioInvalidParameter;
    return d->getLatencies(inputLatency, outputLatency);
}

ASIOError ASIOGetBufferSize(int32_t *minSize, int32_t *maxSize, int32_t *preferredSize, int32_t *granularity)
{
    ZeAsioDriver *d = readyDriver();
    if (!d)
        return kAsioNotPresent;
    if (!minSize || !maxSize || !preferredSize || !granularity)
        return kAsioInvalidParameter;
    return d->getBufferSize(minSize, maxSize, preferredSize, granularity);
}

ASIOError ASIOCanSampleRate(ASIOSampleRate rate)
{
    ZeAsioDriver *d = readyDriver();
    if (!d)
        return kAsioNotPresent;
    if (!std::isfinite(rate) || rate <= 0.0)
        return kAsioNoClock;
    return d->canSampleRate(rate);
}

ASIOError ASIOGetSampleRate(ASIOSampleRate *rate)
{
    ZeAsioDriver *d = readyDriver();
    if (!d)
        return kAsioNotPresent;
    if (!rate)
        return kAsioInvalidParameter;
    return d->getSampleRate(rate);
}

ASIOError ASIOSetSampleRate(ASIOSampleRate rate)
{
    ZeAsioDriver *d = readyDriver();
    if (!d)
        return kAsioNotPresent;
    if (!std::isfinite(rate) || rate <= 0.0)
        return kAsioNoClock;
    return d->setSampleRate(rate);
}

ASIOError ASIOGetClockSources(ASIOClockSource *clocks, int32_t *numSources)
{
    ZeAsioDriver *d = readyDriver();
    if (!d)
        return kAsioNotPresent;
    if (!clocks || !numSources || *numSources < 0)
        return kAsioInvalidParameter;
    const int32_t capacity = *numSources;
    const ASIOError r = d->getClockSources(clocks, numSources);
    if (*numSources < 0)
        *numSources = 0;
    if (*numSources > capacity)
        *numSources = capacity;
    for (int32_t i = 0; i < *numSources; ++i)
        terminateText(clocks[i].name);
    return r;
}

ASIOError ASIOSetClockSource(int32_t index)
{
    ZeAsioDriver *d = readyDriver();
    if (!d)
        return kAsioNotPresent;
    return d->setClockSource(index);
}

ASIOError ASIOGetSamplePosition(ASIOSamples *position, ASIOTimeStamp *stamp)
{
    ZeAsioDriver *d = readyDriver();
    if (!d)
        return kAsioNotPresent;
    if (!position || !stamp)
        return kAsioInvalidParameter;
    return d->getSamplePosition(position, stamp);
}

ASIOError ASIOGetChannelInfo(ASIOChannelInfo *info)
{
    ZeAsioDriver *d = readyDriver();
    if (!d)
        return kAsioNotPresent;
    if (!info)
        return kAsioInvalidParameter;
    const ASIOError r = d->getChannelInfo(info);
    terminateText(info->name);
    return r;
}

ASIOError ASIOCreateBuffers(ASIOBufferInfo *bufferInfos, int32_t numChannels, int32_t bufferSize,
                            const ASIOCallbacks *callbacks)
{
    ZeAsioDriver *d = readyDriver();
    if (!d)
        return kAsioNotPresent;
    if (!bufferInfos || numChannels <= 0 || bufferSize <= 0 || !callbacks || !callbacks->bufferSwitch)
        return kAsioInvalidParameter;
    return d->createBuffers(bufferInfos, numChannels, bufferSize, callbacks);
}

ASIOError ASIODisposeBuffers()
{
    ZeAsioDriver *d = readyDriver();
    return d ? d->disposeBuffers() : kAsioNotPresent;
}

ASIOError ASIOControlPanel()
{
    ZeAsioDriver *d = readyDriver();
    return d ? d->controlPanel() : kAsioNotPresent;
}

bool ASIOHasControlPanel()
{
    const ZeAsioDriver *d = readyDriver();
    return d && d->hasControlPanel();
}

ASIOError ASIOOutputReady()
{
    ZeAsioDriver *d = readyDriver();
    return d ? d->outputReady() : kAsioNotPresent;
}
