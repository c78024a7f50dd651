#include "httpclient.h"

#include "exchangelimits.h"
#include "urlauthority.h"
#include "writesizing.h"

#include <windows.h>

#include <psapi.h>
#include <wininet.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// WinINet behind the three-object shape of the client, used synchronously. The blocking calls of
// one exchange (HttpSendRequestExW, InternetWriteFile, HttpEndRequestW, the reads of the answer)
// run on a worker thread, while the calling thread reports progress and keeps the limits: at a
// deadline, or when progress asks to stop, it closes the request handle, which ends a blocked
// call. The answer's body is read whole (it is a short text) and served from memory afterwards.
// (std::min) and (std::max) are written so because <windows.h> may define macros of those names.

static_assert(sizeof(wchar_t) == sizeof(char16_t), "WideString holds the units of a Win32 string");

namespace
{

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::milliseconds;

// Pieces of the body read from the source, one buffer reused for all of them; each is handed to
// WinINet in writes sized by WriteSizing.
constexpr std::size_t readPiece = 512 * 1024;
constexpr Milliseconds longestWait(progressIntervalMilliseconds);
// WinINet reads the answer's head inside HttpEndRequestW and keeps all of it, with no bound of
// its own: a head that grows the process by this much while it is read is no collector's answer.
constexpr SIZE_T headGrowthLimit = 32 * 1024 * 1024;
// How long a closed handle may take to end the worker's blocked call. Wine's WinINet does not end
// it; its own send and receive time-outs then do, and the worker finishes alone. Those are set
// this much above the limits that the calling thread keeps, so that the limits decide.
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
                                    : (std::min)(authority.find(u']'), authority.size());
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

// WinINet takes a reply that has no status line (an SSH banner, say) for HTTP/0.9 and makes up
// "HTTP/1.0 200 OK" without a single header line for it. A reply from an HTTP server has at
// least one header line, so a head without one carries no status that the server sent.
bool hasHeaderLine(HINTERNET request)
{
    DWORD size = 0;
    if (HttpQueryInfoW(request, HTTP_QUERY_RAW_HEADERS_CRLF, nullptr, &size, nullptr) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return false;
    std::vector<wchar_t> head(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(head.size() * sizeof(wchar_t));
    if (!HttpQueryInfoW(request, HTTP_QUERY_RAW_HEADERS_CRLF, head.data(), &size, nullptr))
        return false;
    const std::wstring text(head.data());
    const std::size_t statusEnd = text.find(L"\r\n");
    return statusEnd != std::wstring::npos && text.compare(statusEnd, 4, L"\r\n\r\n") != 0 &&
           statusEnd + 2 < text.size();
}

// Header values come back as terminated text in a buffer of a fixed size in bytes; a value that
// does not fit makes the query fail.
template <std::size_t Units> bool queryHeader(HINTERNET request, DWORD infoLevel, WideString &text)
{
    wchar_t buffer[Units] = {};
    DWORD size = sizeof(buffer);
    if (!HttpQueryInfoW(request, infoLevel, buffer, &size, nullptr))
        return false;
    buffer[Units - 1] = L'\0';
    text = fromWide(buffer);
    return true;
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

UploadFailure failureOf(DWORD error)
{
    return UploadFailure{reasonOf(error), 0, "WinINet error " + std::to_string(error)};
}

SIZE_T workingSet()
{
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    return GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)
               ? counters.WorkingSetSize
               : 0;
}

// What the worker thread and the calling thread share. Both hold it, so that a worker left in a
// blocked call still has it; the caller reads the answer only once the worker has finished, and
// the worker reads the body source only while the exchange has not been abandoned.
struct Exchange {
    enum class Phase { Sending, Waiting, Reading };

    HINTERNET request = nullptr;
    BodySource *source = nullptr;
    std::uint64_t total = 0;

    std::mutex mutex;
    std::condition_variable changed;
    Phase phase = Phase::Sending;
    std::uint64_t written = 0;
    std::uint64_t received = 0;
    bool finished = false;
    bool abandoned = false;

    DWORD error = 0;
    bool sourceFailed = false;
    bool headersArrived = false;
    bool statusRead = false;
    WideString statusText;
    bool lengthRead = false;
    WideString lengthText;
    ByteString body;
    bool bodyFailed = false;
    bool bodyTooLarge = false;

    void update(const std::function<void()> &change)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            change();
        }
        changed.notify_all();
    }
    bool fail()
    {
        const DWORD code = GetLastError();
        update([&] { error = code; });
        return false;
    }
};

bool writeAll(Exchange &exchange, WriteSizing &sizing, const char *data, std::size_t size)
{
    while (size > 0) {
        DWORD written = 0;
        const std::size_t slice = (std::min)(size, sizing.next());
        const Clock::time_point start = Clock::now();
        if (!InternetWriteFile(exchange.request, data, static_cast<DWORD>(slice), &written) ||
            written == 0)
            return exchange.fail();
        sizing.taken(written, Clock::now() - start);
        data += written;
        size -= written;
        exchange.update([&] { exchange.written += written; });
    }
    return true;
}

bool sendBody(Exchange &exchange)
{
    // A total that dwBufferTotal cannot hold goes out as a Content-Length line of its own, with
    // no total given: WinINet then sends the line as it stands.
    INTERNET_BUFFERSW buffers = {};
    buffers.dwStructSize = sizeof buffers;
    if (exchange.total <= MAXDWORD) {
        buffers.dwBufferTotal = static_cast<DWORD>(exchange.total);
    } else {
        const std::wstring line = L"Content-Length: " + std::to_wstring(exchange.total);
        if (!HttpAddRequestHeadersW(exchange.request, line.c_str(), static_cast<DWORD>(-1),
                                    HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE))
            return exchange.fail();
    }
    if (!HttpSendRequestExW(exchange.request, &buffers, nullptr, 0, 0))
        return exchange.fail();
    std::vector<char> piece(readPiece);
    WriteSizing sizing;
    for (;;) {
        std::size_t count = 0;
        {
            const std::lock_guard<std::mutex> lock(exchange.mutex);
            if (exchange.abandoned)
                return false;
            if (!exchange.source->read(piece.data(), piece.size(), count)) {
                exchange.sourceFailed = true;
                return false;
            }
        }
        if (count == 0)
            break;
        if (!writeAll(exchange, sizing, piece.data(), count))
            return false;
    }
    exchange.update([&] { exchange.phase = Exchange::Phase::Waiting; });
    if (!HttpEndRequestW(exchange.request, nullptr, 0, 0))
        return exchange.fail();
    return true;
}

void readAnswer(Exchange &exchange)
{
    WideString status;
    WideString length;
    const bool statusRead = hasHeaderLine(exchange.request) &&
                            queryHeader<4>(exchange.request, HTTP_QUERY_STATUS_CODE, status);
    const bool lengthRead = queryHeader<32>(exchange.request, HTTP_QUERY_CONTENT_LENGTH, length);
    exchange.update([&] {
        exchange.phase = Exchange::Phase::Reading;
        exchange.headersArrived = true;
        exchange.statusRead = statusRead;
        exchange.statusText = status;
        exchange.lengthRead = lengthRead;
        exchange.lengthText = length;
    });
    // Only the body of a 200 is read.
    if (!statusRead || status != u"200")
        return;
    ByteString body;
    std::vector<char> piece(readChunk);
    for (;;) {
        DWORD count = 0;
        if (!InternetReadFile(exchange.request, piece.data(), readChunk, &count)) {
            exchange.fail();
            exchange.update([&] { exchange.bodyFailed = true; });
            break;
        }
        if (count == 0)
            break;
        if (count > responseLimit - body.size()) {
            exchange.update([&] { exchange.bodyTooLarge = true; });
            break;
        }
        body.append(piece.data(), count);
        exchange.update([&] { exchange.received += count; });
    }
    exchange.update([&] { exchange.body.swap(body); });
}

void runExchange(std::shared_ptr<Exchange> exchange)
{
    if (sendBody(*exchange))
        readAnswer(*exchange);
    exchange->update([&] { exchange->finished = true; });
}

class WinInetRequest final : public HttpRequest
{
public:
    explicit WinInetRequest(HINTERNET handle) : handle(handle) {}

    bool addHeader(const WideString &headerLine) override
    {
        return HttpAddRequestHeadersW(handle.get(), wide(headerLine), static_cast<DWORD>(-1),
                                      HTTP_ADDREQ_FLAG_ADD);
    }
    bool setSendTimeout(std::uint32_t milliseconds) override
    {
        sendStallMilliseconds = milliseconds ? milliseconds : defaultStallMilliseconds;
        return setOption(INTERNET_OPTION_CONTROL_SEND_TIMEOUT, milliseconds);
    }
    bool setReceiveTimeout(std::uint32_t milliseconds) override
    {
        receiveStallMilliseconds = milliseconds ? milliseconds : defaultStallMilliseconds;
        return setOption(INTERNET_OPTION_CONTROL_RECEIVE_TIMEOUT, milliseconds);
    }
    // Beyond dwBufferTotal's 32 bits the Content-Length is given as a header (see sendBody).
    std::uint64_t maximumBodySize() const override
    {
        return (std::numeric_limits<std::uint64_t>::max)();
    }
    bool send(BodySource &body, const UploadProgress &progress, UploadFailure &failure) override;
    bool queryStatusCode(WideString &text) override
    {
        if (!statusRead)
            return false;
        text = statusText;
        return true;
    }
    bool queryContentLength(WideString &text) override
    {
        if (!lengthRead)
            return false;
        text = lengthText;
        return true;
    }
    bool queryDataAvailable(std::uint32_t &available) override
    {
        const std::size_t remaining = body.size() - readPosition;
        if (remaining == 0 && afterHeaders.reason != FailureReason::None)
            return false;
        available = static_cast<std::uint32_t>((std::min<std::size_t>)(remaining, readChunk));
        return true;
    }
    bool readData(char *buffer, std::uint32_t size, std::uint32_t &bytesRead) override
    {
        const std::size_t count = (std::min<std::size_t>)(size, body.size() - readPosition);
        std::copy_n(body.data() + readPosition, count, buffer);
        readPosition += count;
        bytesRead = static_cast<DWORD>(count);
        return true;
    }
    UploadFailure failure() const override { return afterHeaders; }

private:
    bool setOption(DWORD option, DWORD value)
    {
        return InternetSetOptionW(handle.get(), option, &value, sizeof(value));
    }
    // Watches the worker until it finishes or has to be stopped; reason None when it finished.
    UploadFailure watch(Exchange &exchange, const UploadProgress &progress);
    void takeHead(const Exchange &exchange);

    InternetHandleGuard handle;
    std::uint32_t sendStallMilliseconds = defaultStallMilliseconds;
    std::uint32_t receiveStallMilliseconds = defaultStallMilliseconds;
    // The answer, taken from the exchange once the worker finished or was left behind.
    bool statusRead = false;
    WideString statusText;
    bool lengthRead = false;
    WideString lengthText;
    ByteString body;
    std::size_t readPosition = 0;
    UploadFailure afterHeaders;
};

UploadFailure WinInetRequest::watch(Exchange &exchange, const UploadProgress &progress)
{
    const Clock::time_point start = Clock::now();
    // Taken when the head starts to come in, so that only its reading counts.
    SIZE_T setBeforeHead = 0;
    Clock::time_point lastMovement = start;
    Clock::time_point answerStart = start;
    std::uint64_t lastWritten = 0;
    std::uint64_t lastReceived = 0;
    bool answering = false;
    for (;;) {
        std::unique_lock<std::mutex> lock(exchange.mutex);
        exchange.changed.wait_for(lock, longestWait, [&] {
            return exchange.finished || exchange.written != lastWritten ||
                   exchange.received != lastReceived;
        });
        if (exchange.finished)
            return UploadFailure{};
        const std::uint64_t written = exchange.written;
        const std::uint64_t received = exchange.received;
        const bool sending = exchange.phase == Exchange::Phase::Sending;
        const bool readingHead = exchange.phase == Exchange::Phase::Waiting;
        lock.unlock();

        if (progress && !progress(written, exchange.total))
            return UploadFailure{FailureReason::Cancelled, 0, "cancelled"};
        const Clock::time_point now = Clock::now();
        if (written != lastWritten || received != lastReceived) {
            lastWritten = written;
            lastReceived = received;
            lastMovement = now;
        }
        if (!sending && !answering) {
            answering = true;
            answerStart = now;
            setBeforeHead = workingSet();
        }
        if (sending && written == 0 && now - start >= Milliseconds(connectTimeoutMilliseconds))
            return UploadFailure{FailureReason::TimedOut, 0, "no connection in time"};
        if (now - lastMovement >=
            Milliseconds(sending ? sendStallMilliseconds : receiveStallMilliseconds))
            return UploadFailure{FailureReason::TimedOut, 0,
                                 sending ? "the report stopped going out"
                                         : "the server stopped answering"};
        if (answering && now - answerStart >= Milliseconds(receiveStallMilliseconds))
            return UploadFailure{FailureReason::TimedOut, 0, "the answer took too long"};
        if (readingHead && workingSet() > setBeforeHead + headGrowthLimit)
            return UploadFailure{FailureReason::AnswerTooLarge, 0, "the answer's head has no end"};
    }
}

bool WinInetRequest::send(BodySource &source, const UploadProgress &progress,
                          UploadFailure &failure)
{
    // WinINet's own limits end a call that a closed handle does not end (see leaveWait).
    setOption(INTERNET_OPTION_CONNECT_TIMEOUT, connectTimeoutMilliseconds + platformLimitMargin);
    setOption(INTERNET_OPTION_SEND_TIMEOUT, sendStallMilliseconds + platformLimitMargin);
    setOption(INTERNET_OPTION_RECEIVE_TIMEOUT, receiveStallMilliseconds + platformLimitMargin);

    auto exchange = std::make_shared<Exchange>();
    exchange->request = handle.get();
    exchange->source = &source;
    exchange->total = source.size();
    std::thread worker(runExchange, exchange);
    const UploadFailure stopped = watch(*exchange, progress);
    if (stopped.reason != FailureReason::None) {
        {
            const std::lock_guard<std::mutex> lock(exchange->mutex);
            exchange->abandoned = true;
        }
        handle.reset();
        std::unique_lock<std::mutex> lock(exchange->mutex);
        const bool ended =
            exchange->changed.wait_for(lock, leaveWait, [&] { return exchange->finished; });
        // A stop after the head leaves the status as it came; the body is not whole.
        takeHead(*exchange);
        lock.unlock();
        if (ended)
            worker.join();
        else
            worker.detach();
        if (!statusRead) {
            failure = stopped;
            return false;
        }
        afterHeaders = stopped;
        return true;
    }
    worker.join();
    if (progress)
        progress(exchange->written, exchange->total);

    if (exchange->sourceFailed) {
        failure = source.failure();
        return false;
    }
    if (!exchange->headersArrived) {
        failure = failureOf(exchange->error);
        return false;
    }
    takeHead(*exchange);
    body.swap(exchange->body);
    if (exchange->bodyTooLarge)
        afterHeaders = UploadFailure{FailureReason::AnswerTooLarge, 0, "the answer is too large"};
    else if (exchange->bodyFailed)
        afterHeaders = failureOf(exchange->error);
    return true;
}

void WinInetRequest::takeHead(const Exchange &exchange)
{
    statusRead = exchange.headersArrived && exchange.statusRead;
    statusText = exchange.statusText;
    lengthRead = exchange.headersArrived && exchange.lengthRead;
    lengthText = exchange.lengthText;
}

class WinInetConnection final : public HttpConnection
{
public:
    explicit WinInetConnection(HINTERNET handle) : handle(handle) {}

    std::unique_ptr<HttpRequest> openRequest(const WideString &verb, const WideString &path,
                                             bool secure) override
    {
        // A redirect is not followed: WinINet would send the report to wherever a reply points,
        // or turn the POST into a GET without it.
        const DWORD flags = INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_NO_AUTO_REDIRECT |
                            (secure ? INTERNET_FLAG_SECURE : 0);
        const HINTERNET request = HttpOpenRequestW(handle.get(), wide(verb), wide(path), nullptr,
                                                   nullptr, nullptr, flags, 0);
        if (!request)
            return nullptr;
        return std::make_unique<WinInetRequest>(request);
    }

private:
    InternetHandleGuard handle;
};

class WinInetSession final : public HttpSession
{
public:
    explicit WinInetSession(HINTERNET handle) : handle(handle) {}

    std::unique_ptr<HttpConnection> connect(const WideString &host, std::uint16_t port) override
    {
        const HINTERNET connection = InternetConnectW(handle.get(), wide(host), port, nullptr,
                                                      nullptr, INTERNET_SERVICE_HTTP, 0, 0);
        if (!connection)
            return nullptr;
        return std::make_unique<WinInetConnection>(connection);
    }

private:
    InternetHandleGuard handle;
};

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

    std::unique_ptr<HttpSession> openSession(const WideString &userAgent) override
    {
        const HINTERNET internet =
            InternetOpenW(wide(userAgent), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
        if (!internet)
            return nullptr;
        return std::make_unique<WinInetSession>(internet);
    }
};

} // namespace

HttpClient &platformHttpClient()
{
    static WinInetClient client;
    return client;
}
