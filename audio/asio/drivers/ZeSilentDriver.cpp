#include "audio/asio/drivers/ZeSilentDriver.h"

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
    return {11025, 22050, 32000, 44100, 48000, 64000, 88200, 96000, 128000, 176400, 192000, 352800, 384000};
}

ZeSilentDriver::ZeSilentDriver() : ZeAsioDriverBase(outputFormat(kName, ASIOSTInt32LSB))
{
}

ZeSilentDriver::~ZeSilentDriver()
{
    exit();
}
