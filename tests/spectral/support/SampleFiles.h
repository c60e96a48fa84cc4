#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

// Test files written by hand, independently of the program's writers.
namespace samplefiles {

// A 32-bit float WAV file; signal(frame, channel) gives each sample.
bool writeFloatWave(const QString &path, int sampleRate, int channels, int64_t frames,
                    const std::function<float(int64_t frame, int channel)> &signal);

struct Partial
{
    float amplitude;
    float frequency;
};

// The fields of a sample-file header, as they are stored.
struct Header
{
    QByteArray magic = "SSSample";
    double frameTime = 0.01;
    double peak = 0.0;
    double baseFrequency = 100.0;
    int32_t channels = 1;
    int32_t partials = 4;
    int32_t frames = 2;
};

QByteArray headerBytes(const Header &h);
// Header plus body: partials[(frame * channels + channel) * P + i].
QByteArray sampleFile(const Header &h, const std::vector<Partial> &body);
bool writeFile(const QString &path, const QByteArray &bytes);
QByteArray readFile(const QString &path);

} // namespace samplefiles
