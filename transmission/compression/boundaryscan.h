#pragma once

#include "widestring.h"

#include <cstddef>
#include <functional>

// A text shaped like every boundary that makeBoundary draws: 27 hyphen-minus characters and 16
// uppercase hexadecimal digits. Looking at each such text in a dump once, while it is compressed,
// answers whether it holds a boundary, without reading the dump again.
constexpr std::size_t boundaryPrefixLength = 27;
constexpr std::size_t boundaryDigitCount = 16;
constexpr std::size_t boundaryLength = boundaryPrefixLength + boundaryDigitCount;

// True when text has the shape above.
bool isBoundaryShaped(const ByteString &text);

// Calls take with the start of every boundary-shaped text that lies wholly inside
// bytes[0, size), overlapping ones included.
void forEachBoundaryText(const char *bytes, std::size_t size,
                         const std::function<void(const char *text)> &take);
