#pragma once

// The last stage before the device: no sample leaves above the ceiling of
// -1 dBFS. The gain falls at once to what the loudest channel of a frame
// needs and climbs back with a release of about 100 ms; all channels share
// it, so the stereo image stays where it was. Samples whose peaks stay below
// the ceiling pass bit for bit. Non-finite samples become silence. Plain
// state of the audio thread: no allocation, no lock.
class ZePeakLimiter
{
public:
    static constexpr double CeilingDb = -1.0;
    static constexpr double ReleaseSeconds = 0.1;

    ZePeakLimiter();

    // The ceiling as a linear amplitude, in single precision.
    static float ceiling();

    // Follows a new rate (the release is timed in frames).
    void setSampleRate(double rate);
    double sampleRate() const { return m_rate; }
    // Back to unity gain.
    void reset() { m_gap = 0.0f; }

    // Limits count channels (any number; null ones are skipped) of frames
    // samples each, in place, with one gain for all of them.
    void process(float *const *channels, int count, int frames);

    // The gain of the last frame (1 while nothing is limited).
    float gain() const { return 1.0f - m_gap; }

private:
    float m_ceiling;
    float m_gap = 0.0f;     // unity less the gain
    float m_release = 0.0f; // the gap shrinks by this factor per frame
    double m_rate = 0.0;
};
