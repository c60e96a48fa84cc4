#pragma once

// Tells a sound library that loops on a dead connection from a stream that
// only waits: the callbacks stopped, yet the process keeps computing. The
// output helper ends itself on it, so a loop neither spins a core nor
// floods the terminal.
//
// Only a stream that has begun to play is judged. Before its first callback
// the library is still starting it (a sound server that comes up links a
// new stream late, and a start under load costs more than a tenth of a
// core); the program gives a stream that does not begin a bound of its own.

#include <cstdint>

class ZeLoopGuard
{
public:
    // Without a callback for this long the process's CPU time is looked at...
    static constexpr int64_t kQuietNs = 300000000;
    // ...over spans this long; more than a tenth of one is a loop.
    static constexpr int64_t kSpanNs = 500000000;

    // The stream starts (again): callbacks of a stream before say nothing.
    void started()
    {
        m_playing = false;
        m_judging = false;
    }

    void callback(int64_t now)
    {
        m_playing = true;
        m_judging = false;
        m_lastCallback = now;
    }

    // No callback since the last look. cpu is the process's CPU time so far.
    bool loops(int64_t now, int64_t cpu)
    {
        if (!m_playing || now - m_lastCallback <= kQuietNs)
            return false;
        if (!m_judging) {
            m_judging = true;
            m_from = now;
            m_cpuFrom = cpu;
            return false;
        }
        if (now - m_from <= kSpanNs)
            return false;
        const bool loop = cpu - m_cpuFrom > (now - m_from) / 10;
        m_from = now;
        m_cpuFrom = cpu;
        return loop;
    }

private:
    bool m_playing = false;
    bool m_judging = false;
    int64_t m_lastCallback = 0;
    int64_t m_from = 0;
    int64_t m_cpuFrom = 0;
};
