/*
 * Finds the boundary by plain text search: whatever stands between the first "boundary=" and the
 * end of that line.
 */
#include "announcedboundary.h"

#include "textconversion.h"

WideString announcedBoundary(const ByteString &head)
{
    const ByteString key = "boundary=";
    const std::size_t start = head.find(key);
    if (start == ByteString::npos)
        return {};
    // Searched from start, as line ends before the key don't count.
    const std::size_t end = head.find("\r\n", start);
    return fromUtf8(head.substr(start + key.size(), end - start - key.size()));
}
