#pragma once

#include "widestring.h"

#include <string>

// ASCII text (URLs, paths the tests make) as the wide text the transmission's interface takes.
inline WideString wide(const std::string &ascii)
{
    return WideString(ascii.begin(), ascii.end());
}
