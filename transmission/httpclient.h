#pragma once

#include "uploadprogress.h"
#include "widestring.h"

#include <cstddef>
#include <cstdint>
#include <memory>

// The body of a request, pulled by the platform's client as it sends: its size is known before
// the first byte goes out (it becomes the Content-Length), its bytes are produced on demand.
class BodySource
{
public:
    virtual ~BodySource() = default;

    virtual std::uint64_t size() const = 0;
    // Copies the next bytes into buffer, at most capacity of them; count is 0 only once the whole
    // body was given. False when the body cannot go on: the request must then be abandoned before
    // it is complete, and failure() says why.
    virtual bool read(char *buffer, std::size_t capacity, std::size_t &count) = 0;
    virtual UploadFailure failure() const = 0;
};

// One request of one connection. It is closed when it is destroyed.
class HttpRequest
{
public:
    virtual ~HttpRequest() = default;

    virtual bool addHeader(const WideString &headerLine) = 0;
    // Limits on a stall of the send and of the answer; also the time the whole answer may take.
    virtual bool setSendTimeout(std::uint32_t milliseconds) = 0;
    virtual bool setReceiveTimeout(std::uint32_t milliseconds) = 0;
    // Largest body that this client can announce and send.
    virtual std::uint64_t maximumBodySize() const = 0;
    // Sends the request with a Content-Length of body.size() and the body pulled from body, and
    // waits for the answer. progress is called on this thread between writes and at least every
    // 100 ms until the exchange is over; when it returns false the request is abandoned within a
    // fraction of a second. True once the status and headers have arrived; otherwise failure says
    // why.
    virtual bool send(BodySource &body, const UploadProgress &progress, UploadFailure &failure) = 0;
    // Header values as text; false when absent or longer than the platform's buffer (status 3,
    // Content-Length 31 units).
    virtual bool queryStatusCode(WideString &text) = 0;
    virtual bool queryContentLength(WideString &text) = 0;
    // Bytes of the answer's body that can be read next; 0 at the end of the body. On false,
    // failure() says why.
    virtual bool queryDataAvailable(std::uint32_t &available) = 0;
    virtual bool readData(char *buffer, std::uint32_t size, std::uint32_t &bytesRead) = 0;
    virtual UploadFailure failure() const = 0;
};

// A connection to one server; it outlives its requests.
class HttpConnection
{
public:
    virtual ~HttpConnection() = default;
    // Null on failure.
    virtual std::unique_ptr<HttpRequest> openRequest(const WideString &verb, const WideString &path,
                                                     bool secure) = 0;
};

// The client's state for one upload; it outlives its connections.
class HttpSession
{
public:
    virtual ~HttpSession() = default;
    // Null on failure.
    virtual std::unique_ptr<HttpConnection> connect(const WideString &host, std::uint16_t port) = 0;
};

// The platform's HTTP client, shaped as the three nested objects that a synchronous exchange goes
// through: session, connection, request. postForm is written once against this interface; each
// platform has one implementation, and tests substitute a fake.
class HttpClient
{
public:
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
    // Null on failure.
    virtual std::unique_ptr<HttpSession> openSession(const WideString &userAgent) = 0;
};

// The platform's client, for the life of the process.
HttpClient &platformHttpClient();
