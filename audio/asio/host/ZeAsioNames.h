#pragma once

// Driver names, without anything else of the host: the output helper uses
// them too.

#include <string>

// Longest name of a driver, in bytes.
constexpr int kZeAsioMaxNameBytes = 63;

// Whether name can name a driver: 1..63 bytes, no ": ", no control characters.
bool zeAsioIsValidDriverName(const std::string &name);
// A valid driver name made from any text: ": " becomes " - ", control
// characters become spaces, cut to 63 bytes at a character boundary.
std::string zeAsioMakeDriverName(const std::string &text);
