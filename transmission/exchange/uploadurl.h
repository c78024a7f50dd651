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
    WideString path;        // with the query, if any, without the fragment; may be empty
    // The request line's target, ASCII: the path and query with every byte that cannot stand in
    // a request line as it is percent-encoded, "/" when there is none. Every transport sends this.
    ByteString target() const;
    // The URL as ASCII text, without the credentials that it may have carried: scheme, host (its
    // UTF-8), the port and the target.
    ByteString address() const;
};

// Empty unless url is "http://" or "https://" (in lower case) followed by a host of 1 to 255
// units, an optional port of 1 to 65535 written in decimal digits, and a path and query of any
// length. User information before an '@' and a fragment from a '#' on are dropped.
std::optional<UploadUrl> parseUploadUrl(const WideString &url);
