/*
 * Stands in for a sound driver in tests: an open succeeds or fails by the name lists a test fills,
 * and a request with a valid index is logged before its outcome is decided. The address of a plain
 * int serves as the device, so nothing may look behind that pointer. RateHold parks a thread
 * inside the backend's rate read, through the onRate hook, until it is let go.
 */
#include "audio/support/FakeAudioBackend.h"

#include "audio/IAudioClient.h"

#include <chrono>

FakeAudioBackend::FakeAudioBackend(IAudioClient *client) : ZeAbstractAudio(client) {}

FakeAudioBackend::~FakeAudioBackend()
{
    setDevice(nullptr); // the stand-in device is no real one
}

bool FakeAudioBackend::setDriver(int index)
{
    if (index < 0 || index >= m_driverNames.size())
        return false;
    const QString name = m_driverNames.at(index);
    attempts.append(name);
    // Suspended before the old device goes and resumed only on success: after a failed open the
    // backend stays suspended, with no device and index -1.
    setSuspended(true);
    if (device()) {
        notifyAboutToChange();
        setDevice(nullptr);
    }
    const bool ok = working.contains(name);
    m_current = ok ? index : -1;
    if (ok)
        setDevice(reinterpret_cast<ZeAudioDevice *>(&m_dummyDevice));
    if (m_client)
        m_client->changed();
    if (ok)
        setSuspended(false);
    return ok;
}

bool FakeAudioBackend::openFallbackDriver()
{
    ++fallbackCalls;
    for (const QString &name : fallbackNames)
        if (m_driverNames.contains(name) && setDriver(name))
            return true;
    return false;
}

bool FakeAudioBackend::setInputDriver(int index)
{
    if (index < 0 || index >= m_inputDriverNames.size())
        return false;
    inputAttempts.append(m_inputDriverNames.at(index));
    const bool ok = workingInputs.contains(m_inputDriverNames.at(index));
    if (ok)
        m_currentInput = index;
    return ok;
}

bool FakeAudioBackend::openFallbackInputDriver()
{
    return false;
}

bool FakeAudioBackend::setBufferSizeIndex(int index)
{
    if (index < 0 || index >= sizeNames.size())
        return false;
    sizeAttempts.append(sizeNames.at(index));
    const bool ok = workingSizes.contains(sizeNames.at(index));
    if (ok) {
        m_sizeIndex = index;
        // The name must be a plain number such as "512"; toInt() gives 0 for other text.
        m_bufferSize.store(sizeNames.at(index).toInt());
    }
    return ok;
}

bool FakeAudioBackend::setDefaultBufferSize()
{
    sizeAttempts.append(QStringLiteral("default"));
    return false;
}

void FakeAudioBackend::renderDevice(ZeAudioDevice *device)
{
    (void)device;
    renders.fetch_add(1);
    if (render)
        render();
}

RateHold::RateHold(FakeAudioBackend *backend, int passing) : m_backend(backend), m_passing(passing)
{
    m_backend->onRate = [this] {
        // fetch_sub gives the count before the decrement: with passing = 2, two reads see 2 and 1
        // and pass, the third sees 0 and is held, later ones see negative numbers and pass. The
        // maker's own reads are not counted.
        if (std::this_thread::get_id() == m_maker || m_passing.fetch_sub(1) != 0)
            return;
        m_inside = true;
        while (!m_open.load())
            std::this_thread::yield();
    };
}

RateHold::~RateHold()
{
    m_open = true;
    m_backend->onRate = nullptr;
}

bool RateHold::waitInside() const
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!m_inside.load() && std::chrono::steady_clock::now() < end)
        std::this_thread::yield();
    return m_inside.load();
}
