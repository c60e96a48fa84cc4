/*
 * Carries sound between a driver backend and the audio graph. The constructor builds bus nodes
 * with pins over the backend's channels and one bus process per node; opening and closing a bus
 * moves a use count that decides whether it is rendered. A driver buffer goes one of two ways:
 * straight, with one graph cycle per buffer, or through a ring per open output bus when the graph
 * has its own block size. Ring changes sit between beginChange and endChange, because the driver's
 * thread reads the same arrays.
 */
#include "audio/ZeAudioDevice.h"

#include <algorithm>
#include <cstring>

#include "audio/ZeAbstractAudio.h"
#include "audio/ZeAudioBuffer.h"
#include "audio/ZeAudioSys.h"
#include "audio/ZeBusNode.h"
#include "core/ZePerformanceDisplayer.h"

namespace {

ZeAudioDevice *createDevice(ZeAbstractAudio *backend)
{
    return new ZeAudioDevice(backend, dynamic_cast<ZeObject *>(backend));
}

void destroyDevice(ZeAudioDevice *device)
{
    if (device)
        device->release();
}

void processDevice(ZeAudioDevice *device)
{
    device->processBuffer();
}

void muteDevice(ZeAudioDevice *device, bool muted)
{
    device->setMuted(muted);
}

bool deviceRests(ZeAudioDevice *device)
{
    return device->outputRests();
}

// Layout codes by pin count; other counts keep the layout.
int busTypeForPins(int n)
{
    switch (n) {
    case 1: return 1;
    case 2: return 2;
    case 6: return 4;
    case 8: return 5;
    case 16: return 6;
    default: return -1;
    }
}

} // namespace

// ---- bus ----

ZeAudioBus::ZeAudioBus(ZeMediaDevice *device, ZeAudioDevice *source, ZeBusNode *node, ZeObject *owner)
    : ZeAudioProcess(device, owner), m_sourceDevice(source), m_direction(node ? node->direction() : 0)
{
    setTypeName(QStringLiteral("ZeAudioBus"));
    setProcessName(QStringLiteral("ZeAudioBus"));
    if (source) {
        setProcessName(source->ZeAudioProcess::name());
        setFlagA(source->flagA());
        setFlagB(source->flagB());
    }
    if (node)
        m_pins = node->pins();
    updateChannelCount();
}

ZeAudioBus::~ZeAudioBus()
{
    prepareDestroy();
}

// Widens the layout to fit the pins and does not narrow it: two pins on a one-channel bus select
// code 2, while one pin on a two-channel bus changes nothing.
void ZeAudioBus::updateChannelCount()
{
    const int n = m_pins.size();
    if (n > channelCount()) {
        const int code = busTypeForPins(n);
        if (code > 0)
            setBusType(code);
    }
}

// An output bus pulls its sources like other processes; an input bus fills its channels from the
// driver's buffers instead. When beginCycle declines, the result already held is the answer and
// nothing is copied again.
bool ZeAudioBus::process()
{
    if (m_direction == 2)
        return ZeAudioProcess::process();
    if (!beginCycle())
        return hasOutput();
    bool has = false;
    if (m_sourceDevice && m_sourceDevice->process()) {
        // The driver buffer may be shorter than the block: never read past it.
        const int frames = blockSize();
        const int available = m_sourceDevice->backend() ? m_sourceDevice->backend()->bufferSize() : 0;
        const int copy = std::max(0, std::min(frames, available));
        // Read through a const list: the pins are shared with the bus node,
        // and a non-const walk would detach (allocate) on this thread.
        for (ZePinNode *pin : qAsConst(m_pins)) {
            const float *samples = m_sourceDevice->inputBufferForPin(pin);
            float *dst = channelData(pin->channelIndex());
            if (!samples || !dst)
                continue;
            std::memcpy(dst, samples, static_cast<size_t>(copy) * sizeof(float));
            // With a block of 512 frames and a driver buffer of 128, 128 are copied and the other
            // 384 cleared, so the tail holds silence and not old samples.
            if (frames > copy)
                std::memset(dst + copy, 0, static_cast<size_t>(frames - copy) * sizeof(float));
        }
        has = runInserts(true);
    }
    return endCycle(has);
}

// ---- device ----

void ZeAudioDevice::installHooks()
{
    ZeAudioDeviceHooks hooks;
    hooks.create = &createDevice;
    hooks.destroy = &destroyDevice;
    hooks.processBuffer = &processDevice;
    hooks.setMuted = &muteDevice;
    hooks.rests = &deviceRests;
    ZeAbstractAudio::setAudioDeviceHooks(hooks);
}

ZeAudioDevice::ZeAudioDevice(ZeAbstractAudio *backend, ZeObject *owner)
    : ZeAudioProcess(nullptr, owner),
      ZeMediaDevice(QStringLiteral("AUDIO"), 1),
      m_sys(ZeAudioSys::instance()),
      m_displayer(ZePerformanceDisplayer::instance()),
      m_backend(backend)
{
    setTypeName(QStringLiteral("ZeAudioDevice"));
    setProcessName(QStringLiteral("AUDIO Device"));
    ZeMediaDevice::setName(backend ? backend->currentDriverName() : QString());
    ZeMediaDevice::setLabel(QStringLiteral("AUDIO"));
    buildBuses(1);
    buildBuses(2);
    if (ZeMediaDevices *registry = ZeMediaDevices::instance())
        registry->registerDevice(this);
}

// Gives every channel a one-pin bus and each pair of neighbours a two-pin bus in front of them.
// Four channels in a group X make X 1+2, channel 1, channel 2, X 3+4, channel 3, channel 4; with
// two or three channels the pair is called just X, and an odd last channel has no pair. A hardware
// channel can therefore belong to two buses, which is why rendering has to mix.
void ZeAudioDevice::buildBuses(int direction)
{
    if (!m_backend)
        return;
    const bool input = direction == 1;
    const QStringList raw = input ? m_backend->inputChannelNames() : m_backend->outputChannelNames();
    QStringList names;
    for (const QString &n : raw)
        names.append(sanitizeName(n));
    QString group = sanitizeName(input ? m_backend->inputDeviceName() : m_backend->outputDeviceName());
    if (group.isEmpty())
        group = QStringLiteral("Stereo");
    const int count = names.size();
    QList<ZeBusNode *> nodes;
    for (int i = 0; i < count; ++i) {
        if (i % 2 == 0 && i + 1 < count) {
            QString name = group;
            if (count >= 4)
                name += QStringLiteral(" %1+%2").arg(i + 1).arg(i + 2);
            ZeBusNode *node = addBusNode(name, direction);
            node->setLabel(QStringLiteral("AUDIO"));
            ZePinNode *left = node->addPin(QStringLiteral("Left"), 0);
            left->setHardwareChannel(i);
            left->setLabel(names.at(i));
            ZePinNode *right = node->addPin(QStringLiteral("Right"), 1);
            right->setHardwareChannel(i + 1);
            right->setLabel(names.at(i + 1));
            nodes.append(node);
        }
        ZeBusNode *node = addBusNode(names.at(i), direction);
        node->setLabel(QStringLiteral("AUDIO"));
        ZePinNode *pin = node->addPin(QStringLiteral("In %1 - ").arg(i + 1) + raw.at(i), 0);
        pin->setHardwareChannel(i);
        pin->setLabel(names.at(i));
        nodes.append(node);
    }
    ZeObject *owner = topOwner(true);
    for (ZeBusNode *node : nodes) {
        auto *bus = new ZeAudioBus(this, this, node, owner);
        m_buses.append(bus);
        if (!input)
            m_outputBuses.append(bus);
        bus->setProcessName(node->name());
        bus->ZeObject::setLabel((input ? QStringLiteral("Input: ") : QStringLiteral("Output: ")) + node->name());
        node->setTarget(bus);
    }
}

ZeAudioDevice::~ZeAudioDevice()
{
    prepareDestroy();
    if (ZeMediaDevices *registry = ZeMediaDevices::instance())
        registry->unregisterDevice(this);
    for (int r = 0; r < kMaxRings; ++r) {
        m_rings[r].reset();
        m_ringBus[r] = nullptr;
    }
    m_ringCount = 0;
    // The buses are released from a copy with the member lists already empty, so a closeBus that
    // arrives during a release finds no such bus and returns.
    const QList<ZeAudioBus *> buses = m_buses;
    m_buses.clear();
    m_outputBuses.clear();
    for (ZeAudioBus *bus : buses)
        bus->release();
}

float *ZeAudioDevice::inputBufferForPin(ZePinNode *pin)
{
    if (!pin || pin->direction() != 1 || !m_backend)
        return nullptr;
    return m_backend->inputBuffer(pin->hardwareChannel());
}

// Opening is all or nothing: if Left is accepted and Right refused, Left is switched off again and
// the answer is false. Switching off ignores refusals and goes on to the remaining pins.
bool ZeAudioDevice::activatePins(ZeBusNode *node, bool on)
{
    const QList<ZePinNode *> pins = node->pins();
    for (int k = 0; k < pins.size(); ++k) {
        const int hw = pins.at(k)->hardwareChannel();
        const bool ok = node->direction() == 1 ? m_backend->setInputActive(hw, on)
                                               : m_backend->setOutputActive(hw, on);
        if (!ok && on) {
            // Undo the pins already activated: the bus does not open.
            for (int j = 0; j < k; ++j) {
                const int back = pins.at(j)->hardwareChannel();
                if (node->direction() == 1)
                    m_backend->setInputActive(back, false);
                else
                    m_backend->setOutputActive(back, false);
            }
            return false;
        }
    }
    return true;
}

// Answers null if no bus is found, there is no backend or a hardware channel refuses. The use
// count rises after activation has succeeded, so a failed open leaves it unchanged.
ZeAudioProcess *ZeAudioDevice::openBus(const QString &busName, int direction)
{
    ZeBusNode *node = findBusNode(busName, direction, true);
    auto *bus = node ? dynamic_cast<ZeAudioBus *>(node->target()) : nullptr;
    if (!bus || !m_backend)
        return nullptr;
    // Hardware channels count buses, not opens: only the first open activates.
    if (bus->useCount() < 1 && !activatePins(node, true))
        return nullptr;
    if (bus->incrementUseCount() == 1 && direction == 2)
        addRingFor(bus);
    return bus;
}

ZeAudioProcess *ZeAudioDevice::openInputBus(const QString &busName)
{
    return openBus(busName, 1);
}

ZeAudioProcess *ZeAudioDevice::openOutputBus(const QString &busName)
{
    return openBus(busName, 2);
}

void ZeAudioDevice::closeBus(ZeAudioProcess *process)
{
    auto *bus = dynamic_cast<ZeAudioBus *>(process);
    if (!bus || !m_buses.contains(bus) || bus->useCount() < 1)
        return;
    if (bus->decrementUseCount() < 1) {
        if (bus->direction() == 2)
            removeRingFor(bus);
        if (ZeBusNode *node = busNodeForTarget(bus))
            activatePins(node, false);
    }
}

const ZeAudioRingBuffer *ZeAudioDevice::ring(int r) const
{
    return (r >= 0 && r < m_ringCount) ? m_rings[r].get() : nullptr;
}

// Ring capacity follows from the block size and the driver's buffer size, so both notifications
// rebuild the rings once the base class has adapted.
void ZeAudioDevice::blockSizeChanged()
{
    ZeAudioProcess::blockSizeChanged();
    prepareRings();
}

void ZeAudioDevice::audioSetupChanged()
{
    ZeAudioProcess::audioSetupChanged();
    prepareRings();
}

// A requested block size below 1 means that the graph follows the driver, and equal sizes need no
// decoupling. With a driver buffer of 480, a request of 256 takes the rings, while 480 or 0 does
// not.
bool ZeAudioDevice::ringPath() const
{
    const int n = m_backend ? m_backend->bufferSize() : 0;
    const int b = m_sys ? m_sys->requestedBlockSize() : 0;
    return b >= 1 && b != n && n > 0;
}

void ZeAudioDevice::addRingFor(ZeAudioBus *bus)
{
    if (!ringPath())
        return;
    for (int r = 0; r < m_ringCount; ++r)
        if (m_ringBus[r] == bus)
            return;
    if (m_ringCount == kMaxRings)
        return;
    const int n = m_backend->bufferSize();
    const int b = m_sys->requestedBlockSize();
    // Room for the worst case: a ring that holds fewer than n frames gets another b, which makes
    // at most n - 1 + b, below twice the larger size. For n = 480 and b = 256 that is 735 of 960.
    // The capacity also marks the sizes a ring was made for; renderThroughRings compares it.
    const int64_t capacity = 2 * static_cast<int64_t>(std::max(b, n));
    auto ring = std::make_unique<ZeAudioRingBuffer>(std::min(bus->channelCount(), kMaxRingChannels), capacity);
    m_sys->beginChange();
    // Every bus renders the same blocks: the new ring starts with as much
    // silence as the playing rings still hold.
    for (int r = 0; r < m_ringCount; ++r) {
        ZeAudioRingBuffer *playing = m_rings[r].get();
        if (playing && m_ringBus[r] && m_ringBus[r]->useCount() >= 1 && playing->capacity() == capacity) {
            // One playing ring is enough to ask, since they hold equally much. If it has 200
            // frames left, the new ring starts with 200 silent ones and runs short in the same
            // buffer as the others.
            ring->write(nullptr, playing->available());
            break;
        }
    }
    m_rings[m_ringCount] = std::move(ring);
    m_ringBus[m_ringCount] = bus;
    ++m_ringCount;
    m_sys->endChange();
}

void ZeAudioDevice::removeRingFor(ZeAudioBus *bus)
{
    int index = -1;
    for (int r = 0; r < m_ringCount && index < 0; ++r)
        if (m_ringBus[r] == bus)
            index = r;
    if (index < 0)
        return;
    // Declared outside the guarded stretch: the ring taken out is freed when the function returns,
    // after endChange, and not while the driver's thread is held off.
    std::unique_ptr<ZeAudioRingBuffer> leaving;
    if (m_sys)
        m_sys->beginChange();
    leaving = std::move(m_rings[index]);
    for (int r = index; r + 1 < m_ringCount; ++r) {
        m_rings[r] = std::move(m_rings[r + 1]);
        m_ringBus[r] = m_ringBus[r + 1];
    }
    --m_ringCount;
    m_rings[m_ringCount].reset();
    m_ringBus[m_ringCount] = nullptr;
    if (m_sys)
        m_sys->endChange();
}

// Starts over: sound still held in the old rings is dropped, and the new ones are empty, so they
// fill and drain in step. On the direct path no ring remains.
void ZeAudioDevice::prepareRings()
{
    const int n = m_backend ? m_backend->bufferSize() : 0;
    const int b = m_sys ? m_sys->requestedBlockSize() : 0;
    const bool ringPath = this->ringPath();
    // The driver's thread must not see the rings change.
    if (m_sys)
        m_sys->beginChange();
    for (int r = 0; r < kMaxRings; ++r) {
        m_rings[r].reset();
        m_ringBus[r] = nullptr;
    }
    m_ringCount = 0;
    if (ringPath) {
        const int64_t capacity = 2 * static_cast<int64_t>(std::max(b, n));
        for (ZeAudioBus *bus : m_outputBuses) {
            if (bus->useCount() < 1)
                continue;
            if (m_ringCount == kMaxRings)
                break;
            const int channels = std::min(bus->channelCount(), kMaxRingChannels);
            m_rings[m_ringCount] = std::make_unique<ZeAudioRingBuffer>(channels, capacity);
            m_ringBus[m_ringCount] = bus;
            ++m_ringCount;
        }
    }
    if (m_sys)
        m_sys->endChange();
}

void ZeAudioDevice::processBuffer()
{
    if (!m_backend)
        return;
    const int n = m_backend->bufferSize();
    const int b = m_sys ? m_sys->requestedBlockSize() : 0;
    const bool muted = m_muted.load();
    if (m_displayer)
        m_displayer->beginMeasurement();
    // Only a block rendered straight into the driver's buffer can rest: a
    // ring may still hold sound for the buffers after it.
    m_renderedStraight = b <= 0 || b == n || muted;
    // A muted device takes this way even when rings are in use: renderDirect clears the channels
    // without a graph cycle and leaves the rings as they are.
    if (m_renderedStraight)
        renderDirect(n, muted);
    else
        renderThroughRings(n, b);
    if (m_displayer)
        m_displayer->endMeasurement();
}

// After a render through rings or while muted the answer is no, whatever the buses say. With no
// output bus open it is yes.
bool ZeAudioDevice::outputRests() const
{
    if (!m_renderedStraight || m_muted.load())
        return false;
    for (const ZeAudioBus *bus : m_outputBuses)
        if (bus->useCount() >= 1 && !bus->staysSilent())
            return false;
    return true;
}

void ZeAudioDevice::renderDirect(int n, bool muted)
{
    if (!muted && m_sys)
        m_sys->tick();
    for (ZeAudioBus *bus : qAsConst(m_outputBuses))
        for (ZePinNode *pin : bus->pins()) {
            const int hw = pin->hardwareChannel();
            if (hw >= 0 && hw < kTrackedChannels)
                m_written[hw] = false;
        }
    const size_t frames = static_cast<size_t>(std::max(0, n));
    for (ZeAudioBus *bus : qAsConst(m_outputBuses)) {
        if (bus->useCount() < 1)
            continue;
        if (!muted)
            bus->process();
        ZeAudioBuffer *out = bus->outputBuffer();
        const size_t have = out ? static_cast<size_t>(std::max(0, out->frameCount())) : 0;
        for (ZePinNode *pin : bus->pins()) {
            const int hw = pin->hardwareChannel();
            float *dst = m_backend->outputBuffer(hw);
            if (!dst)
                continue;
            if (muted) {
                std::memset(dst, 0, frames * sizeof(float));
                continue;
            }
            const float *src = bus->channelData(pin->channelIndex());
            if (!src)
                continue;
            const size_t m = std::min(frames, have);
            const bool tracked = hw >= 0 && hw < kTrackedChannels;
            // The first bus to reach a hardware channel copies and clears the rest; later ones
            // add. If buses 1+2 and 1 are both open and hold 0.25 and 0.5, the channel gets 0.75.
            // With n = 512 and a bus block of 256 frames, the copy fills 256 and clears 256, and
            // an addition touches just the first 256.
            if (tracked && m_written[hw]) {
                for (size_t i = 0; i < m; ++i)
                    dst[i] += src[i];
            } else {
                std::memcpy(dst, src, m * sizeof(float));
                std::memset(dst + m, 0, (frames - m) * sizeof(float));
            }
            if (tracked)
                m_written[hw] = true;
        }
    }
}

// Renders whole blocks of b frames until each usable ring can serve the n frames the driver wants,
// then reads them out. With n = 480 and b = 256, empty rings take two blocks, give 480 and keep
// 32; the next buffer needs two more and leaves 64. The block size must be above 0, which
// processBuffer ensures before it comes here.
void ZeAudioDevice::renderThroughRings(int n, int b)
{
    // Only rings prepared for the current sizes take part; the others stay
    // silent until the GUI thread prepares them.
    const int64_t capacity = 2 * static_cast<int64_t>(std::max(b, n));
    bool usable[kMaxRings] = {};
    int usableCount = 0;
    for (int r = 0; r < m_ringCount; ++r) {
        ZeAudioRingBuffer *ring = m_rings[r].get();
        ZeAudioBus *bus = m_ringBus[r];
        usable[r] = ring && bus && bus->useCount() >= 1 && ring->capacity() == capacity;
        usableCount += usable[r] ? 1 : 0;
    }

    // Every bus renders the same blocks: one cycle per block for all of them.
    const int maxBlocks = n / b + 2;
    // The count bounds the loop should a ring not fill: for 480 and 256 it is 3, one above the two
    // blocks that empty rings need.
    for (int k = 0; usableCount > 0 && k < maxBlocks; ++k) {
        bool needMore = false;
        for (int r = 0; r < m_ringCount; ++r)
            if (usable[r] && m_rings[r]->available() < n)
                needMore = true;
        if (!needMore)
            break;
        if (m_sys)
            m_sys->tick();
        for (int r = 0; r < m_ringCount; ++r) {
            if (!usable[r])
                continue;
            ZeAudioBus *bus = m_ringBus[r];
            ZeAudioRingBuffer *ring = m_rings[r].get();
            bus->process();
            const float *channels[kMaxRingChannels] = {};
            ZeAudioBuffer *out = bus->outputBuffer();
            // A bus block shorter than b would be read past its end, so its channel pointers stay
            // null; b frames are still written, which keeps the ring level with the others.
            const bool fits = out && out->frameCount() >= b;
            for (int c = 0; fits && c < ring->channelCount(); ++c)
                channels[c] = bus->channelData(c);
            ring->write(channels, b);
        }
    }

    // The flags are cleared for all usable rings before the first is read, because two buses may
    // share a hardware channel: the first copies, a later one adds.
    for (int r = 0; r < m_ringCount; ++r)
        if (usable[r])
            for (ZePinNode *pin : m_ringBus[r]->pins()) {
                const int hw = pin->hardwareChannel();
                if (hw >= 0 && hw < kTrackedChannels)
                    m_written[hw] = false;
            }
    for (int r = 0; r < m_ringCount; ++r) {
        if (!usable[r])
            continue;
        ZeAudioRingBuffer *ring = m_rings[r].get();
        for (ZePinNode *pin : m_ringBus[r]->pins()) {
            const int hw = pin->hardwareChannel();
            if (hw < 0 || hw >= kTrackedChannels)
                continue;
            float *dst = m_backend->outputBuffer(hw);
            if (!dst)
                continue;
            if (m_written[hw]) {
                ring->readAdd(dst, pin->channelIndex(), n);
            } else {
                ring->readCopy(dst, pin->channelIndex(), n);
                m_written[hw] = true;
            }
        }
        // The read position moves once per ring, after its pins, so Left and Right are taken from
        // the same n frames.
        ring->advanceRead(n);
    }
}
