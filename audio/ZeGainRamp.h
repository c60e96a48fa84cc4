#pragma once

#include <algorithm>
#include <cmath>

// A gain that follows the level the user sets in a straight line, about
// 20 ms per change, so a slider click never steps the sound. Once a ramp has
// ended the gain is the target exactly. Plain state of the audio thread: no
// allocation, no lock.
class ZeGainRamp
{
public:
    static constexpr double Seconds = 0.02;

    // Frames of one change at this rate, at least one.
    static int framesFor(double sampleRate)
    {
        if (!(sampleRate > 0.0) || !std::isfinite(sampleRate))
            return 960;
        return std::max(1, int(std::lround(Seconds * std::min(sampleRate, 1e7))));
    }

    // No ramp: the gain is there at once (before anything has played).
    void jumpTo(double gain)
    {
        m_current = m_target = finite(gain);
        m_left = 0;
        m_primed = true;
    }

    // A new target starts a new ramp from where the gain is now; the first
    // target of all is taken at once, since nothing sounded before it.
    void follow(double target, int rampFrames)
    {
        target = finite(target);
        if (!m_primed) {
            jumpTo(target);
            return;
        }
        if (target == m_target)
            return;
        m_target = target;
        m_left = std::max(rampFrames, 1);
        m_step = (m_target - m_current) / m_left;
    }

    bool ramping() const { return m_left > 0; }
    double current() const { return m_current; }
    double target() const { return m_target; }

    // The gain of the next frame; the ramp's last frame lands on the target.
    double next()
    {
        if (m_left > 0)
            m_current = --m_left == 0 ? m_target : m_current + m_step;
        return m_current;
    }

    // For block-rate gains: the gain once frames more have passed.
    double advance(int frames)
    {
        if (m_left > 0 && frames > 0) {
            if (frames >= m_left) {
                m_left = 0;
                m_current = m_target;
            } else {
                m_left -= frames;
                m_current += m_step * frames;
            }
        }
        return m_current;
    }

private:
    static double finite(double g) { return std::isfinite(g) ? g : 0.0; }

    double m_current = 0.0;
    double m_target = 0.0;
    double m_step = 0.0;
    int m_left = 0;
    bool m_primed = false;
};
