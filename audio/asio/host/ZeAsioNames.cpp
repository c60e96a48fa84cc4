#include "audio/asio/host/ZeAsioNames.h"

bool zeAsioIsValidDriverName(const std::string &name)
{
    if (name.empty() || name.size() > static_cast<size_t>(kZeAsioMaxNameBytes))
        return false;
    if (name.find(": ") != std::string::npos)
        return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f)
            return false;
    return true;
}

std::string zeAsioMakeDriverName(const std::string &text)
{
    std::string s;
    s.reserve(text.size() + 8);
    for (unsigned char c : text)
        s += (c < 0x20 || c == 0x7f) ? ' ' : static_cast<char>(c);
    // Each pass removes one ':', so this ends; "a:: b" becomes "a - - b".
    for (size_t pos; (pos = s.find(": ")) != std::string::npos;)
        s.replace(pos, 2, " - ");
    const size_t maxBytes = kZeAsioMaxNameBytes;
    if (s.size() > maxBytes) {
        size_t cut = maxBytes;
        // Do not split a UTF-8 sequence: back up over continuation bytes.
        while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xc0) == 0x80)
            --cut;
        s.resize(cut);
    }
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    if (s.empty())
        s = "Unnamed";
    return s;
}

