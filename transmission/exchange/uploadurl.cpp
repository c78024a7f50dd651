/*
 * Takes an upload URL apart into scheme, host, port and path, and puts the parts back together as
 * request text. parseUploadUrl cuts by position: first the fragment, then the path, then the
 * credentials, and last the port, each step working on what the one before left. target() escapes
 * the path only when asked, and address() ends with that same target, so both forms name the same
 * resource.
 */
#include "uploadurl.h"

#include "textconversion.h"

#include <algorithm>

namespace
{

// A host name has at most 255 octets (RFC 1035); a path and query have no limit of their own.
constexpr std::size_t hostLimit = 255;

// A port as written in a URL: one to five decimal digits, with a value from 1 to 65535.
bool parseWrittenPort(const WideString &text, std::uint16_t &port)
{
    // Five digits reach at most 99999, so the sum below cannot overflow. Leading zeros count as
    // digits: "00080" is 80, "000080" is refused.
    if (text.empty() || text.size() > 5)
        return false;
    std::uint32_t value = 0;
    for (const char16_t digit : text) {
        if (digit < u'0' || digit > u'9')
            return false;
        value = value * 10 + (digit - u'0');
    }
    if (value == 0 || value > 65535)
        return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

ByteString escapedPath(const ByteString &path)
{
    static const char digits[] = "0123456789ABCDEF";
    ByteString escaped;
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        // '%' passes through, so escapes already in the URL are not escaped twice. U+00E9 is C3 A9
        // in UTF-8 and becomes "%C3%A9".
        if (byte <= 0x20 || byte >= 0x7F) {
            escaped += '%';
            escaped += digits[byte >> 4];
            escaped += digits[byte & 0x0F];
        } else {
            escaped += c;
        }
    }
    return escaped;
}

} // namespace

std::optional<UploadUrl> parseUploadUrl(const WideString &url)
{
    UploadUrl parsed;
    std::size_t start = 0;
    if (url.compare(0, 8, u"https://") == 0) {
        parsed.secure = true;
        start = 8;
    } else if (url.compare(0, 7, u"http://") == 0) {
        start = 7;
    } else {
        return std::nullopt;
    }

    // The fragment is the client's own and never sent.
    const std::size_t end = std::min(url.find(u'#', start), url.size());
    const std::size_t pathStart = std::min(url.find_first_of(u"/?", start), end);
    WideString authority = url.substr(start, pathStart - start);
    // Credentials in the URL are not used.
    const std::size_t at = authority.rfind(u'@');
    if (at != WideString::npos)
        authority.erase(0, at + 1);

    WideString portText;
    bool portGiven = false;
    if (!authority.empty() && authority[0] == u'[') {
        const std::size_t close = authority.find(u']');
        if (close == WideString::npos)
            return std::nullopt;
        parsed.host = authority.substr(0, close + 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != u':')
                return std::nullopt;
            portGiven = true;
            portText = authority.substr(close + 2);
        }
    } else {
        const std::size_t colon = authority.rfind(u':');
        // Without a colon, substr takes npos as its length and keeps the whole authority. "h:"
        // counts as a port given and fails as empty, rather than falling back to the default.
        parsed.host = authority.substr(0, colon);
        if (colon != WideString::npos) {
            portGiven = true;
            portText = authority.substr(colon + 1);
        }
    }
    if (parsed.host.empty() || parsed.host.size() > hostLimit ||
        parsed.host.find_first_of(u" \t\r\n") != WideString::npos)
        return std::nullopt;
    if (portGiven) {
        if (!parseWrittenPort(portText, parsed.port))
            return std::nullopt;
    } else {
        parsed.port = parsed.secure ? 443 : 80;
    }

    parsed.path = url.substr(pathStart, end - pathStart);
    return parsed;
}

ByteString UploadUrl::target() const
{
    ByteString escaped = escapedPath(toUtf8(path));
    if (escaped.empty() || escaped[0] != '/')
        escaped.insert(0, 1, '/');
    return escaped;
}

ByteString UploadUrl::address() const
{
    return (secure ? "https://" : "http://") + toUtf8(host) + ":" + std::to_string(port) + target();
}
