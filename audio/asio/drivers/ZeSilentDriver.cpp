/*
 * Supplies the base class with a fixed stereo, output-only format and its list of sample rates;
 * both builders are static, so the constructor can call them before the object exists.
 */
#include "audio/asio/drivers/ZeSilentDriver.h"

#include "audio/ZeAbstractAudio.h"

ZeAsioDriverBase::Format ZeSilentDriver::outputFormat(const char *name, ASIOSampleType type)
{
    Format f;
    f.name = name;
    f.inputs = 0;
    f.outputs = 2;
    f.type = type;
    f.minSize = 64;
    f.maxSize = 8192;
    f.preferredSize = 512;
    f.granularity = -1;
    f.rate = 48000.0;
    f.rates = standardRates();
    return f;
}

std::vector<double> ZeSilentDriver::standardRates()
{
    // Exactly the rates the host asks a driver about.
    std::vector<double> rates;
    // A zero entry ends the table and is not added.
    for (const int *rate = ZeAbstractAudio::standardSampleRates; *rate; ++rate)
        rates.push_back(*rate);
    return rates;
}

ZeSilentDriver::ZeSilentDriver() : ZeAsioDriverBase(outputFormat(kName, ASIOSTInt32LSB))
{
}

ZeSilentDriver::~ZeSilentDriver()
{
    // Called here because virtual calls no longer reach this class once the base destructor runs.
    exit();
}
