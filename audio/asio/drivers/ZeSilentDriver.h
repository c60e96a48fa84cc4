#pragma once

#include "audio/asio/host/ZeAsioDriverBase.h"

// "Silent Output": no device. A thread paced by absolute deadlines calls the
// buffer switch at the real rate, so the program runs on machines without
// sound (and in CI). While the host's output rests, it rests too.
class ZeSilentDriver : public ZeAsioDriverBase
{
public:
    static constexpr const char *kName = "Silent Output";

    ZeSilentDriver();
    ~ZeSilentDriver() override;

    // The layout of our own output-only drivers: two outputs, 64 to 8192
    // frames (512 preferred), 48 kHz.
    static Format outputFormat(const char *name, ASIOSampleType type);
    // The rates our own drivers offer.
    static std::vector<double> standardRates();

protected:
    bool mayRest() const override { return true; }
};
