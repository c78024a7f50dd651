#include "httpclient.h"

#include "textconversion.h"
#include "urlauthority.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

// libcurl behind the three-handle shape of the client: the internet and connection handles only
// keep what the request needs, and the request performs the whole exchange in sendRequest. The
// response body is kept in memory (it is a short text) and served from there by the read calls;
// an error after the headers surfaces when the reader reaches the end of what arrived.

namespace
{

using Clock = std::chrono::steady_clock;

constexpr long connectTimeoutMilliseconds = 30000;
// Without a time-out from the caller an exchange in which nothing moves for this long is given
// up, so that a silent server cannot hold the program for ever.
constexpr std::uint32_t defaultStallMilliseconds = 60000;
// The reader refuses bodies above 16 MiB; one byte more is kept so that it can tell.
constexpr std::size_t responseLimit = 16 * 1024 * 1024 + 1;
constexpr std::uint32_t readChunk = 64 * 1024;
constexpr long longestWaitMilliseconds = 100;

constexpr std::size_t schemeLimit = 15;
constexpr std::size_t hostLimit = 255;
constexpr std::size_t pathLimit = 255;

struct HandleObject {
    virtual ~HandleObject() = default;
};

struct InternetObject : HandleObject {
    ByteString userAgent;
};

struct ConnectionObject : HandleObject {
    ByteString userAgent;
    ByteString host;
    std::uint16_t port = 0;
};

struct CurlSlistDeleter {
    void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};
struct CurlEasyDeleter {
    void operator()(CURL *easy) const { curl_easy_cleanup(easy); }
};
struct CurlMultiDeleter {
    void operator()(CURLM *multi) const { curl_multi_cleanup(multi); }
};

struct RequestObject : HandleObject {
    std::unique_ptr<CURL, CurlEasyDeleter> easy;
    std::unique_ptr<curl_slist, CurlSlistDeleter> headers;
    ByteString userAgent;
    ByteString url;
    std::uint32_t sendStallMilliseconds = defaultStallMilliseconds;
    std::uint32_t receiveStallMilliseconds = defaultStallMilliseconds;

    // The final response (interim 1xx responses are passed over).
    long status = 0;
    bool headersComplete = false;
    bool contentLengthSeen = false;
    ByteString contentLength;
    ByteString body;
    std::size_t readPosition = 0;
    bool failedAfterHeaders = false;
    std::uint64_t bytesReceived = 0;
};

// The object behind a handle, or null when the handle is of another kind.
template <class Object> Object *objectOf(HttpClient::Handle handle)
{
    return dynamic_cast<Object *>(static_cast<HandleObject *>(handle));
}

// curl_slist_append returns the head of the list, which is new only for the first line.
bool appendHeader(RequestObject &request, const char *line)
{
    curl_slist *head = curl_slist_append(request.headers.get(), line);
    if (!head)
        return false;
    request.headers.release();
    request.headers.reset(head);
    return true;
}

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

std::size_t onHeader(char *data, std::size_t, std::size_t size, void *context)
{
    auto &request = *static_cast<RequestObject *>(context);
    request.bytesReceived += size;
    if (startsWithNoCase(data, size, "http/")) {
        request.headersComplete = false;
        request.contentLengthSeen = false;
        request.contentLength.clear();
    } else if (size <= 2 && (size == 0 || data[0] == '\r' || data[0] == '\n')) {
        long status = 0;
        curl_easy_getinfo(request.easy.get(), CURLINFO_RESPONSE_CODE, &status);
        if (status >= 200) {
            request.status = status;
            request.headersComplete = true;
        }
    } else if (!request.contentLengthSeen && startsWithNoCase(data, size, "content-length:")) {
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

std::size_t onBody(char *data, std::size_t, std::size_t size, void *context)
{
    auto &request = *static_cast<RequestObject *>(context);
    request.bytesReceived += size;
    // Only the body of a 200 is read; any other answer ends the exchange here.
    if (request.status != 200)
        return 0;
    const std::size_t room = responseLimit - request.body.size();
    request.body.append(data, std::min(size, room));
    return size <= room ? size : 0;
}

// Path bytes that cannot stand in a request line as they are.
ByteString escapePath(const ByteString &path)
{
    static const char digits[] = "0123456789ABCDEF";
    ByteString escaped;
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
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

class CurlHttpClient final : public HttpClient
{
public:
    CurlHttpClient() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    ~CurlHttpClient() override { curl_global_cleanup(); }

    bool splitUrl(const WideString &url, UrlParts &parts) override;
    Handle openInternet(const WideString &userAgent) override;
    Handle connect(Handle internet, const WideString &host, std::uint16_t port) override;
    Handle openRequest(Handle connection, const WideString &verb, const WideString &path,
                       bool secure) override;
    bool addRequestHeader(Handle request, const WideString &headerLine) override;
    bool setSendTimeout(Handle request, std::uint32_t milliseconds) override;
    bool setReceiveTimeout(Handle request, std::uint32_t milliseconds) override;
    bool sendRequest(Handle request, const ByteString &body) override;
    bool queryStatusCode(Handle request, WideString &text) override;
    bool queryContentLength(Handle request, WideString &text) override;
    bool queryDataAvailable(Handle request, std::uint32_t &available) override;
    bool readData(Handle request, char *buffer, std::uint32_t size,
                  std::uint32_t &bytesRead) override;
    void closeHandle(Handle handle) override;
    bool addTrustAnchor(const ByteString &pemCertificate) override;

private:
    bool transfer(RequestObject &request, std::uint64_t bodySize);
    ByteString trustStore();

    std::mutex trustMutex;
    ByteString extraAnchors;
};

bool CurlHttpClient::splitUrl(const WideString &url, UrlParts &parts)
{
    const std::size_t colon = url.find(u':');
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
        host = authority.substr(0, close + 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != u':')
                return false;
            portGiven = true;
            portText = authority.substr(close + 2);
        }
    } else {
        const std::size_t portColon = authority.rfind(u':');
        host = authority.substr(0, portColon);
        if (portColon != WideString::npos) {
            portGiven = true;
            portText = authority.substr(portColon + 1);
        }
    }
    if (host.empty() || host.size() > hostLimit)
        return false;

    std::uint16_t port = 0;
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

    WideString path = url.substr(authorityEnd);
    if (path.size() > pathLimit)
        return false;

    parts.scheme = scheme;
    parts.host = host;
    parts.path = path;
    parts.port = port;
    return true;
}

HttpClient::Handle CurlHttpClient::openInternet(const WideString &userAgent)
{
    auto *internet = new InternetObject;
    internet->userAgent = toUtf8(userAgent);
    return static_cast<HandleObject *>(internet);
}

HttpClient::Handle CurlHttpClient::connect(Handle internet, const WideString &host,
                                           std::uint16_t port)
{
    auto *owner = objectOf<InternetObject>(internet);
    const ByteString name = toUtf8(host);
    if (!owner || name.empty() || port == 0 ||
        name.find_first_of("/?#@ \t\r\n") != ByteString::npos)
        return nullptr;
    auto *connection = new ConnectionObject;
    connection->userAgent = owner->userAgent;
    connection->host = name;
    connection->port = port;
    return static_cast<HandleObject *>(connection);
}

HttpClient::Handle CurlHttpClient::openRequest(Handle connection, const WideString &verb,
                                               const WideString &path, bool secure)
{
    auto *owner = objectOf<ConnectionObject>(connection);
    if (!owner || verb != u"POST")
        return nullptr;
    std::unique_ptr<RequestObject> request(new RequestObject);
    request->easy.reset(curl_easy_init());
    if (!request->easy)
        return nullptr;
    ByteString target = escapePath(toUtf8(path));
    if (target.empty() || target[0] != '/')
        target.insert(0, 1, '/');
    request->userAgent = owner->userAgent;
    request->url = (secure ? "https://" : "http://") + owner->host + ":" +
                   std::to_string(owner->port) + target;

    // The body goes out whole with its Content-Length, without waiting for an interim answer;
    // no Accept line is offered, as the caller names no accepted types.
    for (const char *line : {"Expect:", "Accept:"}) {
        if (!appendHeader(*request, line))
            return nullptr;
    }
    return static_cast<HandleObject *>(request.release());
}

bool CurlHttpClient::addRequestHeader(Handle handle, const WideString &headerLine)
{
    auto *request = objectOf<RequestObject>(handle);
    const ByteString line = toUtf8(headerLine);
    if (!request || line.empty() || line.find_first_of("\r\n") != ByteString::npos)
        return false;
    return appendHeader(*request, line.c_str());
}

bool CurlHttpClient::setSendTimeout(Handle handle, std::uint32_t milliseconds)
{
    auto *request = objectOf<RequestObject>(handle);
    if (!request)
        return false;
    // Zero would mean "never": the default limit stays instead.
    request->sendStallMilliseconds = milliseconds ? milliseconds : defaultStallMilliseconds;
    return true;
}

bool CurlHttpClient::setReceiveTimeout(Handle handle, std::uint32_t milliseconds)
{
    auto *request = objectOf<RequestObject>(handle);
    if (!request)
        return false;
    request->receiveStallMilliseconds = milliseconds ? milliseconds : defaultStallMilliseconds;
    return true;
}

ByteString CurlHttpClient::trustStore()
{
    const std::lock_guard<std::mutex> lock(trustMutex);
    return extraAnchors;
}

bool CurlHttpClient::addTrustAnchor(const ByteString &pemCertificate)
{
    if (pemCertificate.find("-----BEGIN CERTIFICATE-----") == ByteString::npos)
        return false;
    const std::lock_guard<std::mutex> lock(trustMutex);
    if (extraAnchors.empty()) {
        // A certificate blob replaces libcurl's bundle file, so the system's bundle goes in too.
        std::unique_ptr<CURL, CurlEasyDeleter> probe(curl_easy_init());
        const char *bundle = nullptr;
        if (probe)
            curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &bundle);
        if (!bundle)
            bundle = "/etc/ssl/certs/ca-certificates.crt";
        if (std::FILE *file = std::fopen(bundle, "rb")) {
            char chunk[16384];
            std::size_t got;
            while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
                extraAnchors.append(chunk, got);
            std::fclose(file);
        }
        extraAnchors += '\n';
    }
    extraAnchors += pemCertificate;
    extraAnchors += '\n';
    return true;
}

bool CurlHttpClient::sendRequest(Handle handle, const ByteString &body)
{
    auto *request = objectOf<RequestObject>(handle);
    if (!request)
        return false;
    CURL *easy = request->easy.get();
    const ByteString anchors = trustStore();

    bool configured =
        curl_easy_setopt(easy, CURLOPT_URL, request->url.c_str()) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_USERAGENT, request->userAgent.c_str()) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1)) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
        // A proxy's answer to CONNECT is not the server's response.
        curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, connectTimeoutMilliseconds) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYPEER, 1L) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYHOST, 2L) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_POST, 1L) == CURLE_OK &&
        // Sent from the caller's buffer: a dump-sized body is not copied again.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data()) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size())) == CURLE_OK &&
        // Fewer, larger writes for a dump-sized body.
        curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, 2L * 1024 * 1024) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, request->headers.get()) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, request) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, request) == CURLE_OK;
    if (configured && !anchors.empty()) {
        curl_blob blob{const_cast<char *>(anchors.data()), anchors.size(), CURL_BLOB_COPY};
        configured = curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob) == CURLE_OK;
    }
    if (!configured)
        return false;

    const bool completed = transfer(*request, body.size());
    if (!request->headersComplete)
        return false;
    request->failedAfterHeaders = !completed;
    return true;
}

// Runs the exchange to its end. Time-outs count from the last progress (body bytes sent, body
// bytes or a whole header line received): the send limit while the body is going out, the
// receive limit afterwards, each to the millisecond.
bool CurlHttpClient::transfer(RequestObject &request, std::uint64_t bodySize)
{
    std::unique_ptr<CURLM, CurlMultiDeleter> multi(curl_multi_init());
    if (!multi || curl_multi_add_handle(multi.get(), request.easy.get()) != CURLM_OK)
        return false;

    bool completed = false;
    curl_off_t lastUploaded = -1;
    std::uint64_t lastReceived = 0;
    Clock::time_point lastMovement = Clock::now();
    std::optional<Clock::time_point> answerStart;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK)
            break;
        if (running == 0) {
            int queued = 0;
            while (CURLMsg *message = curl_multi_info_read(multi.get(), &queued)) {
                if (message->msg == CURLMSG_DONE)
                    completed = message->data.result == CURLE_OK;
            }
            break;
        }

        curl_off_t uploaded = 0;
        curl_easy_getinfo(request.easy.get(), CURLINFO_SIZE_UPLOAD_T, &uploaded);
        const Clock::time_point now = Clock::now();
        if (uploaded != lastUploaded || request.bytesReceived != lastReceived) {
            lastUploaded = uploaded;
            lastReceived = request.bytesReceived;
            lastMovement = now;
        }
        const bool sending = std::uint64_t(uploaded) < bodySize;
        const auto limit = std::chrono::milliseconds(sending ? request.sendStallMilliseconds
                                                             : request.receiveStallMilliseconds);
        // Once the body is out, the whole answer must come within the receive limit: a server
        // that sends a header line now and then would otherwise renew the stall limit for ever.
        if (!sending && !answerStart)
            answerStart = now;
        if (answerStart &&
            now - *answerStart >= std::chrono::milliseconds(request.receiveStallMilliseconds))
            break;
        const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(now - lastMovement);
        if (idle >= limit)
            break;
        const long wait = static_cast<long>(std::min<std::chrono::milliseconds::rep>(
            (limit - idle).count(), longestWaitMilliseconds));
        if (curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(std::max(wait, 1L)),
                            nullptr) != CURLM_OK)
            break;
    }
    curl_multi_remove_handle(multi.get(), request.easy.get());
    return completed;
}

bool CurlHttpClient::queryStatusCode(Handle handle, WideString &text)
{
    auto *request = objectOf<RequestObject>(handle);
    if (!request || !request->headersComplete)
        return false;
    const std::string digits = std::to_string(request->status);
    if (digits.size() > 3)
        return false;
    text.assign(digits.begin(), digits.end());
    return true;
}

bool CurlHttpClient::queryContentLength(Handle handle, WideString &text)
{
    auto *request = objectOf<RequestObject>(handle);
    if (!request || !request->headersComplete || !request->contentLengthSeen ||
        request->contentLength.size() > 31)
        return false;
    text = fromUtf8(request->contentLength);
    return true;
}

bool CurlHttpClient::queryDataAvailable(Handle handle, std::uint32_t &available)
{
    auto *request = objectOf<RequestObject>(handle);
    if (!request)
        return false;
    const std::size_t remaining = request->body.size() - request->readPosition;
    if (remaining == 0 && request->failedAfterHeaders)
        return false;
    available = static_cast<std::uint32_t>(std::min<std::size_t>(remaining, readChunk));
    return true;
}

bool CurlHttpClient::readData(Handle handle, char *buffer, std::uint32_t size,
                              std::uint32_t &bytesRead)
{
    auto *request = objectOf<RequestObject>(handle);
    if (!request)
        return false;
    const std::size_t count =
        std::min<std::size_t>(size, request->body.size() - request->readPosition);
    std::memcpy(buffer, request->body.data() + request->readPosition, count);
    request->readPosition += count;
    bytesRead = static_cast<std::uint32_t>(count);
    return true;
}

void CurlHttpClient::closeHandle(Handle handle)
{
    delete static_cast<HandleObject *>(handle);
}

} // namespace

HttpClient &platformHttpClient()
{
    static CurlHttpClient client;
    return client;
}

const char16_t *platformName()
{
    return u"Linux";
}
