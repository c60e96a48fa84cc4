#pragma once

#include <QCoreApplication>

#include <chrono>
#include <functional>
#include <thread>

namespace ulmitest {

// Lets the event loop run (timers included) until done() or the time is up;
// answers done().
inline bool runEventsUntil(const std::function<bool()> &done, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done() && std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

} // namespace ulmitest
