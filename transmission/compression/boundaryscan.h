#pragma once

#include "widestring.h"

#include <cstddef>
#include <set>

// A text shaped like every boundary that makeBoundary draws: 27 hyphen-minus characters and 16
// uppercase hexadecimal digits. Collecting each such text in a dump once, while it is compressed,
// answers whether it holds any boundary drawn later, without reading the dump again.
constexpr std::size_t boundaryPrefixLength = 27;
constexpr std::size_t boundaryDigitCount = 16;
constexpr std::size_t boundaryLength = boundaryPrefixLength + boundaryDigitCount;

// True when text has the shape above.
bool isBoundaryShaped(const ByteString &text);

// Adds to found every boundary-shaped text that lies wholly inside bytes[0, size), overlapping
// ones included. Stops adding once found holds limit texts; false then (the scan is incomplete).
bool collectBoundaryTexts(const char *bytes, std::size_t size, std::set<ByteString> &found,
                          std::size_t limit);
