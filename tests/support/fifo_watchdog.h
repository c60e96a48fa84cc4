#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <atomic>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

// Frees whoever opened a FIFO to read it and waits there for a writer: once
// the time is up, it opens the FIFO as its writer and closes it again, so
// the reader's open comes back (and reads the end), until the watch ends. It only bounds a fault
// that would block for ever; freedAReader() tells whether there was one.
class FifoWatchdog
{
public:
    FifoWatchdog(const QString &fifo, int ms) : m_fifo(QFile::encodeName(fifo))
    {
        m_thread = std::thread([this, ms] {
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
            while (!m_stop.load() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // Without a reader a writer's open fails at once (ENXIO): tried
            // until the watch ends, so a reader that comes late is freed too.
            while (!m_stop.load()) {
                const int fd = ::open(m_fifo.constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    m_freed.store(true);
                    ::close(fd);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    ~FifoWatchdog() { freedAReader(); }
    FifoWatchdog(const FifoWatchdog &) = delete;
    FifoWatchdog &operator=(const FifoWatchdog &) = delete;

    // Whether it had to free a reader. Ends the watch first.
    bool freedAReader()
    {
        m_stop.store(true);
        if (m_thread.joinable())
            m_thread.join();
        return m_freed.load();
    }

private:
    QByteArray m_fifo;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_freed{false};
    std::thread m_thread;
};
