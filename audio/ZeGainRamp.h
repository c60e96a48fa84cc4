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

// A gain that can be taken down to silence, held there for some frames and
// brought back, each way by one ZeGainRamp. Held silent for a frame of a
// resynthesis after a change, it keeps out what the resynthesis still rings
// out from before. Plain state of the audio thread: no allocation, no lock.
class ZeHeldGainRamp
{
public:
    // A hold that lasts until the next hold() is given.
    static constexpr int Indefinitely = -1;

    ZeHeldGainRamp() { m_gain.jumpTo(1.0); }

    // Down to silence and held there for frames more frames (Indefinitely:
    // until told otherwise), then back up to full gain.
    void hold(int frames) { m_hold = frames < 0 ? Indefinitely : frames; }
    // Silence at once, where nothing sounded that a ramp down would fade.
    void silenceNow() { m_gain.jumpTo(0.0); }

    bool holdsIndefinitely() const { return m_hold == Indefinitely; }
    // At full gain with nothing to come: a block may be left as it is.
    bool idle() const { return m_hold == 0 && !m_gain.ramping() && m_gain.current() == 1.0; }
    // Down and settled at silence.
    bool silenced() const { return !m_gain.ramping() && m_gain.current() == 0.0; }

    // Multiplies frames samples of each of the channels channelAt(c) gives
    // (a null channel is skipped) by the same gains; the state moves on by
    // frames also when there is no channel.
    template <typename ChannelAt>
    void apply(int channels, int frames, int rampFrames, ChannelAt channelAt)
    {
        ZeGainRamp gain = m_gain;
        int hold = m_hold;
        for (int c = 0; c < std::max(channels, 1); ++c) {
            float *x = c < channels ? channelAt(c) : nullptr;
            gain = m_gain;
            hold = m_hold;
            for (int i = 0; i < frames; ++i) {
                gain.follow(hold != 0 ? 0.0 : 1.0, rampFrames);
                if (hold > 0)
                    --hold;
                const float g = float(gain.next());
                if (x)
                    x[i] *= g;
            }
        }
        m_gain = gain;
        m_hold = hold;
    }

    // Whether frames samples of each channel are all zero (null channels
    // count as silent).
    template <typename ChannelAt>
    static bool silentBlock(int channels, int frames, ChannelAt channelAt)
    {
        for (int c = 0; c < channels; ++c)
            if (const float *x = channelAt(c))
                for (int i = 0; i < frames; ++i)
                    if (x[i] != 0.0f)
                        return false;
        return true;
    }

private:
    ZeGainRamp m_gain;
    int m_hold = 0;
};
