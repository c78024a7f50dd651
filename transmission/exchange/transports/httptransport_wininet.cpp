#include "httptransport.h"

#include "blockingexchange.h"
#include "exchangerules.h"
#include "textconversion.h"

#include <windows.h>

#include <wininet.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// WinINet moves the bytes, used synchronously. Its blocking calls (HttpSendRequestExW,
// InternetWriteFile, HttpEndRequestW, the reads of the answer) run on the worker thread of a
// BlockingExchange, which hands what they moved to the rules. When the rules say stop, the
// request handle is closed, which on Windows ends a blocked call.
// WinINet reads the answer's head inside HttpEndRequestW and keeps all of it, with no bound of its
// own. It tells the request's status callback how many bytes it has received
// (INTERNET_STATUS_RESPONSE_RECEIVED), which the rules count against their limit; Wine's WinINet
// tells that only once the head is whole, and there the rules bound the worker's processor time.
// (std::min) and (std::max) are written so because <windows.h> may define macros of those names.

static_assert(sizeof(wchar_t) == sizeof(char16_t), "WideString holds the units of a Win32 string");

namespace
{

using Milliseconds = std::chrono::milliseconds;

// How long a closed handle may take to end the worker's blocked call. Wine's WinINet does not end
// it; its own send and receive time-outs then do, and the worker finishes alone. Those are set
// this much above the rules' limits, so that the rules decide.
constexpr Milliseconds leaveWait(100);
constexpr DWORD platformLimitMargin = 1000;

// Owns one WinINet handle and closes it when it goes out of scope, unless it is null.
class InternetHandleGuard
{
public:
    explicit InternetHandleGuard(HINTERNET handle = nullptr) : handle(handle) {}
    ~InternetHandleGuard() { reset(); }
    InternetHandleGuard(const InternetHandleGuard &) = delete;
    InternetHandleGuard &operator=(const InternetHandleGuard &) = delete;

    HINTERNET get() const { return handle; }
    void reset()
    {
        if (handle)
            InternetCloseHandle(handle);
        handle = nullptr;
    }

private:
    HINTERNET handle;
};

const wchar_t *wide(const WideString &text)
{
    return reinterpret_cast<const wchar_t *>(text.c_str());
}

FailureReason reasonOf(DWORD error)
{
    switch (error) {
    case ERROR_INTERNET_NAME_NOT_RESOLVED:
        return FailureReason::HostNotFound;
    case ERROR_INTERNET_CANNOT_CONNECT:
    case WSAECONNREFUSED:
        return FailureReason::ConnectionRefused;
    case ERROR_INTERNET_TIMEOUT:
    case WSAETIMEDOUT: // Wine's WinINet passes the socket's own error on
        return FailureReason::TimedOut;
    case ERROR_INTERNET_SEC_CERT_DATE_INVALID:
    case ERROR_INTERNET_SEC_CERT_CN_INVALID:
    case ERROR_INTERNET_INVALID_CA:
    case ERROR_INTERNET_SEC_CERT_ERRORS:
    case ERROR_INTERNET_SEC_CERT_NO_REV:
    case ERROR_INTERNET_SEC_CERT_REV_FAILED:
    case ERROR_INTERNET_SEC_INVALID_CERT:
    case ERROR_INTERNET_SEC_CERT_REVOKED:
        return FailureReason::CertificateRefused;
    case ERROR_INTERNET_INVALID_URL:
    case ERROR_INTERNET_UNRECOGNIZED_SCHEME:
        return FailureReason::InvalidUrl;
    default:
        return FailureReason::ConnectionLost;
    }
}

UploadFailure lastFailure(const char *what)
{
    const DWORD error = GetLastError();
    return UploadFailure{reasonOf(error), 0,
                         std::string(what) + ": WinINet error " + std::to_string(error)};
}

// A header's value as text, whatever its length; false when the header is absent.
bool queryText(HINTERNET request, DWORD infoLevel, WideString &text)
{
    DWORD size = 0;
    if (HttpQueryInfoW(request, infoLevel, nullptr, &size, nullptr) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return false;
    std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    if (!HttpQueryInfoW(request, infoLevel, buffer.data(), &size, nullptr))
        return false;
    text.assign(reinterpret_cast<const char16_t *>(buffer.data()));
    return true;
}

// WinINet takes a reply that has no status line (an SSH banner, say) for HTTP/0.9 and makes up
// "HTTP/1.0 200 OK" without a single header line for it. A reply from an HTTP server has at
// least one header line, so a head without one carries no status that the server sent.
bool hasHeaderLine(HINTERNET request)
{
    WideString head;
    if (!queryText(request, HTTP_QUERY_RAW_HEADERS_CRLF, head))
        return false;
    const std::size_t statusEnd = head.find(u"\r\n");
    return statusEnd != WideString::npos && head.compare(statusEnd, 4, u"\r\n\r\n") != 0 &&
           statusEnd + 2 < head.size();
}

// Processor time (kernel and user) that a thread has spent.
std::optional<std::chrono::microseconds> processorTime(HANDLE thread)
{
    FILETIME created, exited, kernel, user;
    if (!thread || !GetThreadTimes(thread, &created, &exited, &kernel, &user))
        return std::nullopt;
    const auto units = [](const FILETIME &time) {
        return (std::uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    return std::chrono::microseconds((units(kernel) + units(user)) / 10); // of 100 ns each
}

// Whether the request's answer comes in chunks.
bool chunked(HINTERNET request)
{
    WideString coding;
    if (!queryText(request, HTTP_QUERY_TRANSFER_ENCODING, coding))
        return false;
    for (char16_t &c : coding)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
    return coding.find(u"chunked") != WideString::npos;
}

// The WinINet calls of one request, made on the exchange's worker thread. They are also the
// request's context, which its status callback gets; the worker holds them, so they outlive
// every call of the worker, even when the exchange has left it in a blocked call.
class WinInetCalls final : public BlockingCalls
{
public:
    ~WinInetCalls() override
    {
        if (worker)
            CloseHandle(worker);
    }

    HINTERNET request = nullptr;    // closed by the transport, which ends a blocked call on Windows
    HeadCount *headCount = nullptr; // set on the worker thread, in whose calls the callback runs

    void workerStarted() override
    {
        worker = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, GetCurrentThreadId());
    }

    UploadFailure startRequest(std::uint64_t total) override
    {
        // A total that dwBufferTotal cannot hold goes out as a Content-Length line of its own,
        // with no total given: WinINet then sends the line as it stands.
        INTERNET_BUFFERSW buffers = {};
        buffers.dwStructSize = sizeof buffers;
        if (total <= MAXDWORD) {
            buffers.dwBufferTotal = static_cast<DWORD>(total);
        } else {
            const std::wstring line = L"Content-Length: " + std::to_wstring(total);
            if (!HttpAddRequestHeadersW(request, line.c_str(), static_cast<DWORD>(-1),
                                        HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE))
                return lastFailure("the Content-Length cannot be given");
        }
        if (!HttpSendRequestExW(request, &buffers, nullptr, 0, 0))
            return lastFailure("the request cannot be sent");
        return {};
    }

    Moved write(const char *data, std::size_t size) override
    {
        DWORD written = 0;
        if (!InternetWriteFile(request, data, static_cast<DWORD>(size), &written) || written == 0)
            return Moved{0, lastFailure("the report could not be sent")};
        return Moved{written, {}};
    }

    UploadFailure endRequest(HeadCount &count) override
    {
        headCount = &count;
        if (!HttpEndRequestW(request, nullptr, 0, 0))
            return lastFailure("no answer");
        return {};
    }

    AnswerHead head() override
    {
        AnswerHead head;
        head.headerLines = hasHeaderLine(request);
        DWORD status = 0;
        DWORD size = sizeof status;
        if (HttpQueryInfoW(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size,
                           nullptr))
            head.status = static_cast<std::int32_t>((std::min<DWORD>)(status, 999));
        WideString length;
        if (queryText(request, HTTP_QUERY_CONTENT_LENGTH, length))
            head.contentLength = toUtf8(length);
        head.chunked = chunked(request);
        return head;
    }

    Moved read(char *buffer, std::size_t capacity) override
    {
        // A synchronous read waits until its whole buffer is filled: only what has arrived is
        // asked for, so that the rules have each piece as it comes (waiting for the first byte,
        // or for the end).
        DWORD available = 0;
        DWORD count = 0;
        const DWORD wanted = static_cast<DWORD>((std::min<std::size_t>)(capacity, MAXDWORD));
        if (!InternetQueryDataAvailable(request, &available, 0, 0) ||
            !InternetReadFile(request, buffer, available ? (std::min)(available, wanted) : wanted,
                              &count))
            return Moved{0, lastFailure("the answer broke off")};
        return Moved{count, {}};
    }

    std::optional<std::chrono::microseconds> workerTime() const override
    {
        return processorTime(worker);
    }

private:
    HANDLE worker = nullptr; // the worker thread, for its processor time
};

// Counts the bytes that WinINet says it received while it reads the head. Called on the thread in
// the WinINet call, with the request's context: its calls, which that thread holds.
void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID information, DWORD length)
{
    if (status != INTERNET_STATUS_RESPONSE_RECEIVED || !information || length < sizeof(DWORD))
        return;
    auto &calls = *reinterpret_cast<WinInetCalls *>(context);
    if (calls.headCount)
        calls.headCount->headBytes(*static_cast<const DWORD *>(information));
}

class WinInetTransport final : public HttpTransport
{
public:
    explicit WinInetTransport(const TransportOptions &options) : options(options) {}

    // Beyond dwBufferTotal's 32 bits the Content-Length is given as a header (see startRequest).
    std::uint64_t maximumBodySize() const override
    {
        return (std::numeric_limits<std::uint64_t>::max)();
    }

protected:
    UploadFailure transfer(const HttpRequest &request, ExchangeRules &rules) override;

private:
    const TransportOptions options;
};

UploadFailure WinInetTransport::transfer(const HttpRequest &request, ExchangeRules &rules)
{
    // WinINet checks a server's chain against the system's stores only: a test's authority goes
    // into the store of the test's own Windows installation instead.
    if (!options.trustedCertificates.empty() && request.url.secure)
        return UploadFailure{FailureReason::CertificateRefused, 0,
                             "WinINet trusts the system's certificate stores only"};

    InternetHandleGuard internet(
        InternetOpenW(wide(request.userAgent), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
    if (!internet.get())
        return lastFailure("the HTTP client cannot be started");
    InternetHandleGuard connection(InternetConnectW(internet.get(), wide(request.url.host),
                                                    request.url.port, nullptr, nullptr,
                                                    INTERNET_SERVICE_HTTP, 0, 0));
    if (!connection.get())
        return lastFailure("no connection to the server");
    // A redirect is not followed: WinINet would send the report to wherever a reply points, or
    // turn the POST into a GET without it.
    const DWORD flags = INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_NO_AUTO_REDIRECT |
                        (request.url.secure ? INTERNET_FLAG_SECURE : 0);
    // The target as the other transports send it: WinINet would send a fragment, and non-ASCII
    // text in the system's code page.
    const WideString path = fromUtf8(request.url.target());
    // Made before the request, whose status callback gets them as its context.
    auto calls = std::make_shared<WinInetCalls>();
    InternetHandleGuard handle(HttpOpenRequestW(connection.get(), L"POST", wide(path), nullptr,
                                                nullptr, nullptr, flags,
                                                reinterpret_cast<DWORD_PTR>(calls.get())));
    if (!handle.get())
        return lastFailure("the request cannot be opened");
    if (InternetSetStatusCallbackW(handle.get(), onStatus) == INTERNET_INVALID_STATUS_CALLBACK)
        return lastFailure("the request's progress cannot be followed");
    for (const WideString &line : request.headerLines) {
        if (!HttpAddRequestHeadersW(handle.get(), wide(line), static_cast<DWORD>(-1),
                                    HTTP_ADDREQ_FLAG_ADD))
            return lastFailure("a header line cannot be sent");
    }

    // WinINet's own limits end a call that a closed handle does not end (see leaveWait).
    const auto setLimit = [&](DWORD option, DWORD milliseconds) {
        const DWORD value = milliseconds + platformLimitMargin;
        InternetSetOptionW(handle.get(), option, const_cast<DWORD *>(&value), sizeof value);
    };
    setLimit(INTERNET_OPTION_CONNECT_TIMEOUT, connectTimeoutMilliseconds);
    setLimit(INTERNET_OPTION_SEND_TIMEOUT, rules.settings().sendStallMilliseconds);
    setLimit(INTERNET_OPTION_RECEIVE_TIMEOUT, rules.settings().receiveStallMilliseconds);

    calls->request = handle.get();
    return BlockingExchange(calls, leaveWait).run(rules, [&] { handle.reset(); });
}

} // namespace

std::unique_ptr<HttpTransport> makePlatformTransport(const TransportOptions &options)
{
    return std::make_unique<WinInetTransport>(options);
}
