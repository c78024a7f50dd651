#pragma once

#include "widestring.h"

#include <cstddef>
#include <cstdint>

// Pieces of an absolute URL that both platforms' clients read the same way.

// The authority that begins at start (just after "//"): up to the first '/', '?' or '#', without
// any user information. pathStart receives where the path begins.
WideString urlAuthority(const WideString &url, std::size_t start, std::size_t &pathStart);

// A port as written in a URL: one to five decimal digits, with a value from 1 to 65535.
bool parseWrittenPort(const WideString &text, std::uint16_t &port);
