#include "httptransport.h"

#include "exchangerules.h"
#include "sendqueue.h"
#include "textconversion.h"

#include <curl/curl.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

// libcurl moves the bytes: one easy handle per exchange on a multi handle, so that the rules are
// asked between steps. The body is pulled through the read callback, the answer handed over as
// it arrives through the header and write callbacks.

namespace
{

// Fewer, larger reads of the report file; the buffer is libcurl's, reused for every piece.
constexpr long uploadBufferSize = 512 * 1024;

struct CurlSlistDeleter {
    void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};
struct CurlEasyDeleter {
    void operator()(CURL *easy) const { curl_easy_cleanup(easy); }
};
struct CurlMultiDeleter {
    void operator()(CURLM *multi) const { curl_multi_cleanup(multi); }
};
using HeaderList = std::unique_ptr<curl_slist, CurlSlistDeleter>;

// libcurl's process-wide state, set up once. libcurl opens the file that SSLKEYLOGFILE names when
// it starts and writes every TLS session's secrets to it; a crash report holds memory and an
// e-mail address, so the variable is taken away before libcurl can read it.
class CurlLibrary
{
public:
    CurlLibrary()
    {
        ::unsetenv("SSLKEYLOGFILE");
        ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    }
    ~CurlLibrary()
    {
        if (ready)
            curl_global_cleanup();
    }
    bool ready = false;
};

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

// The value of a header line that starts with name, without the white space around it.
ByteString headerValue(const char *data, std::size_t size, const char *name)
{
    const char *begin = data + std::strlen(name);
    const char *end = data + size;
    while (begin < end && (*begin == ' ' || *begin == '\t'))
        ++begin;
    while (end > begin && (end[-1] == '\r' || end[-1] == '\n' || end[-1] == ' ' || end[-1] == '\t'))
        --end;
    return ByteString(begin, end);
}

bool containsNoCase(const ByteString &text, const char *word)
{
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (startsWithNoCase(text.data() + at, text.size() - at, word))
            return true;
    }
    return false;
}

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

UploadFailure cannotStart(const char *detail)
{
    return UploadFailure{FailureReason::ConnectionLost, 0, detail};
}

// One exchange's callbacks, which report to the rules.
struct CurlExchange {
    ExchangeRules &rules;
    CURL *easy = nullptr;
    AnswerHead head; // the head that is coming in
    // The connections that libcurl opened for this exchange and has not closed yet.
    std::vector<curl_socket_t> sockets;

    static std::size_t onHeader(char *data, std::size_t, std::size_t size, void *context);
    static std::size_t onBody(char *data, std::size_t, std::size_t size, void *context);
    static std::size_t onRead(char *buffer, std::size_t, std::size_t size, void *context);
    static int onSocketOpened(void *context, curl_socket_t socket, curlsocktype purpose);
    static int onSocketClosed(void *context, curl_socket_t socket);
    std::uint64_t queuedOnSockets() const;
};

int CurlExchange::onSocketOpened(void *context, curl_socket_t socket, curlsocktype purpose)
{
    if (purpose == CURLSOCKTYPE_IPCXN)
        static_cast<CurlExchange *>(context)->sockets.push_back(socket);
    return CURL_SOCKOPT_OK;
}

int CurlExchange::onSocketClosed(void *context, curl_socket_t socket)
{
    auto &open = static_cast<CurlExchange *>(context)->sockets;
    open.erase(std::remove(open.begin(), open.end(), socket), open.end());
    return close(socket);
}

// Of the connections being tried, only the one that carries the exchange holds what was sent.
std::uint64_t CurlExchange::queuedOnSockets() const
{
    std::uint64_t queued = 0;
    for (const curl_socket_t socket : sockets)
        queued += sendQueueLength(socket).value_or(0);
    return queued;
}

std::size_t CurlExchange::onHeader(char *data, std::size_t, std::size_t size, void *context)
{
    auto &exchange = *static_cast<CurlExchange *>(context);
    if (!exchange.rules.headReceived(size))
        return 0;
    AnswerHead &head = exchange.head;
    if (startsWithNoCase(data, size, "http/")) {
        head = AnswerHead{};
        head.headerLines = false;
        return size;
    }
    if (size <= 2 && (size == 0 || data[0] == '\r' || data[0] == '\n')) {
        long status = 0;
        curl_easy_getinfo(exchange.easy, CURLINFO_RESPONSE_CODE, &status);
        head.status = static_cast<std::int32_t>(status);
        exchange.rules.headEnded(head);
        return size;
    }
    head.headerLines = true;
    if (!head.contentLength && startsWithNoCase(data, size, "content-length:"))
        head.contentLength = headerValue(data, size, "content-length:");
    else if (startsWithNoCase(data, size, "transfer-encoding:"))
        head.chunked = head.chunked ||
                       containsNoCase(headerValue(data, size, "transfer-encoding:"), "chunked");
    return size;
}

std::size_t CurlExchange::onBody(char *data, std::size_t, std::size_t size, void *context)
{
    auto &exchange = *static_cast<CurlExchange *>(context);
    return exchange.rules.bodyReceived(data, size) ? size : 0;
}

std::size_t CurlExchange::onRead(char *buffer, std::size_t, std::size_t size, void *context)
{
    auto &exchange = *static_cast<CurlExchange *>(context);
    std::size_t count = 0;
    if (!exchange.rules.readBody(buffer, size, count))
        return CURL_READFUNC_ABORT;
    return count;
}

bool appendHeader(HeaderList &headers, const char *line)
{
    // curl_slist_append returns the head of the list, which is new only for the first line.
    curl_slist *head = curl_slist_append(headers.get(), line);
    if (!head)
        return false;
    headers.release();
    headers.reset(head);
    return true;
}

class CurlTransport final : public HttpTransport
{
public:
    explicit CurlTransport(const TransportOptions &options) : options(options) {}

    std::uint64_t maximumBodySize() const override
    {
        return static_cast<std::uint64_t>(std::numeric_limits<curl_off_t>::max());
    }

protected:
    UploadFailure transfer(const HttpRequest &request, ExchangeRules &rules) override;

private:
    const TransportOptions options;
};

UploadFailure CurlTransport::transfer(const HttpRequest &request, ExchangeRules &rules)
{
    static CurlLibrary library;
    if (!library.ready)
        return cannotStart("libcurl cannot be set up");

    // The body goes out with its Content-Length, without waiting for an interim answer; no Accept
    // line is offered, as the caller names no accepted types.
    HeaderList headers;
    if (!appendHeader(headers, "Expect:") || !appendHeader(headers, "Accept:"))
        return cannotStart("libcurl cannot hold the header lines");
    for (const WideString &line : request.headerLines) {
        const ByteString text = toUtf8(line);
        if (text.empty() || text.find_first_of("\r\n") != ByteString::npos ||
            !appendHeader(headers, text.c_str()))
            return cannotStart("a header line cannot be sent");
    }

    const std::unique_ptr<CURL, CurlEasyDeleter> easy(curl_easy_init());
    if (!easy)
        return cannotStart("libcurl cannot start a transfer");
    CurlExchange exchange{rules, easy.get(), {}, {}};
    const ByteString address = request.url.address();
    const ByteString userAgent = toUtf8(request.userAgent);
    char errorText[CURL_ERROR_SIZE] = {};
    CURL *handle = easy.get();
    bool configured =
        curl_easy_setopt(handle, CURLOPT_URL, address.c_str()) == CURLE_OK &&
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
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_PROXY_SSL_VERIFYPEER, 1L) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_PROXY_SSL_VERIFYHOST, 2L) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_POST, 1L) == CURLE_OK &&
        // The size up front: a Content-Length, no chunked coding.
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(rules.bodySize())) ==
            CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_READFUNCTION, CurlExchange::onRead) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_READDATA, &exchange) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_SOCKOPTFUNCTION, CurlExchange::onSocketOpened) ==
            CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_SOCKOPTDATA, &exchange) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_CLOSESOCKETFUNCTION, CurlExchange::onSocketClosed) ==
            CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_CLOSESOCKETDATA, &exchange) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_UPLOAD_BUFFERSIZE, uploadBufferSize) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, CurlExchange::onHeader) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_HEADERDATA, &exchange) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, CurlExchange::onBody) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange) == CURLE_OK;
    if (configured && !options.trustedCertificates.empty()) {
        curl_blob blob{const_cast<char *>(options.trustedCertificates.data()),
                       options.trustedCertificates.size(), CURL_BLOB_COPY};
        configured = curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &blob) == CURLE_OK;
    }
    if (!configured)
        return cannotStart("libcurl refused an option");

    const std::unique_ptr<CURLM, CurlMultiDeleter> multi(curl_multi_init());
    if (!multi || curl_multi_add_handle(multi.get(), handle) != CURLM_OK)
        return cannotStart("libcurl cannot start");
    CURLcode result = CURLE_OK;
    UploadFailure failure;
    // The body bytes that the link moved; those that libcurl sent may wait in the socket's send
    // queue for minutes on a slow link, and the rules count movement.
    LinkMovement movement;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
            failure = UploadFailure{FailureReason::ConnectionLost, 0, "libcurl failed"};
            break;
        }
        curl_off_t uploaded = 0;
        curl_easy_getinfo(handle, CURLINFO_SIZE_UPLOAD_T, &uploaded);
        rules.bodySent(
            movement.update(static_cast<std::uint64_t>(uploaded), exchange.queuedOnSockets()));
        if (running == 0) {
            int queued = 0;
            while (CURLMsg *message = curl_multi_info_read(multi.get(), &queued)) {
                if (message->msg == CURLMSG_DONE)
                    result = message->data.result;
            }
            break;
        }
        if (!rules.keepGoing())
            break;
        const int wait = static_cast<int>(rules.nextCheck().count());
        if (curl_multi_poll(multi.get(), nullptr, 0, wait, nullptr) != CURLM_OK) {
            failure = UploadFailure{FailureReason::ConnectionLost, 0, "libcurl failed"};
            break;
        }
    }
    curl_multi_remove_handle(multi.get(), handle);
    if (failure.reason == FailureReason::None && result != CURLE_OK)
        failure = UploadFailure{reasonOf(result), 0,
                                errorText[0] ? errorText : curl_easy_strerror(result)};
    return failure;
}

} // namespace

std::unique_ptr<HttpTransport> makePlatformTransport(const TransportOptions &options)
{
    return std::make_unique<CurlTransport>(options);
}
