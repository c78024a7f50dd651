/*
 * Sends a form with one attached file by HTTP POST and collects the server's answer. Both postForm
 * overloads end in exchange, which checks the fields and the URL, opens one session and
 * connection, then loops: prepareBody draws a boundary and opens a body under it, the request is
 * sent, and the status and answer are read. The loop repeats only when a send fails because the
 * file turned out to hold the boundary. A failure travels as a false return with an UploadFailure
 * filled in on the way, which postForm hands to the caller.
 */
#include "httpformupload.h"

#include "exchangelimits.h"
#include "formbodysource.h"
#include "formrequest.h"
#include "platformname.h"
#include "textconversion.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>

namespace
{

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
    // The negative limit is 2147483648, one more than the positive one, and exists only in 64
    // bits, so the minimum is widened before it is negated.
    const std::int64_t limit = negative ? -std::int64_t(std::numeric_limits<std::int32_t>::min())
                                        : std::numeric_limits<std::int32_t>::max();
    std::int64_t value = 0;
    // Clamping after each digit keeps value at 2147483648 or less, so the next multiplication by
    // ten cannot overflow however long the text is: "99999999999" ends as 2147483647, "404 x" as
    // 404.
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i)
        value = std::min<std::int64_t>(value * 10 + (text[i] - u'0'), limit);
    return static_cast<std::int32_t>(negative ? -value : value);
}

} // namespace

bool postForm(const WideString &url, const ParameterMap &parameters, const WideString &filePath,
              const WideString &filePartName, std::optional<std::uint32_t> timeout,
              WideString *responseText, int *responseCode, const UploadProgress &progress,
              UploadFailure *failure)
{
    return postForm(platformHttpClient(), url, parameters, filePath, filePartName, timeout,
                    responseText, responseCode, progress, failure);
}

namespace
{

// Returns false in every case, so that a caller can record the reason and leave in one return
// statement.
bool failWith(UploadFailure &why, FailureReason reason, const char *detail, std::int32_t status = 0)
{
    why = UploadFailure{reason, status, detail};
    return false;
}

// Finds a boundary that no name, value, path or part name holds, and, after a boundary turned up
// in the file while it was sent, one that the file does not hold either; body is then ready.
bool prepareBody(std::optional<FormBodySource> &body, const ParameterMap &parameters,
                 const WideString &filePath, const WideString &filePartName, bool scanFile,
                 int &draws, WideString &boundary, UploadFailure &why)
{
    for (;;) {
        // The caller owns draws and passes the same counter for each resend, so the 64 draws are
        // shared by the whole upload and a file cannot keep it looping. The 65th attempt fails
        // before anything is drawn.
        if (draws++ == maximumBoundaryDraws)
            return failWith(why, FailureReason::NoBoundary,
                            "the report holds every boundary that was drawn");
        // draws has already been incremented here, so 1 means the very first boundary of the
        // upload; a resend continues with redrawBoundary.
        boundary = draws == 1 ? makeBoundary() : redrawBoundary();
        body.emplace();
        if (!body->open(parameters, filePath, filePartName, boundary)) {
            why = body->failure();
            return false;
        }
        // The file is searched last, and only on a resend, because the first pass leaves that
        // check to the sending itself.
        if (!body->partsHoldBoundary() && !(scanFile && body->fileHoldsBoundary()))
            return true;
    }
}

bool exchange(HttpClient &client, const WideString &url, const ParameterMap &parameters,
              const WideString &filePath, const WideString &filePartName,
              std::optional<std::uint32_t> timeout, WideString *responseText, int *responseCode,
              const UploadProgress &progress, UploadFailure &why)
{
    if (!fieldNamesValid(parameters))
        return failWith(why, FailureReason::InvalidField, "a field name cannot be sent");

    HttpClient::UrlParts parts;
    if (!client.splitUrl(url, parts))
        return failWith(why, FailureReason::InvalidUrl, "the URL cannot be taken apart");
    bool secure = false;
    if (parts.scheme == u"https")
        secure = true;
    else if (parts.scheme != u"http")
        return failWith(why, FailureReason::InvalidUrl, "the URL is neither http nor https");

    const std::unique_ptr<HttpSession> session =
        client.openSession(u"VistrelCrashReporter/1.0 (" + WideString(platformName()) + u")");
    if (!session)
        return failWith(why, FailureReason::ConnectionLost, "the HTTP client cannot be started");
    const std::unique_ptr<HttpConnection> connection = session->connect(parts.host, parts.port);
    if (!connection)
        return failWith(why, FailureReason::ConnectionLost, "no connection to the server");

    // A boundary that turns up in the file's bytes is found only while they are sent: that
    // request is abandoned, and the next goes out under a boundary that the file does not hold.
    int draws = 0;
    // Lives outside the loop so that a resend does not repeat the messages; a setting that fails
    // only on a later pass goes unreported.
    bool timeoutMessagesWritten = false;
    for (bool scanFile = false;; scanFile = true) {
        // Each pass needs a new request, since the abandoned one already carries the old boundary
        // in its header; the connection is reused.
        const std::unique_ptr<HttpRequest> request =
            connection->openRequest(u"POST", parts.path, secure);
        if (!request)
            return failWith(why, FailureReason::ConnectionLost, "the request cannot be opened");

        WideString boundary;
        std::optional<FormBodySource> body;
        if (!prepareBody(body, parameters, filePath, filePartName, scanFile, draws, boundary, why))
            return false;
        if (body->size() > request->maximumBodySize())
            return failWith(why, FailureReason::ReportTooLarge,
                            "the report is larger than can be sent");
        // The header must name the very boundary the body was opened with, so it can be added only
        // after prepareBody has settled on one.
        request->addHeader(contentTypeHeaderLine(boundary));

        if (timeout) {
            const bool sendSet = request->setSendTimeout(*timeout);
            const bool receiveSet = request->setReceiveTimeout(*timeout);
            if (!timeoutMessagesWritten) {
                if (!sendSet)
                    std::fputs("Could not unset send timeout, continuing...\n", stderr);
                if (!receiveSet)
                    std::fputs("Could not unset receive timeout, continuing...\n", stderr);
                timeoutMessagesWritten = true;
            }
        }

        // send has filled in why for a real failure. When the body stopped itself over its
        // boundary, that reason is dropped and the next pass runs with scanFile set.
        if (!request->send(*body, progress, why)) {
            if (body->boundaryFound())
                continue;
            return false;
        }
        WideString statusText;
        if (!request->queryStatusCode(statusText))
            return failWith(why, FailureReason::ConnectionLost, "the answer has no status");
        const std::int32_t status = parseDecimal(statusText);
        // Stored before the status is judged, so a caller also learns of a 404 or 503 that makes
        // the upload fail.
        if (responseCode)
            *responseCode = status;
        if (status != 200)
            return failWith(why, FailureReason::ServerStatus,
                            "the server did not accept the report", status);
        // readResponseText knows nothing of the status and leaves 0 in its failures, so the 200 is
        // filled in afterwards.
        if (!readResponseText(*request, responseText, &why)) {
            why.status = status;
            return false;
        }
        return true;
    }
}

} // namespace

bool postForm(HttpClient &client, const WideString &url, const ParameterMap &parameters,
              const WideString &filePath, const WideString &filePartName,
              std::optional<std::uint32_t> timeout, WideString *responseText, int *responseCode,
              const UploadProgress &progress, UploadFailure *failure)
{
    // Cleared first, so that a failure before any answer leaves 0 instead of the caller's old
    // value.
    if (responseCode)
        *responseCode = 0;
    UploadFailure why;
    const bool sent = exchange(client, url, parameters, filePath, filePartName, timeout,
                               responseText, responseCode, progress, why);
    if (failure)
        *failure = sent ? UploadFailure{} : why;
    return sent;
}

bool readResponseText(HttpRequest &request, WideString *responseText, UploadFailure *failure)
{
    // FailureReason::None stands for a failure of the request itself, whose own account is then
    // copied; other reasons are built here with status 0.
    const auto failed = [&](FailureReason reason, const char *detail) {
        if (failure)
            *failure = reason == FailureReason::None ? request.failure()
                                                     : UploadFailure{reason, 0, detail};
        return false;
    };
    bool lengthKnown = false;
    std::int32_t claimedLength = 0;
    std::uint32_t received = 0;
    ByteString buffer;

    WideString lengthText;
    if (request.queryContentLength(lengthText)) {
        lengthKnown = true;
        claimedLength = parseDecimal(lengthText);
        if (claimedLength > 0)
            buffer.reserve(static_cast<std::size_t>(std::min(claimedLength, maximumReservation)));
    }

    std::uint32_t available = 0;
    if (!request.queryDataAvailable(available))
        return failed(FailureReason::None, nullptr);
    while (available != 0) {
        // Comparing with the room that is left, instead of adding first, avoids an unsigned wrap;
        // received never exceeds the maximum, so the subtraction is sound.
        if (available > maximumResponseSize - received)
            return failed(FailureReason::AnswerTooLarge, "the answer is too large to show");
        const std::size_t start = buffer.size();
        // The buffer grows by what is announced and is then trimmed to what arrived: with 500
        // bytes held, 4096 announced and 1000 read, it goes to 4596 and back to 1500.
        buffer.resize(start + available);
        std::uint32_t bytesRead = 0;
        if (!request.readData(&buffer[start], available, bytesRead) || bytesRead > available)
            return failed(FailureReason::None, nullptr);
        buffer.resize(start + bytesRead);
        // A read of nothing ends the body even though data was announced; the length check below
        // then decides whether the answer is whole.
        if (bytesRead == 0)
            break;
        received += bytesRead;
        if (!request.queryDataAvailable(available))
            return failed(FailureReason::None, nullptr);
    }

    // Compared in 64 bits because one side is signed and the other is not. A claim of 500 with 480
    // received fails, and header text without digits counts as 0, which only an empty body
    // matches. With no header, the end of the data is taken as the end of the answer.
    if (lengthKnown && std::int64_t(received) != claimedLength)
        return failed(FailureReason::AnswerCutShort,
                      "the answer's length differs from its Content-Length");
    if (responseText)
        *responseText = fromUtf8(buffer);
    if (failure)
        *failure = UploadFailure{};
    return true;
}
