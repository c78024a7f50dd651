#include "httptransport.h"

#include "exchangerules.h"
#include "textconversion.h"
#include "writesizing.h"

#include <windows.h>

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

// WinINet moves the bytes, used synchronously. Its blocking calls (HttpSendRequestExW,
// InternetWriteFile, HttpEndRequestW, the reads of the answer) run on a worker thread; the thread
// that called send() hands what the worker moved to the rules and asks them whether to go on.
// When they say stop, it closes the request handle, which on Windows ends a blocked call.
// (std::min) and (std::max) are written so because <windows.h> may define macros of those names.

static_assert(sizeof(wchar_t) == sizeof(char16_t), "WideString holds the units of a Win32 string");

namespace
{

using Milliseconds = std::chrono::milliseconds;

// Pieces of the body read from the source, one buffer reused for all of them; each is handed to
// WinINet in writes sized by WriteSizing.
constexpr std::size_t readPiece = 512 * 1024;
// Pieces of the answer's body read at a time, and how much of it the worker may hold before the
// calling thread has taken it.
constexpr DWORD readChunk = 64 * 1024;
constexpr std::size_t heldLimit = 1024 * 1024;
// WinINet reads the answer's head inside HttpEndRequestW and keeps all of it, with no bound of its
// own. The head is bounded by its own bytes: WinINet tells the request's status callback how many
// it has received (INTERNET_STATUS_RESPONSE_RECEIVED), and the rules count them against their
// limit. Wine's WinINet tells that only once the head is whole; there the bound is the work of
// reading it: the worker thread, which reads the head itself in a synchronous exchange, may spend
// this much processor time on one head. A collector's head takes microseconds; a head that floods
// in at loopback speed reaches it after some 12 MiB (measured: 64 MiB of memory per 530 ms on an
// idle machine, and over twice as much per processor second on two busy cores, where the reads
// take larger pieces); one that trickles in a line every 20 ms reaches it after some 1,400 lines
// (27 s), still a failure, as at the answer's deadline. Neither measure counts what other threads
// of the process do meanwhile.
constexpr std::uint64_t headWorkLimit100ns = 100 * 10000;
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

// Processor time (kernel and user) that a thread has spent, in units of 100 ns.
std::uint64_t processorTime(HANDLE thread)
{
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(thread, &created, &exited, &kernel, &user))
        return 0;
    const auto units = [](const FILETIME &time) {
        return (std::uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    return units(kernel) + units(user);
}

// What the worker thread and the calling thread share. Both hold it, so that a worker left in a
// blocked call still has it. The worker pulls the body through the rules only while the exchange
// has not been abandoned, under the lock, so that the rules and the body outlive every pull.
struct Exchange {
    enum class Phase { Sending, Waiting, Reading, Finished };

    ~Exchange()
    {
        if (worker)
            CloseHandle(worker);
    }

    HINTERNET request = nullptr;
    ExchangeRules *rules = nullptr;
    std::uint64_t total = 0;

    std::mutex mutex;
    std::condition_variable changed;
    Phase phase = Phase::Sending;
    bool abandoned = false;

    std::uint64_t written = 0;
    std::uint64_t headBytes = 0;     // as the status callback tells them, while the head is read
    HANDLE worker = nullptr;         // the worker thread, for its processor time
    std::uint64_t headWorkStart = 0; // the worker's processor time when it began the head
    bool headArrived = false;
    bool statusRead = false;
    std::int32_t status = 0;
    std::optional<ByteString> contentLength;
    bool decided = false; // the calling thread has said whether the body is read
    bool bodyWanted = false;
    std::size_t bodyLimit = 0; // the most of it that is read
    ByteString held;           // body bytes the calling thread has not taken yet
    UploadFailure failure;

    void update(const std::function<void()> &change)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            change();
        }
        changed.notify_all();
    }
    bool fail(const char *what)
    {
        const UploadFailure why = lastFailure(what);
        update([&] { failure = why; });
        return false;
    }
};

bool writeAll(Exchange &exchange, WriteSizing &sizing, const char *data, std::size_t size)
{
    while (size > 0) {
        DWORD written = 0;
        const std::size_t slice = (std::min)(size, sizing.next());
        const auto start = std::chrono::steady_clock::now();
        if (!InternetWriteFile(exchange.request, data, static_cast<DWORD>(slice), &written) ||
            written == 0)
            return exchange.fail("the report could not be sent");
        sizing.taken(written, std::chrono::steady_clock::now() - start);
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
            return exchange.fail("the Content-Length cannot be given");
    }
    if (!HttpSendRequestExW(exchange.request, &buffers, nullptr, 0, 0))
        return exchange.fail("the request cannot be sent");
    std::vector<char> piece(readPiece);
    WriteSizing sizing;
    for (;;) {
        std::size_t count = 0;
        {
            const std::lock_guard<std::mutex> lock(exchange.mutex);
            if (exchange.abandoned || !exchange.rules->readBody(piece.data(), piece.size(), count))
                return false;
        }
        if (count == 0)
            break;
        if (!writeAll(exchange, sizing, piece.data(), count))
            return false;
    }
    const std::uint64_t workStart = processorTime(GetCurrentThread());
    exchange.update([&] {
        exchange.phase = Exchange::Phase::Waiting;
        exchange.headWorkStart = workStart;
    });
    if (!HttpEndRequestW(exchange.request, nullptr, 0, 0))
        return exchange.fail("no answer");
    return true;
}

// Whether the answer's body has an end of its own (a Content-Length or chunks) rather than the
// connection's.
bool bodyDelimited(HINTERNET request, const std::optional<ByteString> &contentLength)
{
    if (contentLength)
        return true;
    WideString coding;
    if (!queryText(request, HTTP_QUERY_TRANSFER_ENCODING, coding))
        return false;
    for (char16_t &c : coding)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
    return coding.find(u"chunked") != WideString::npos;
}

void readAnswer(Exchange &exchange)
{
    DWORD status = 0;
    DWORD size = sizeof status;
    const bool statusRead =
        hasHeaderLine(exchange.request) &&
        HttpQueryInfoW(exchange.request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status,
                       &size, nullptr);
    WideString length;
    std::optional<ByteString> contentLength;
    if (queryText(exchange.request, HTTP_QUERY_CONTENT_LENGTH, length))
        contentLength = toUtf8(length);
    const bool delimited = bodyDelimited(exchange.request, contentLength);
    std::unique_lock<std::mutex> lock(exchange.mutex);
    exchange.phase = Exchange::Phase::Reading;
    exchange.headArrived = true;
    exchange.statusRead = statusRead;
    exchange.status = static_cast<std::int32_t>((std::min<DWORD>)(status, 999));
    exchange.contentLength = contentLength;
    if (!statusRead)
        exchange.failure =
            UploadFailure{FailureReason::ConnectionLost, 0, "the answer has no status"};
    exchange.changed.notify_all();
    exchange.changed.wait(lock, [&] { return exchange.decided || exchange.abandoned; });
    if (!exchange.bodyWanted)
        return;
    std::vector<char> piece(readChunk);
    std::uint64_t bodyBytes = 0;
    for (;;) {
        exchange.changed.wait(
            lock, [&] { return exchange.held.size() < heldLimit || exchange.abandoned; });
        if (exchange.abandoned || !exchange.bodyWanted)
            return;
        // No more than the rules take: of a refusal, only its beginning is read.
        if (bodyBytes >= exchange.bodyLimit)
            return;
        lock.unlock();
        // A synchronous read waits until its whole buffer is filled: only what has arrived is
        // asked for, so that the rules have each piece as it comes (waiting for the first byte,
        // or for the end).
        DWORD available = 0;
        bool read = InternetQueryDataAvailable(exchange.request, &available, 0, 0);
        DWORD count = 0;
        if (read) {
            const std::uint64_t wanted =
                (std::min<std::uint64_t>)(readChunk, exchange.bodyLimit - bodyBytes);
            read = InternetReadFile(
                exchange.request, piece.data(),
                static_cast<DWORD>(available ? (std::min<std::uint64_t>)(available, wanted)
                                             : wanted),
                &count);
        }
        const UploadFailure why = read ? UploadFailure{} : lastFailure("the answer broke off");
        lock.lock();
        if (!read) {
            exchange.failure = why;
            return;
        }
        if (count == 0) {
            // Wine's WinINet takes the end of the connection inside a head (and two failed reads
            // of it) for the head's end: a head cut off arrives as a whole one with an empty body
            // that the close ends. Such an answer cannot be told from a head that did end, so an
            // empty body without an end of its own is no answer.
            if (bodyBytes == 0 && !delimited)
                exchange.failure = UploadFailure{FailureReason::ConnectionLost, 0,
                                                 "the answer ended before its head did"};
            return;
        }
        bodyBytes += count;
        exchange.held.append(piece.data(), count);
        exchange.changed.notify_all();
    }
}

// Counts the bytes that WinINet says it received while it reads the head. Called on the thread in
// the WinINet call, with the request's context: the exchange, which that thread holds.
void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID information, DWORD length)
{
    if (status != INTERNET_STATUS_RESPONSE_RECEIVED || !information || length < sizeof(DWORD))
        return;
    auto &exchange = *reinterpret_cast<Exchange *>(context);
    const DWORD bytes = *static_cast<const DWORD *>(information);
    exchange.update([&] {
        if (exchange.phase == Exchange::Phase::Waiting)
            exchange.headBytes += bytes;
    });
}

void runExchange(std::shared_ptr<Exchange> exchange)
{
    // Set before the phase can become Waiting, the only phase in which it is read.
    const HANDLE self = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, GetCurrentThreadId());
    exchange->update([&] { exchange->worker = self; });
    if (sendBody(*exchange))
        readAnswer(*exchange);
    exchange->update([&] { exchange->phase = Exchange::Phase::Finished; });
}

// Hands what the worker moved to the rules until the worker has finished or the rules say stop;
// reason None when the worker finished.
UploadFailure watch(Exchange &exchange, ExchangeRules &rules)
{
    std::uint64_t written = 0;
    std::uint64_t headBytes = 0;
    for (;;) {
        // Woken by every write, so that progress is heard (and a cancel or a change of the report
        // acts) between the writes.
        std::unique_lock<std::mutex> lock(exchange.mutex);
        exchange.changed.wait_for(lock, rules.nextCheck(), [&] {
            return exchange.phase == Exchange::Phase::Finished || exchange.written != written ||
                   !exchange.held.empty() || (exchange.headArrived && !exchange.decided) ||
                   exchange.headBytes != headBytes;
        });
        written = exchange.written;
        rules.bodySent(written);
        const std::uint64_t newHeadBytes = exchange.headBytes - headBytes;
        headBytes = exchange.headBytes;
        if (newHeadBytes != 0 && !rules.headReceived(static_cast<std::size_t>(newHeadBytes)))
            return UploadFailure{};
        if (exchange.headArrived && !exchange.decided) {
            if (exchange.statusRead)
                rules.headEnded(exchange.status, exchange.contentLength);
            exchange.decided = true;
            exchange.bodyWanted = exchange.statusRead && rules.wantsBody();
            exchange.bodyLimit = rules.bodyLimit();
        }
        ByteString held;
        held.swap(exchange.held);
        const bool finished = exchange.phase == Exchange::Phase::Finished;
        const bool waiting = exchange.phase == Exchange::Phase::Waiting;
        const std::uint64_t headWorkStart = exchange.headWorkStart;
        const HANDLE worker = exchange.worker;
        lock.unlock();
        exchange.changed.notify_all();

        if (!held.empty() && !rules.bodyReceived(held.data(), held.size()))
            return UploadFailure{};
        if (finished)
            return UploadFailure{};
        if (!rules.keepGoing())
            return UploadFailure{};
        if (waiting && worker && processorTime(worker) - headWorkStart > headWorkLimit100ns)
            return UploadFailure{FailureReason::AnswerTooLarge, 0, "the answer's head has no end"};
    }
}

class WinInetTransport final : public HttpTransport
{
public:
    explicit WinInetTransport(const TransportOptions &options) : options(options) {}

    // Beyond dwBufferTotal's 32 bits the Content-Length is given as a header (see sendBody).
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
    // Made before the request, whose status callback gets it as its context, and released after
    // it.
    auto exchange = std::make_shared<Exchange>();
    InternetHandleGuard handle(HttpOpenRequestW(connection.get(), L"POST", wide(path), nullptr,
                                                nullptr, nullptr, flags,
                                                reinterpret_cast<DWORD_PTR>(exchange.get())));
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

    exchange->request = handle.get();
    exchange->rules = &rules;
    exchange->total = rules.bodySize();
    std::thread worker(runExchange, exchange);
    const UploadFailure stopped = watch(*exchange, rules);
    std::unique_lock<std::mutex> lock(exchange->mutex);
    if (exchange->phase == Exchange::Phase::Finished) {
        lock.unlock();
        worker.join();
        return stopped.reason != FailureReason::None ? stopped : exchange->failure;
    }
    exchange->abandoned = true;
    lock.unlock();
    exchange->changed.notify_all();
    handle.reset();
    lock.lock();
    const bool ended = exchange->changed.wait_for(
        lock, leaveWait, [&] { return exchange->phase == Exchange::Phase::Finished; });
    lock.unlock();
    if (ended)
        worker.join();
    else
        worker.detach();
    return stopped;
}

} // namespace

std::unique_ptr<HttpTransport> makePlatformTransport(const TransportOptions &options)
{
    return std::make_unique<WinInetTransport>(options);
}
