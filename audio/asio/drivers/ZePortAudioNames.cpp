#include "audio/asio/drivers/ZePortAudioNames.h"

#include <algorithm>

#include "audio/asio/drivers/ZeOutputProtocol.h"
#include "audio/asio/host/ZeAsioNames.h"

namespace {
constexpr int kMaxChannels = ZeOutputProtocol::kMaxChannels;
} // namespace

std::vector<std::string> zePortAudioEntryNames(const std::vector<ZePortAudioDevice> &devices)
{
    std::vector<std::string> names;
    for (const ZePortAudioDevice &d : devices) {
        std::string name = zeAsioMakeDriverName(d.hostApi.empty() ? d.name : d.hostApi + " - " + d.name);
        // Equal names would make all but the first unreachable.
        for (int n = 2;; ++n) {
            const bool taken = name == ZeOutputProtocol::kDefaultName
                               || std::find(names.begin(), names.end(), name) != names.end();
            if (!taken)
                break;
            const std::string suffix = " #" + std::to_string(n);
            std::string base = zeAsioMakeDriverName(d.hostApi + " - " + d.name);
            if (base.size() + suffix.size() > static_cast<size_t>(kZeAsioMaxNameBytes))
                base = zeAsioMakeDriverName(base.substr(0, kZeAsioMaxNameBytes - suffix.size()));
            name = base + suffix;
        }
        names.push_back(name);
    }
    return names;
}

int zePortAudioStreamChannels(const std::string &hostApi, const std::string &name, int reported)
{
    if (reported < 1)
        return 0;
    // A card (ALSA names it "... (hw:card,device)"), its surround plug-ins
    // and JACK's ports report the channels that are there.
    const bool alsa = hostApi == "ALSA";
    if ((alsa && (name.find("(hw:") != std::string::npos || name.compare(0, 8, "surround") == 0))
        || hostApi == ZeOutputProtocol::kJackHostApi)
        return std::min(reported, kMaxChannels);
    // Anything else ("default", "pulse", "pipewire", "sysdefault", dmix,
    // OSS) takes whatever count it is given and mixes it down to what it
    // really has, turning the front pair down for the others: a stereo
    // stream plays at its true level on any of them.
    return std::min(reported, 2);
}

bool zePortAudioUsesJack(const std::string &entryName)
{
    const std::string jack = std::string(ZeOutputProtocol::kJackHostApi) + " - ";
    return entryName.compare(0, jack.size(), jack) == 0 || entryName == "ALSA - jack"
           || entryName.compare(0, 14, "ALSA - jack #") == 0;
}
