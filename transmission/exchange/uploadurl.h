#pragma once

#include "widestring.h"

#include <cstdint>
#include <optional>

// An http or https URL taken apart once, for every transport: a transport that connects by name
// and port takes the parts, one that takes a URL takes address().
struct UploadUrl {
    bool secure = false;    // the scheme is "https"
    WideString host;        // as written; an IPv6 literal keeps its brackets
    std::uint16_t port = 0; // as written, otherwise 80 for http and 443 for https
    WideString path;        // with the query, if any; may be empty
    // The URL as ASCII text, without the credentials that it may have carried: scheme, host (its
    // UTF-8), the port, and the path with every byte that cannot stand in a request line as it is
    // percent-encoded.
    ByteString address() const;
};

// Empty unless url is "http://" or "https://" (in lower case) followed by a host of 1 to 255
// units, an optional port of 1 to 65535 written in decimal digits, and a path (query included) of
// at most 255 units. User information before an '@' is dropped.
std::optional<UploadUrl> parseUploadUrl(const WideString &url);
