#include "httpclient.h"

#include "urlauthority.h"

#include <windows.h>

#include <wincrypt.h>
#include <wininet.h>

#include <algorithm>
#include <memory>
#include <vector>

static_assert(sizeof(wchar_t) == sizeof(char16_t), "WideString holds the units of a Win32 string");

namespace
{

const wchar_t *wide(const WideString &text)
{
    return reinterpret_cast<const wchar_t *>(text.c_str());
}

WideString fromWide(const wchar_t *text)
{
    return WideString(reinterpret_cast<const char16_t *>(text));
}

// The port text written in the URL's authority, if any: after the first ':' that follows the
// host (an IPv6 literal's colons are inside its brackets).
bool writtenPort(const WideString &url, WideString &portText)
{
    const std::size_t separator = url.find(u"://");
    if (separator == WideString::npos)
        return false;
    std::size_t pathStart = 0;
    const WideString authority = urlAuthority(url, separator + 3, pathStart);
    const std::size_t hostEnd = authority.empty() || authority[0] != u'['
                                    ? 0
                                    : std::min(authority.find(u']'), authority.size());
    const std::size_t colon = authority.find(u':', hostEnd);
    if (colon == WideString::npos)
        return false;
    portText = authority.substr(colon + 1);
    return true;
}

// A written port must be a valid one and be the one that was cracked: Wine's InternetCrackUrlW
// reads it like atoi and keeps its low 16 bits, so that ":8o", ":65536" or ":" would otherwise
// lead to some other port than the one written.
bool portAsWritten(const WideString &url, std::uint16_t crackedPort)
{
    WideString text;
    if (!writtenPort(url, text))
        return true;
    std::uint16_t port = 0;
    return parseWrittenPort(text, port) && port == crackedPort;
}

HINTERNET internetHandle(HttpClient::Handle handle)
{
    return static_cast<HINTERNET>(handle);
}

// WinINet takes a reply that has no status line (an SSH banner, say) for HTTP/0.9 and makes up
// "HTTP/1.0 200 OK" without a single header line for it. A reply from an HTTP server has at
// least one header line, so a head without one carries no status that the server sent.
bool hasHeaderLine(HttpClient::Handle request)
{
    DWORD size = 0;
    if (HttpQueryInfoW(internetHandle(request), HTTP_QUERY_RAW_HEADERS_CRLF, nullptr, &size,
                       nullptr) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return false;
    std::vector<wchar_t> head(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(head.size() * sizeof(wchar_t));
    if (!HttpQueryInfoW(internetHandle(request), HTTP_QUERY_RAW_HEADERS_CRLF, head.data(), &size,
                        nullptr))
        return false;
    const std::wstring text(head.data());
    const std::size_t statusEnd = text.find(L"\r\n");
    return statusEnd != std::wstring::npos && text.compare(statusEnd, 4, L"\r\n\r\n") != 0 &&
           statusEnd + 2 < text.size();
}

// Header values come back as terminated text in a buffer of a fixed size in bytes; a value that
// does not fit makes the query fail.
template <std::size_t Units>
bool queryHeader(HttpClient::Handle request, DWORD infoLevel, WideString &text)
{
    wchar_t buffer[Units] = {};
    DWORD size = sizeof(buffer);
    if (!HttpQueryInfoW(internetHandle(request), infoLevel, buffer, &size, nullptr))
        return false;
    buffer[Units - 1] = L'\0';
    text = fromWide(buffer);
    return true;
}

class WinInetClient final : public HttpClient
{
public:
    bool splitUrl(const WideString &url, UrlParts &parts) override
    {
        wchar_t scheme[16] = {};
        wchar_t host[256] = {};
        wchar_t path[256] = {};
        URL_COMPONENTSW components = {};
        components.dwStructSize = sizeof(components);
        components.lpszScheme = scheme;
        components.dwSchemeLength = 16;
        components.lpszHostName = host;
        components.dwHostNameLength = 256;
        components.lpszUrlPath = path;
        components.dwUrlPathLength = 256;
        if (url.size() > MAXDWORD)
            return false;
        if (!InternetCrackUrlW(wide(url), static_cast<DWORD>(url.size()), 0, &components))
            return false;
        // No host name: there is nothing to connect to.
        if (host[0] == L'\0' || !portAsWritten(url, components.nPort))
            return false;
        parts.scheme = fromWide(scheme);
        parts.host = fromWide(host);
        parts.path = fromWide(path);
        parts.port = components.nPort;
        return true;
    }

    Handle openInternet(const WideString &userAgent) override
    {
        return InternetOpenW(wide(userAgent), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    }

    Handle connect(Handle internet, const WideString &host, std::uint16_t port) override
    {
        return InternetConnectW(internetHandle(internet), wide(host), port, nullptr, nullptr,
                                INTERNET_SERVICE_HTTP, 0, 0);
    }

    Handle openRequest(Handle connection, const WideString &verb, const WideString &path,
                       bool secure) override
    {
        // A redirect is not followed: WinINet would send the report to wherever a reply points,
        // or turn the POST into a GET without it.
        const DWORD flags = INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_NO_AUTO_REDIRECT |
                            (secure ? INTERNET_FLAG_SECURE : 0);
        return HttpOpenRequestW(internetHandle(connection), wide(verb), wide(path), nullptr,
                                nullptr, nullptr, flags, 0);
    }

    bool addRequestHeader(Handle request, const WideString &headerLine) override
    {
        return HttpAddRequestHeadersW(internetHandle(request), wide(headerLine),
                                      static_cast<DWORD>(-1), HTTP_ADDREQ_FLAG_ADD);
    }

    bool setSendTimeout(Handle request, std::uint32_t milliseconds) override
    {
        return setTimeout(request, INTERNET_OPTION_CONTROL_SEND_TIMEOUT, milliseconds);
    }

    bool setReceiveTimeout(Handle request, std::uint32_t milliseconds) override
    {
        return setTimeout(request, INTERNET_OPTION_CONTROL_RECEIVE_TIMEOUT, milliseconds);
    }

    bool sendRequest(Handle request, const ByteString &body) override
    {
        if (body.size() > MAXDWORD)
            return false;
        // The body is only read; the parameter lacks const for historical reasons.
        return HttpSendRequestW(internetHandle(request), nullptr, 0,
                                const_cast<char *>(body.data()), static_cast<DWORD>(body.size()));
    }

    bool queryStatusCode(Handle request, WideString &text) override
    {
        return hasHeaderLine(request) && queryHeader<4>(request, HTTP_QUERY_STATUS_CODE, text);
    }

    bool queryContentLength(Handle request, WideString &text) override
    {
        return queryHeader<32>(request, HTTP_QUERY_CONTENT_LENGTH, text);
    }

    bool queryDataAvailable(Handle request, std::uint32_t &available) override
    {
        DWORD count = 0;
        if (!InternetQueryDataAvailable(internetHandle(request), &count, 0, 0))
            return false;
        available = count;
        return true;
    }

    bool readData(Handle request, char *buffer, std::uint32_t size,
                  std::uint32_t &bytesRead) override
    {
        DWORD count = 0;
        if (!InternetReadFile(internetHandle(request), buffer, size, &count))
            return false;
        bytesRead = count;
        return true;
    }

    void closeHandle(Handle handle) override { InternetCloseHandle(internetHandle(handle)); }

    bool addTrustAnchor(const ByteString &pemCertificate) override;

private:
    static bool setTimeout(Handle request, DWORD option, std::uint32_t milliseconds)
    {
        DWORD value = milliseconds;
        return InternetSetOptionW(internetHandle(request), option, &value, sizeof(value));
    }
};

struct CertStoreCloser {
    void operator()(void *store) const { CertCloseStore(static_cast<HCERTSTORE>(store), 0); }
};

bool WinInetClient::addTrustAnchor(const ByteString &pemCertificate)
{
    DWORD size = 0;
    if (pemCertificate.size() > MAXDWORD ||
        !CryptStringToBinaryA(pemCertificate.data(), static_cast<DWORD>(pemCertificate.size()),
                              CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr))
        return false;
    std::vector<BYTE> der(size);
    if (!CryptStringToBinaryA(pemCertificate.data(), static_cast<DWORD>(pemCertificate.size()),
                              CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr))
        return false;
    // WinINet has no trust anchors of its own: it verifies chains against the system's root
    // stores. So the certificate goes into the current user's root store, where it stays after
    // the process (Windows asks the user to confirm; Wine does not), and it counts only for chains
    // that are verified after the process's first TLS check, which loads that store. Only tests
    // add anchors, each in a throw-away Wine prefix.
    std::unique_ptr<void, CertStoreCloser> store(
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root"));
    if (!store)
        return false;
    return CertAddEncodedCertificateToStore(static_cast<HCERTSTORE>(store.get()), X509_ASN_ENCODING,
                                            der.data(), size, CERT_STORE_ADD_REPLACE_EXISTING,
                                            nullptr);
}

} // namespace

HttpClient &platformHttpClient()
{
    static WinInetClient client;
    return client;
}

const char16_t *platformName()
{
    return u"Windows";
}
