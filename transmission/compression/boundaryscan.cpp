#include "boundaryscan.h"

namespace
{

bool isUpperHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

bool digitsFollow(const char *digits)
{
    for (std::size_t i = 0; i < boundaryDigitCount; ++i) {
        if (!isUpperHexDigit(digits[i]))
            return false;
    }
    return true;
}

} // namespace

bool isBoundaryShaped(const ByteString &text)
{
    if (text.size() != boundaryLength)
        return false;
    for (std::size_t i = 0; i < boundaryPrefixLength; ++i) {
        if (text[i] != '-')
            return false;
    }
    return digitsFollow(text.data() + boundaryPrefixLength);
}

void forEachBoundaryText(const char *bytes, std::size_t size,
                         const std::function<void(const char *text)> &take)
{
    if (size < boundaryLength)
        return;
    // Every occurrence holds 27 hyphens in a row, so one of every 27 bytes is enough to look at:
    // a hyphen there is widened to its whole run. Inside a run of hyphens followed by digits,
    // only the window whose hyphens end where the digits begin can match, so each run gives at
    // most one text.
    const std::size_t lastStart = size - boundaryLength;
    std::size_t probe = boundaryPrefixLength - 1;
    while (probe < size) {
        if (bytes[probe] != '-') {
            probe += boundaryPrefixLength;
            continue;
        }
        std::size_t first = probe;
        while (first > 0 && bytes[first - 1] == '-')
            --first;
        std::size_t end = probe + 1;
        while (end < size && bytes[end] == '-')
            ++end;
        if (end - first >= boundaryPrefixLength && end - boundaryPrefixLength <= lastStart &&
            digitsFollow(bytes + end))
            take(bytes + end - boundaryPrefixLength);
        // The next run starts after this one ends, at least one byte on.
        probe = end + boundaryPrefixLength;
    }
}
