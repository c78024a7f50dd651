/*
 * Performs an HTTP POST through libcurl and holds the short answer in memory for later reading. A
 * URL is split into parts, the session contributes the user agent, the connection adds host and
 * port, and the request joins them into one URL with a header list; nothing goes over the network
 * before send(). There the transfer loop drives libcurl, which calls the static callbacks on the
 * same thread, so both work on the request's fields without a lock. Headers and time limits must
 * be set before send(), and the query and read calls have something to give only after it.
 */
#include "httpclient.h"

#include "exchangelimits.h"
#include "sendqueue.h"
#include "textconversion.h"
#include "tlstrustanchors.h"
#include "urlauthority.h"

#include <curl/curl.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

// libcurl behind the three-object shape of the client: the session and the connection only keep
// what the request needs, and the request performs the whole exchange in send(), pulling the
// body from its source through libcurl's read callback. The response body is kept in memory (it
// is a short text) and served from there by the read calls; an error after the headers surfaces
// when the reader reaches the end of what arrived.

namespace
{

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::milliseconds;

// A collector's head is a few hundred bytes; a head without end is not an answer.
constexpr std::uint64_t headLimit = 256 * 1024;
// Fewer, larger reads of the report file; the buffer is libcurl's, reused for every piece.
constexpr long uploadBufferSize = 512 * 1024;

// These limits equal what the Windows client's buffers of 16 and 256 units hold beside their
// terminator, so both clients refuse a part at the same length.
constexpr std::size_t schemeLimit = 15;
constexpr std::size_t hostLimit = 255;
constexpr std::size_t pathLimit = 255;

// The deleters tie each libcurl object to the one call that frees it. unique_ptr skips its deleter
// on null, so a failed creation needs no care of its own.
struct CurlSlistDeleter {
    void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};
struct CurlEasyDeleter {
    void operator()(CURL *easy) const { curl_easy_cleanup(easy); }
};
struct CurlMultiDeleter {
    void operator()(CURLM *multi) const { curl_multi_cleanup(multi); }
};

// The text is a piece of libcurl's buffer without a terminator, hence the explicit size. Only the
// text is lowered, so the prefix must be given in lower case: "HTTP/1.1" matches "http/", but
// nothing would match "HTTP/".
bool startsWithNoCase(const char *text, std::size_t size, const char *prefix)
{
    const std::size_t length = std::strlen(prefix);
    if (size < length)
        return false;
    for (std::size_t i = 0; i < length; ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

// Path bytes that cannot stand in a request line as they are.
ByteString escapePath(const ByteString &path)
{
    static const char digits[] = "0123456789ABCDEF";
    ByteString escaped;
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        // Space, control bytes and bytes outside ASCII become %XX: 0xC3 gives "%C3", as 0xC3 >> 4
        // is 12 and 0xC3 & 0x0F is 3. A '%' passes unchanged, so a path that is already escaped is
        // not escaped twice.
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

// The default also takes in the codes that libcurl reports when a callback stops it, so transfer()
// looks at its own flags before it comes here.
FailureReason reasonOf(CURLcode code)
{
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return FailureReason::HostNotFound;
    case CURLE_COULDNT_CONNECT:
        return FailureReason::ConnectionRefused;
    case CURLE_OPERATION_TIMEDOUT:
        return FailureReason::TimedOut;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        return FailureReason::CertificateRefused;
    case CURLE_URL_MALFORMAT:
        return FailureReason::InvalidUrl;
    case CURLE_PARTIAL_FILE:
        return FailureReason::AnswerCutShort;
    default:
        return FailureReason::ConnectionLost;
    }
}

// Serves one exchange. configure() gives libcurl the address of this object and of several fields,
// so the object must stay where it is while the handle lives.
class CurlRequest final : public HttpRequest
{
public:
    CurlRequest(const ByteString &userAgent, const ByteString &url) : userAgent(userAgent), url(url)
    {
    }

    bool start();
    bool addHeader(const WideString &headerLine) override;
    bool setSendTimeout(std::uint32_t milliseconds) override;
    bool setReceiveTimeout(std::uint32_t milliseconds) override;
    // curl_off_t is signed, so the bound is its largest positive value; a larger size would not
    // survive the cast in configure().
    std::uint64_t maximumBodySize() const override
    {
        return static_cast<std::uint64_t>(std::numeric_limits<curl_off_t>::max());
    }
    bool send(BodySource &body, const UploadProgress &progress, UploadFailure &failure) override;
    bool queryStatusCode(WideString &text) override;
    bool queryContentLength(WideString &text) override;
    bool queryDataAvailable(std::uint32_t &available) override;
    bool readData(char *buffer, std::uint32_t size, std::uint32_t &bytesRead) override;
    UploadFailure failure() const override { return afterHeaders; }

private:
    // The unnamed parameter is libcurl's element size, which is 1, so the other one counts bytes.
    // The context is the request itself, as set in configure().
    static std::size_t onHeader(char *data, std::size_t, std::size_t size, void *context);
    static std::size_t onBody(char *data, std::size_t, std::size_t size, void *context);
    static std::size_t onRead(char *buffer, std::size_t, std::size_t size, void *context);
    static int onSocketOpened(void *context, curl_socket_t socket, curlsocktype purpose);
    static int onSocketClosed(void *context, curl_socket_t socket);
    std::uint64_t queuedOnSockets() const;
    bool appendHeader(const char *line);
    bool configure(std::uint64_t bodySize);
    UploadFailure transfer(BodySource &body, const UploadProgress &progress);

    // The connections that libcurl opened for this exchange and has not closed yet; they outlive
    // the handle, which may close them as it goes.
    std::vector<curl_socket_t> sockets;
    std::unique_ptr<CURL, CurlEasyDeleter> easy;
    // libcurl keeps only the pointer to this list, so the list has to stay alive and owned here
    // for the whole transfer.
    std::unique_ptr<curl_slist, CurlSlistDeleter> headers;
    ByteString userAgent;
    ByteString url;
    ByteString anchors;
    std::uint32_t sendStallMilliseconds = defaultStallMilliseconds;
    std::uint32_t receiveStallMilliseconds = defaultStallMilliseconds;
    char errorText[CURL_ERROR_SIZE] = {};

    // Set only while transfer() runs; onRead() follows it without a check.
    BodySource *source = nullptr;
    bool sourceFailed = false;
    // Counts bytes handed to libcurl, which is more than what has left the machine while some
    // still wait in buffers.
    std::uint64_t bodyGiven = 0;

    // The final response (interim 1xx responses are passed over).
    long status = 0;
    bool headersComplete = false;
    bool contentLengthSeen = false;
    ByteString contentLength;
    ByteString body;
    // Stays at or below body.size(), as readData() moves it by no more than what remains; the
    // subtractions there and in queryDataAvailable() rely on that.
    std::size_t readPosition = 0;
    // Counts head and body bytes together. The transfer loop compares it with its last value to
    // notice movement, and takes any value above zero as the start of an answer.
    std::uint64_t bytesReceived = 0;
    std::uint64_t headBytes = 0;
    bool answerTooLarge = false;
    // A failure that came once the head was complete. send() still returns true then, and the
    // reader meets this failure after the bytes that did arrive.
    UploadFailure afterHeaders;
};

// A header line with nothing after its colon tells libcurl to leave out the header it would add
// itself. False means that the handle or a list entry could not be created, and openRequest() then
// gives no request.
bool CurlRequest::start()
{
    easy.reset(curl_easy_init());
    // The body goes out with its Content-Length, without waiting for an interim answer; no Accept
    // line is offered, as the caller names no accepted types.
    return easy && appendHeader("Expect:") && appendHeader("Accept:");
}

// curl_slist_append returns the head of the list, which is new only for the first line.
bool CurlRequest::appendHeader(const char *line)
{
    curl_slist *head = curl_slist_append(headers.get(), line);
    if (!head)
        return false;
    // From the second line on, head is the pointer already owned. Without the release, reset()
    // would free the list it has just been given. When the append fails, the old list stays owned
    // and unchanged.
    headers.release();
    headers.reset(head);
    return true;
}

bool CurlRequest::addHeader(const WideString &headerLine)
{
    const ByteString line = toUtf8(headerLine);
    // libcurl sends each list entry as it stands, so a line break inside one would turn it into
    // two header lines.
    if (line.empty() || line.find_first_of("\r\n") != ByteString::npos)
        return false;
    return appendHeader(line.c_str());
}

bool CurlRequest::setSendTimeout(std::uint32_t milliseconds)
{
    // Zero would mean "never": the default limit stays instead.
    sendStallMilliseconds = milliseconds ? milliseconds : defaultStallMilliseconds;
    return true;
}

// The value serves twice in transfer(): as the longest pause while waiting for the answer, and as
// the limit for the whole answer.
bool CurlRequest::setReceiveTimeout(std::uint32_t milliseconds)
{
    receiveStallMilliseconds = milliseconds ? milliseconds : defaultStallMilliseconds;
    return true;
}

// libcurl calls this once for each line of a head, including the status line and the closing blank
// line. A return value other than size makes libcurl stop the transfer.
std::size_t CurlRequest::onHeader(char *data, std::size_t, std::size_t size, void *context)
{
    auto &request = *static_cast<CurlRequest *>(context);
    request.bytesReceived += size;
    request.headBytes += size;
    if (request.headBytes > headLimit) {
        request.answerTooLarge = true;
        return 0;
    }
    // A status line starts a new response, so whatever an interim response left behind is dropped
    // before the next head is read.
    if (startsWithNoCase(data, size, "http/")) {
        request.headersComplete = false;
        request.contentLengthSeen = false;
        request.contentLength.clear();
    } else if (size <= 2 && (size == 0 || data[0] == '\r' || data[0] == '\n')) {
        // The blank line ends a head. A status below 200, such as 100, is interim: headersComplete
        // stays false and the count restarts, so that the final head gets the full limit.
        long status = 0;
        curl_easy_getinfo(request.easy.get(), CURLINFO_RESPONSE_CODE, &status);
        if (status >= 200) {
            request.status = status;
            request.headersComplete = true;
        } else {
            request.headBytes = 0;
        }
    } else if (!request.contentLengthSeen && startsWithNoCase(data, size, "content-length:")) {
        // Only the first Content-Length of a response is kept, as text and without surrounding
        // blanks: "Content-Length:  42\r\n" gives "42". Whether it is a number is not checked
        // here.
        const char *begin = data + std::strlen("content-length:");
        const char *end = data + size;
        while (begin < end && (*begin == ' ' || *begin == '\t'))
            ++begin;
        while (end > begin &&
               (end[-1] == '\r' || end[-1] == '\n' || end[-1] == ' ' || end[-1] == '\t'))
            --end;
        request.contentLengthSeen = true;
        request.contentLength.assign(begin, end);
    }
    return size;
}

// libcurl may deliver the body in many pieces. Returning 0 for a piece that has bytes ends the
// transfer with a write error, which leaves the completed head usable.
std::size_t CurlRequest::onBody(char *data, std::size_t, std::size_t size, void *context)
{
    auto &request = *static_cast<CurlRequest *>(context);
    request.bytesReceived += size;
    // Only the body of a 200 is read; any other answer ends the exchange here.
    if (request.status != 200)
        return 0;
    // Cannot wrap below zero, as the append takes at most room bytes and so body never grows past
    // responseLimit. With 10 bytes of room and a piece of 25, the first 10 are kept and the
    // transfer ends.
    const std::size_t room = responseLimit - request.body.size();
    request.body.append(data, std::min(size, room));
    return size <= room ? size : 0;
}

// A count of 0 tells libcurl that the body is at its end. A failing source needs the abort code
// instead, since a plain 0 would look like a normal end.
std::size_t CurlRequest::onRead(char *buffer, std::size_t, std::size_t size, void *context)
{
    auto &request = *static_cast<CurlRequest *>(context);
    std::size_t count = 0;
    if (!request.source->read(buffer, size, count)) {
        request.sourceFailed = true;
        return CURL_READFUNC_ABORT;
    }
    request.bodyGiven += count;
    return count;
}

// Runs after a socket is created and before it is connected, so the list also holds connection
// attempts that may come to nothing.
int CurlRequest::onSocketOpened(void *context, curl_socket_t socket, curlsocktype purpose)
{
    if (purpose == CURLSOCKTYPE_IPCXN)
        static_cast<CurlRequest *>(context)->sockets.push_back(socket);
    return CURL_SOCKOPT_OK;
}

int CurlRequest::onSocketClosed(void *context, curl_socket_t socket)
{
    auto &open = static_cast<CurlRequest *>(context)->sockets;
    // The entry goes before the descriptor is closed: the system may give the same number to
    // another file at once, and queuedOnSockets() would then ask about that one.
    open.erase(std::remove(open.begin(), open.end(), socket), open.end());
    return close(socket);
}

// Of the connections being tried, only the one that carries the exchange holds what was sent.
std::uint64_t CurlRequest::queuedOnSockets() const
{
    std::uint64_t queued = 0;
    // A socket whose queue length cannot be told counts as empty, so its bytes are taken as gone
    // as soon as libcurl has sent them.
    for (const curl_socket_t socket : sockets)
        queued += sendQueueLength(socket).value_or(0);
    return queued;
}

// The chain stops at the first option that libcurl refuses, and send() then fails before any
// connection is made. Options given as pointers to callback data, the header list and the error
// buffer are not copied, so what they point to must outlive the transfer.
bool CurlRequest::configure(std::uint64_t bodySize)
{
    CURL *handle = easy.get();
    bool configured =
        curl_easy_setopt(handle, CURLOPT_URL, url.c_str()) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
        // A transfer removed while its name is still being resolved leaves the resolver thread
        // to end by itself instead of waiting for it: a cancel or a limit ends the exchange at
        // once, however long the system's resolver holds the name.
        curl_easy_setopt(handle, CURLOPT_QUICK_EXIT, 1L) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_USERAGENT, userAgent.c_str()) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1)) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
        // A proxy's answer to CONNECT is not the server's response.
        curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, long(connectTimeoutMilliseconds)) ==
            CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_PROXY_SSL_VERIFYPEER, 1L) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_PROXY_SSL_VERIFYHOST, 2L) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_POST, 1L) == CURLE_OK &&
        // The size up front: a Content-Length, no chunked coding.
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(bodySize)) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_READFUNCTION, onRead) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_READDATA, this) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_SOCKOPTFUNCTION, onSocketOpened) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_SOCKOPTDATA, this) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_CLOSESOCKETFUNCTION, onSocketClosed) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_CLOSESOCKETDATA, this) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_UPLOAD_BUFFERSIZE, uploadBufferSize) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, onHeader) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_HEADERDATA, this) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, onBody) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, this) == CURLE_OK;
    anchors = tlsTrustAnchors();
    if (configured && !anchors.empty()) {
        // With NOCOPY libcurl reads the certificates straight from this memory, which is why they
        // sit in a field and not in a local variable. When there are none, libcurl's own default
        // store stays in use.
        curl_blob blob{anchors.data(), anchors.size(), CURL_BLOB_NOCOPY};
        configured = curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &blob) == CURLE_OK;
    }
    return configured;
}

// Returns false when there is no complete head to show or the exchange was given up, with the
// reason in failure. Otherwise it returns true, and a later error is kept in afterHeaders.
bool CurlRequest::send(BodySource &bodySource, const UploadProgress &progress,
                       UploadFailure &failure)
{
    if (!configure(bodySource.size())) {
        failure = UploadFailure{FailureReason::ConnectionLost, 0, "libcurl refused an option"};
        return false;
    }
    source = &bodySource;
    const UploadFailure outcome = transfer(bodySource, progress);
    source = nullptr;
    // A cancel or a failing source counts as failure even when the server has answered already.
    // Any other error spoils the exchange only if no final head is complete: a time-out halfway
    // through the body still leaves the status readable.
    if (outcome.reason == FailureReason::Cancelled || sourceFailed || !headersComplete) {
        failure = outcome.reason != FailureReason::None
                      ? outcome
                      : UploadFailure{FailureReason::ConnectionLost, 0, "no answer"};
        return false;
    }
    // A non-200 answer with a body also gets here with an error, because onBody() stops it; the
    // status is still reported.
    if (outcome.reason != FailureReason::None) {
        afterHeaders = outcome;
    } else if (status == 200 && bodyGiven < bodySource.size()) {
        afterHeaders = UploadFailure{FailureReason::ConnectionLost, 0,
                                     "the server answered before the whole report was sent"};
    }
    return true;
}

// Runs the exchange to its end. Stalls count from the last movement (body bytes that left the
// socket's queue, answer bytes received), under the send limit while the body is going out and the
// receive limit afterwards; the whole answer must come within the receive limit from its first
// byte, whether or not the body is all sent, so that a server that answers at once and trickles
// cannot hold the upload. The progress callback runs after every step and wait.
UploadFailure CurlRequest::transfer(BodySource &bodySource, const UploadProgress &progress)
{
    // The multi interface returns between steps, which gives the loop its chance to check the
    // clock and the progress callback. Its cleanup, at the end of this function, may still call
    // onSocketClosed(), and the request is alive then.
    std::unique_ptr<CURLM, CurlMultiDeleter> multi(curl_multi_init());
    if (!multi || curl_multi_add_handle(multi.get(), easy.get()) != CURLM_OK)
        return UploadFailure{FailureReason::ConnectionLost, 0, "libcurl cannot start"};

    const std::uint64_t total = bodySource.size();
    std::optional<UploadFailure> stopped;
    CURLcode result = CURLE_OK;
    curl_off_t uploaded = 0;
    // The body bytes that the link moved; the bytes libcurl sent may wait in the socket's queue
    // for minutes on a slow link.
    LinkMovement movement;
    std::uint64_t moved = 0;
    std::uint64_t lastMoved = 0;
    std::uint64_t lastReceived = 0;
    Clock::time_point lastMovement = Clock::now();
    std::optional<Clock::time_point> answerStart;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
            stopped = UploadFailure{FailureReason::ConnectionLost, 0, "libcurl failed"};
            break;
        }
        // Taken before the check for the end, so that the last progress report after the loop
        // includes what the final step moved.
        curl_easy_getinfo(easy.get(), CURLINFO_SIZE_UPLOAD_T, &uploaded);
        moved = movement.update(std::uint64_t(uploaded), queuedOnSockets());
        if (running == 0) {
            int queued = 0;
            // The outcome of the transfer comes only as a message; curl_multi_perform reports just
            // the state of the multi handle itself.
            while (CURLMsg *message = curl_multi_info_read(multi.get(), &queued)) {
                if (message->msg == CURLMSG_DONE)
                    result = message->data.result;
            }
            break;
        }
        if (progress && !progress(moved, total)) {
            stopped = UploadFailure{FailureReason::Cancelled, 0, "cancelled"};
            break;
        }

        const Clock::time_point now = Clock::now();
        // Either direction counts as movement and restarts the stall clock.
        if (moved != lastMoved || bytesReceived != lastReceived) {
            lastMoved = moved;
            lastReceived = bytesReceived;
            lastMovement = now;
        }
        // The first answer byte ends the sending state even if body bytes remain, and from then on
        // the receive limit applies.
        const bool sending = moved < total && bytesReceived == 0;
        // Set once and never moved again, so that steady small pieces, which keep renewing
        // lastMovement, cannot stretch the answer beyond its limit.
        if (!answerStart && !sending)
            answerStart = now;
        const Milliseconds answerLimit(receiveStallMilliseconds);
        if (answerStart && now - *answerStart >= answerLimit) {
            stopped = UploadFailure{FailureReason::TimedOut, 0, "the answer took too long"};
            break;
        }
        const Milliseconds limit(sending ? sendStallMilliseconds : receiveStallMilliseconds);
        const auto idle = std::chrono::duration_cast<Milliseconds>(now - lastMovement);
        if (idle >= limit) {
            stopped = UploadFailure{FailureReason::TimedOut, 0,
                                    sending ? "the report stopped going out"
                                            : "the server stopped answering"};
            break;
        }
        // Sleeps until the nearest deadline or the next progress report, whichever is first. With
        // a limit of 30000 ms and 29950 ms idle, the wait is at most 50 ms.
        Milliseconds::rep wait =
            std::min<Milliseconds::rep>((limit - idle).count(), progressIntervalMilliseconds);
        if (answerStart)
            wait = std::min<Milliseconds::rep>(
                wait, std::chrono::duration_cast<Milliseconds>(answerLimit - (now - *answerStart))
                          .count());
        // Wakes early when a socket has something to do. The wait is at least 1 ms, since a
        // remainder below one millisecond is cut to 0 and would make the loop spin until the
        // deadline.
        if (curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(std::max<long>(wait, 1)),
                            nullptr) != CURLM_OK) {
            stopped = UploadFailure{FailureReason::ConnectionLost, 0, "libcurl failed"};
            break;
        }
    }
    // libcurl wants the easy handle taken out before the multi handle is cleaned up, and this line
    // is reached by every way out of the loop.
    curl_multi_remove_handle(multi.get(), easy.get());
    // The last count, once the exchange is over; what the callback answers no longer matters.
    if (progress && !(stopped && stopped->reason == FailureReason::Cancelled))
        progress(moved, total);

    // The causes known here come before libcurl's code. A stop by the loop leaves result at
    // CURLE_OK, and a stop by a callback gives a general code that would hide the source's own
    // failure or the oversized head.
    if (stopped)
        return *stopped;
    if (sourceFailed)
        return bodySource.failure();
    if (answerTooLarge)
        return UploadFailure{FailureReason::AnswerTooLarge, 0, "the answer is too large"};
    // libcurl does not fill the error buffer for every failure; the general text for the code
    // stands in when it is empty.
    if (result != CURLE_OK)
        return UploadFailure{reasonOf(result), 0,
                             errorText[0] ? errorText : curl_easy_strerror(result)};
    return UploadFailure{};
}

bool CurlRequest::queryStatusCode(WideString &text)
{
    if (!headersComplete)
        return false;
    // The text must fit three digits, as in the Windows client, whose buffer has four units with
    // the terminator.
    const std::string digits = std::to_string(status);
    if (digits.size() > 3)
        return false;
    text.assign(digits.begin(), digits.end());
    return true;
}

bool CurlRequest::queryContentLength(WideString &text)
{
    // Refuses what would not fit the Windows client's buffer of 32 units, terminator included. A
    // missing header gives false, not an empty text.
    if (!headersComplete || !contentLengthSeen || contentLength.size() > 31)
        return false;
    text = fromUtf8(contentLength);
    return true;
}

// True with 0 available means a normal end. If the exchange broke off after the head, the bytes
// that arrived are offered first and only then does the call return false, with the reason in
// failure().
bool CurlRequest::queryDataAvailable(std::uint32_t &available)
{
    const std::size_t remaining = body.size() - readPosition;
    if (remaining == 0 && afterHeaders.reason != FailureReason::None)
        return false;
    available = static_cast<std::uint32_t>(std::min<std::size_t>(remaining, readChunk));
    return true;
}

// Gives fewer bytes than asked near the end and 0 once all are read, which is not an error here;
// queryDataAvailable() is the call that tells a normal end from a broken one.
bool CurlRequest::readData(char *buffer, std::uint32_t size, std::uint32_t &bytesRead)
{
    const std::size_t count = std::min<std::size_t>(size, body.size() - readPosition);
    std::memcpy(buffer, body.data() + readPosition, count);
    readPosition += count;
    bytesRead = static_cast<std::uint32_t>(count);
    return true;
}

// Holds only the parts of the URL; each request opens its own connection inside send(), so a wrong
// host shows up there and not here.
class CurlConnection final : public HttpConnection
{
public:
    CurlConnection(const ByteString &userAgent, const ByteString &host, std::uint16_t port)
        : userAgent(userAgent), host(host), port(port)
    {
    }

    std::unique_ptr<HttpRequest> openRequest(const WideString &verb, const WideString &path,
                                             bool secure) override
    {
        // configure() sets every request up as a POST, so another verb is refused here. The
        // comparison is exact: "post" is refused as well.
        if (verb != u"POST")
            return nullptr;
        ByteString target = escapePath(toUtf8(path));
        // The target follows the port directly in the URL, so it must begin with a slash: an empty
        // path becomes "/" and "?a=1" becomes "/?a=1".
        if (target.empty() || target[0] != '/')
            target.insert(0, 1, '/');
        // The port is written even when it is the scheme's usual one. An IPv6 host must still have
        // its brackets here, or its colons would run into the port's.
        auto request =
            std::make_unique<CurlRequest>(userAgent, (secure ? "https://" : "http://") + host +
                                                         ":" + std::to_string(port) + target);
        if (!request->start())
            return nullptr;
        return request;
    }

private:
    ByteString userAgent;
    ByteString host;
    std::uint16_t port;
};

class CurlSession final : public HttpSession
{
public:
    explicit CurlSession(const ByteString &userAgent) : userAgent(userAgent) {}

    std::unique_ptr<HttpConnection> connect(const WideString &host, std::uint16_t port) override
    {
        const ByteString name = toUtf8(host);
        // These characters would shift where the host ends in the URL built later: "a/b" would
        // connect to a, and "a@b" would make a a user name. Port 0 is what splitUrl() gives for a
        // scheme without a known port.
        if (name.empty() || port == 0 || name.find_first_of("/?#@ \t\r\n") != ByteString::npos)
            return nullptr;
        return std::make_unique<CurlConnection>(userAgent, name, port);
    }

private:
    ByteString userAgent;
};

// Ties libcurl's global set-up to the lifetime of one object, so no request may outlive it.
class CurlHttpClient final : public HttpClient
{
public:
    CurlHttpClient() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    ~CurlHttpClient() override { curl_global_cleanup(); }

    bool splitUrl(const WideString &url, UrlParts &parts) override;
    std::unique_ptr<HttpSession> openSession(const WideString &userAgent) override
    {
        return std::make_unique<CurlSession>(toUtf8(userAgent));
    }
};

// Fills parts only after all checks have passed, so a refused URL leaves them untouched. A scheme
// other than http and https is accepted here, with port 0 if none is written.
bool CurlHttpClient::splitUrl(const WideString &url, UrlParts &parts)
{
    const std::size_t colon = url.find(u':');
    // The first colon must end the scheme and be followed by two slashes, so "host:80/x" is
    // refused: its text after the colon is not "//".
    if (colon == WideString::npos || colon == 0 || colon > schemeLimit ||
        url.compare(colon, 3, u"://") != 0)
        return false;
    const WideString scheme = url.substr(0, colon);
    for (const char16_t c : scheme) {
        const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
        const bool other = (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.';
        if (!letter && !other)
            return false;
    }

    std::size_t authorityEnd = 0;
    const WideString authority = urlAuthority(url, colon + 3, authorityEnd);

    WideString host;
    WideString portText;
    bool portGiven = false;
    if (!authority.empty() && authority[0] == u'[') {
        const std::size_t close = authority.find(u']');
        if (close == WideString::npos)
            return false;
        // The brackets stay part of the host, as the URL built in openRequest() needs them. After
        // the closing one, only a colon and a port may follow.
        host = authority.substr(0, close + 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != u':')
                return false;
            portGiven = true;
            portText = authority.substr(close + 2);
        }
    } else {
        const std::size_t portColon = authority.rfind(u':');
        // Without a colon, portColon is npos and substr takes the whole authority as host.
        host = authority.substr(0, portColon);
        if (portColon != WideString::npos) {
            portGiven = true;
            portText = authority.substr(portColon + 1);
        }
    }
    if (host.empty() || host.size() > hostLimit)
        return false;

    std::uint16_t port = 0;
    // A colon with nothing behind it still counts as a written port, so the empty text goes to the
    // parser and the scheme's default is not used.
    if (portGiven) {
        if (!parseWrittenPort(portText, port))
            return false;
    } else {
        // Scheme names are case-insensitive, as WinINet reads them: "HTTPS" also has 443.
        WideString lowerScheme = scheme;
        for (char16_t &c : lowerScheme)
            if (c >= u'A' && c <= u'Z')
                c = static_cast<char16_t>(c - u'A' + u'a');
        if (lowerScheme == u"http")
            port = 80;
        else if (lowerScheme == u"https")
            port = 443;
    }

    // Everything from the end of the authority on, with any query. The limit applies to the text
    // as written, before escapePath() can make it longer.
    WideString path = url.substr(authorityEnd);
    if (path.size() > pathLimit)
        return false;

    parts.scheme = scheme;
    parts.host = host;
    parts.path = path;
    parts.port = port;
    return true;
}

} // namespace

HttpClient &platformHttpClient()
{
    // Built on the first call, which the language guarantees to happen once even when several
    // threads arrive together.
    static CurlHttpClient client;
    return client;
}
