/*
 * Cuts the authority out of a URL and reads a port's digits, by plain scanning without decoding
 * anything.
 */
#include "urlauthority.h"

WideString urlAuthority(const WideString &url, std::size_t start, std::size_t &pathStart)
{
    pathStart = url.find_first_of(u"/?#", start);
    if (pathStart == WideString::npos)
        pathStart = url.size();
    WideString authority = url.substr(start, pathStart - start);
    // Credentials in the URL are not used.
    const std::size_t at = authority.rfind(u'@');
    // The last '@' counts: "a@b@host:80" leaves "host:80". pathStart still refers to the whole
    // url.
    if (at != WideString::npos)
        authority.erase(0, at + 1);
    return authority;
}

bool parseWrittenPort(const WideString &text, std::uint16_t &port)
{
    // Five digits reach 99999 at most, so value cannot overflow; "00080" passes as 80. port is
    // written only on success.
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
