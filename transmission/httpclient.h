#pragma once

#include "widestring.h"

#include <cstdint>

// The steps of one synchronous HTTP exchange on the platform's client, shaped as three nested
// handles: internet, connection, request. postForm is written once against this interface; each
// platform has one implementation, and a test may substitute a fake.
class HttpClient
{
public:
    using Handle = void *;

    struct UrlParts {
        WideString scheme;
        WideString host;
        WideString path; // the query, if any, stays part of the path
        std::uint16_t port = 0;
    };

    virtual ~HttpClient() = default;

    // Limits: scheme 15, host 255, path with query 255 UTF-16 units; a missing port becomes the
    // scheme's default (80 for http, 443 for https).
    virtual bool splitUrl(const WideString &url, UrlParts &parts) = 0;
    // Each returns null on failure.
    virtual Handle openInternet(const WideString &userAgent) = 0;
    virtual Handle connect(Handle internet, const WideString &host, std::uint16_t port) = 0;
    virtual Handle openRequest(Handle connection, const WideString &verb, const WideString &path,
                               bool secure) = 0;
    virtual bool addRequestHeader(Handle request, const WideString &headerLine) = 0;
    virtual bool setSendTimeout(Handle request, std::uint32_t milliseconds) = 0;
    virtual bool setReceiveTimeout(Handle request, std::uint32_t milliseconds) = 0;
    // Sends the request with the whole body at once; true once the status and headers arrived.
    virtual bool sendRequest(Handle request, const ByteString &body) = 0;
    // Header values as text; false when absent or longer than the platform's buffer (status 3,
    // Content-Length 31 units).
    virtual bool queryStatusCode(Handle request, WideString &text) = 0;
    virtual bool queryContentLength(Handle request, WideString &text) = 0;
    // Bytes that can be read next; 0 at the end of the body.
    virtual bool queryDataAvailable(Handle request, std::uint32_t &available) = 0;
    virtual bool readData(Handle request, char *buffer, std::uint32_t size,
                          std::uint32_t &bytesRead) = 0;
    virtual void closeHandle(Handle handle) = 0;
    // Trusts one more certificate (PEM) for TLS in this process, next to the system's store.
    virtual bool addTrustAnchor(const ByteString &pemCertificate) = 0;
};

// The platform's client, for the life of the process.
HttpClient &platformHttpClient();

// Fills the parentheses of the user agent: "Windows", "Linux".
const char16_t *platformName();
