#pragma once

#include <atomic>

// QThread::wait() does order everything a finished run() did before the
// code that follows it, but only through Qt's own lock, and Qt is not built
// with ThreadSanitizer, so the sanitizer cannot see that order and reports
// the owner's clean-up after wait() as a race with the thread. A thread
// class marks the end of its run() here and its owner passes here after
// wait(): a release and an acquire the sanitizer sees. Both are one atomic
// operation, once per thread run.
class ZeThreadEndFence
{
public:
    // The last thing run() does.
    void runEnded() { m_ended.store(true, std::memory_order_release); }
    // Right after QThread::wait() returned.
    void afterWait() const { (void)m_ended.load(std::memory_order_acquire); }

private:
    std::atomic<bool> m_ended{false};
};
