#include "audio/asio/drivers/ZeBuiltInDrivers.h"

std::vector<ZeAsioDriverEntry> zeBuiltInDriverTable()
{
    std::vector<ZeAsioDriverEntry> table;
    return table;
}
