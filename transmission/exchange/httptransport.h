#pragma once

#include "bodysource.h"
#include "exchangelimits.h"
#include "failurereason.h"
#include "uploadprogress.h"
#include "uploadurl.h"
#include "widestring.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class ExchangeRules;

// One POST: where it goes, as whom, the header lines of its own, and the body, which is pulled as
// it is sent and announced with its size.
struct HttpRequest {
    UploadUrl url;
    WideString userAgent;
    std::vector<WideString> headerLines;
    BodySource *body = nullptr;
};

// How one exchange ended: the final status (0 when none arrived), the Content-Length that the
// server announced, the body of a 200, and why it failed (reason None only for a 200 whose body
// came whole).
struct HttpResult {
    std::int32_t status = 0;
    std::optional<std::int64_t> announcedLength;
    ByteString body;
    UploadFailure failure;
};

// The caller's part of one exchange's rules: how long nothing may move while the body goes out,
// and while the answer is awaited (also the time the whole answer may take from its first byte);
// and who hears of the progress and may cancel.
struct ExchangeSettings {
    std::uint32_t sendStallMilliseconds = defaultStallMilliseconds;
    std::uint32_t receiveStallMilliseconds = defaultStallMilliseconds;
    UploadProgress progress;

    // One time-out for the whole exchange, as a caller with a single limit means it: the limit on
    // a stall of the send and of the answer, and on the time the whole answer may take; 0 keeps
    // the default limits.
    static ExchangeSettings withTimeout(std::uint32_t milliseconds, UploadProgress progress = {})
    {
        ExchangeSettings settings;
        if (milliseconds != 0)
            settings.sendStallMilliseconds = settings.receiveStallMilliseconds = milliseconds;
        settings.progress = std::move(progress);
        return settings;
    }
    // The default limits, with progress.
    static ExchangeSettings withProgress(UploadProgress progress)
    {
        return withTimeout(0, std::move(progress));
    }
};

// Moves one request's bytes to a server and the answer's bytes back. Each platform has one; the
// rules of the exchange (deadlines, cancel, limits, what a success is) are kept once, by
// ExchangeRules, which the transport reports every movement to and asks whether to go on.
class HttpTransport
{
public:
    virtual ~HttpTransport() = default;

    // The one exchange: the request goes out, the result comes back.
    HttpResult send(const HttpRequest &request, const ExchangeSettings &settings = {});

    // Largest body that this transport can announce and send.
    virtual std::uint64_t maximumBodySize() const = 0;

protected:
    // Sends the request with a Content-Length of its body's size, pulling the body through
    // rules.readBody, tells rules what went out and what came back, and stops as soon as rules
    // says so. Returns the platform's own failure, reason None when the exchange ran to its end
    // or ended because rules said so.
    virtual UploadFailure transfer(const HttpRequest &request, ExchangeRules &rules) = 0;
};

struct TransportOptions {
    // When not empty, TLS trusts these certificates (PEM) instead of the system's store. Only
    // tests set it, for their own authority; the program leaves it empty.
    ByteString trustedCertificates;
};

// The platform's transport: libcurl on Linux, WinINet on Windows.
std::unique_ptr<HttpTransport> makePlatformTransport(const TransportOptions &options = {});
