/*
 * Joins the PortAudio entries and two further drivers into one table, and passes refresh,
 * completeness and shutdown on to ZePortAudioDriver, as the other two need none of them here.
 */
#include "audio/asio/drivers/ZeBuiltInDrivers.h"

#include "audio/asio/drivers/ZePortAudioDriver.h"
#include "audio/asio/drivers/ZeSilentDriver.h"
#include "audio/asio/drivers/ZeWaveFileDriver.h"

std::vector<ZeAsioDriverEntry> zeBuiltInDriverTable()
{
    std::vector<ZeAsioDriverEntry> table = ZePortAudioDriver::entries();
    const std::string path = zeAsioExecutablePath();
    // Each entry carries a function that makes its driver, so building the table creates neither
    // of these two.
    table.push_back(ZeAsioDriverEntry{
        ZeSilentDriver::kName, []() -> std::unique_ptr<ZeAsioDriver> { return std::make_unique<ZeSilentDriver>(); },
        path});
    table.push_back(ZeAsioDriverEntry{
        ZeWaveFileDriver::kName,
        []() -> std::unique_ptr<ZeAsioDriver> { return std::make_unique<ZeWaveFileDriver>(); }, path});
    return table;
}

bool zeBuiltInDriversComplete()
{
    return ZePortAudioDriver::entriesComplete();
}

void zeBuiltInDriversRefresh()
{
    ZePortAudioDriver::refreshEntries();
}

void zeBuiltInDriversEnd()
{
    ZePortAudioDriver::endAll();
}
