#include "httpformupload.h"

#include "formrequest.h"
#include "textconversion.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>

namespace
{

// The answer is a text for a message box; anything larger is not an answer of the collector.
constexpr std::uint32_t maximumResponseSize = 16 * 1024 * 1024;
// A Content-Length is the server's claim, not a promise: reserve no more than this on its word.
constexpr std::int32_t maximumReservation = 1024 * 1024;
// Draws of a fresh boundary before the upload gives up on a body that holds every one of them.
constexpr int maximumBoundaryDraws = 64;

// Decimal text as the C runtime's wcstol reads it with a 32-bit long: leading white space, an
// optional sign, digits up to the first other character; 0 when there are none, and the
// nearest limit when the value does not fit.
std::int32_t parseDecimal(const WideString &text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        negative = text[i++] == u'-';
    const std::int64_t limit = negative ? -std::int64_t(std::numeric_limits<std::int32_t>::min())
                                        : std::numeric_limits<std::int32_t>::max();
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i)
        value = std::min<std::int64_t>(value * 10 + (text[i] - u'0'), limit);
    return static_cast<std::int32_t>(negative ? -value : value);
}

bool contains(const ByteString &body, const ByteString &pattern)
{
    return std::search(body.begin(), body.end(),
                       std::boyer_moore_horspool_searcher(pattern.begin(), pattern.end())) !=
           body.end();
}

std::size_t countOccurrences(const ByteString &body, const ByteString &pattern)
{
    const std::boyer_moore_horspool_searcher searcher(pattern.begin(), pattern.end());
    std::size_t count = 0;
    for (auto from = body.begin();; ++count) {
        from = std::search(from, body.end(), searcher);
        if (from == body.end())
            return count;
        from += pattern.size();
    }
}

// Builds the body under a boundary that no part's content holds. The generator is never seeded,
// so the first boundary is the same in every run, and a description or dump that holds it would
// otherwise split the form where the server reads it. The delimiters put the boundary into the
// body exactly once per field, once for the file part and once to close it; any further
// occurrence lies in a name, value, path or the file's bytes. A boundary found nowhere in that
// body is in no content either, so one more build settles it unless the file changed meanwhile.
bool buildBodyWithFreshBoundary(const ParameterMap &parameters, const WideString &filePath,
                                const WideString &filePartName, WideString &boundary,
                                ByteString &body)
{
    boundary = makeBoundary();
    if (!buildFormBody(parameters, filePath, filePartName, boundary, body))
        return false;
    const std::size_t delimiters = parameters.size() + 2;
    int draws = 1;
    while (countOccurrences(body, toUtf8(boundary)) != delimiters) {
        do {
            if (draws++ == maximumBoundaryDraws)
                return false;
            boundary = makeBoundary();
        } while (contains(body, toUtf8(boundary)));
        if (!buildFormBody(parameters, filePath, filePartName, boundary, body))
            return false;
    }
    return true;
}

} // namespace

InternetHandleGuard::InternetHandleGuard(HttpClient &client, HttpClient::Handle handle)
    : client(client), handle(handle)
{
}

InternetHandleGuard::~InternetHandleGuard()
{
    if (handle)
        client.closeHandle(handle);
}

bool postForm(const WideString &url, const ParameterMap &parameters, const WideString &filePath,
              const WideString &filePartName, std::optional<std::uint32_t> timeout,
              WideString *responseText, int *responseCode, const UploadProgress &progress,
              UploadFailure *failure)
{
    return postForm(platformHttpClient(), url, parameters, filePath, filePartName, timeout,
                    responseText, responseCode, progress, failure);
}

bool postForm(HttpClient &client, const WideString &url, const ParameterMap &parameters,
              const WideString &filePath, const WideString &filePartName,
              std::optional<std::uint32_t> timeout, WideString *responseText, int *responseCode,
              const UploadProgress &progress, UploadFailure *failure)
{
    // Not yet streamed: the whole body goes in one call, without progress or a reason.
    (void)progress;
    if (failure)
        *failure = UploadFailure{FailureReason::ConnectionLost, 0, {}};
    if (responseCode)
        *responseCode = 0;
    if (!fieldNamesValid(parameters))
        return false;

    HttpClient::UrlParts parts;
    if (!client.splitUrl(url, parts))
        return false;
    bool secure = false;
    if (parts.scheme == u"https")
        secure = true;
    else if (parts.scheme != u"http")
        return false;

    const InternetHandleGuard internet(
        client,
        client.openInternet(u"VistrelCrashReporter/1.0 (" + WideString(platformName()) + u")"));
    if (!internet.get())
        return false;
    const InternetHandleGuard connection(client,
                                         client.connect(internet.get(), parts.host, parts.port));
    if (!connection.get())
        return false;
    const InternetHandleGuard request(
        client, client.openRequest(connection.get(), u"POST", parts.path, secure));
    if (!request.get())
        return false;

    // Declared after the guards, so the body is released before the handles are closed.
    WideString boundary;
    ByteString body;
    if (!buildBodyWithFreshBoundary(parameters, filePath, filePartName, boundary, body))
        return false;
    client.addRequestHeader(request.get(), contentTypeHeaderLine(boundary));

    if (timeout) {
        if (!client.setSendTimeout(request.get(), *timeout))
            std::fputs("Could not unset send timeout, continuing...\n", stderr);
        if (!client.setReceiveTimeout(request.get(), *timeout))
            std::fputs("Could not unset receive timeout, continuing...\n", stderr);
    }

    if (!client.sendRequest(request.get(), body))
        return false;
    WideString statusText;
    if (!client.queryStatusCode(request.get(), statusText))
        return false;
    const std::int32_t status = parseDecimal(statusText);
    if (responseCode)
        *responseCode = status;
    if (status != 200)
        return false;
    return readResponseText(client, request.get(), responseText);
}

bool readResponseText(HttpClient &client, HttpClient::Handle request, WideString *responseText)
{
    bool lengthKnown = false;
    std::int32_t claimedLength = 0;
    std::uint32_t received = 0;
    ByteString buffer;

    WideString lengthText;
    if (client.queryContentLength(request, lengthText)) {
        lengthKnown = true;
        claimedLength = parseDecimal(lengthText);
        if (claimedLength > 0)
            buffer.reserve(static_cast<std::size_t>(std::min(claimedLength, maximumReservation)));
    }

    std::uint32_t available = 0;
    if (!client.queryDataAvailable(request, available))
        return false;
    while (available != 0) {
        if (available > maximumResponseSize - received)
            return false;
        const std::size_t start = buffer.size();
        buffer.resize(start + available);
        std::uint32_t bytesRead = 0;
        if (!client.readData(request, &buffer[start], available, bytesRead) ||
            bytesRead > available)
            return false;
        buffer.resize(start + bytesRead);
        if (bytesRead == 0)
            break;
        received += bytesRead;
        if (!client.queryDataAvailable(request, available))
            return false;
    }

    if (lengthKnown && std::int64_t(received) != claimedLength)
        return false;
    if (responseText)
        *responseText = fromUtf8(buffer);
    return true;
}
