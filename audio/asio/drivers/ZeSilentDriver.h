#pragma once

#include "audio/asio/host/ZeAsioDriverBase.h"

// "Silent Output": no device. A thread paced by absolute deadlines calls the
// buffer switch at the real rate, so the program runs on machines without
// sound (and in CI).
class ZeSilentDriver : public ZeAsioDriverBase
{
public:
    static constexpr const char *kName = "Silent Output";

    ZeSilentDriver();
    ~ZeSilentDriver() override;

    // The rates our own drivers offer.
    static std::vector<double> standardRates();
};
