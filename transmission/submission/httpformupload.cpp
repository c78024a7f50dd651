#include "httpformupload.h"

#include "formbodysource.h"
#include "formrequest.h"
#include "platformname.h"
#include "textconversion.h"
#include "uploadurl.h"

namespace
{

// Draws of a fresh boundary before the upload gives up on a body that holds every one of them.
constexpr int maximumBoundaryDraws = 64;

// Finds a boundary that no name, value, path or part name holds, and, after a boundary turned up
// in the file while it was sent, one that the file does not hold either; body is then ready.
bool prepareBody(std::optional<FormBodySource> &body, const ParameterMap &parameters,
                 const WideString &filePath, const WideString &filePartName, bool scanFile,
                 int &draws, WideString &boundary, UploadFailure &why)
{
    for (;;) {
        if (draws++ == maximumBoundaryDraws) {
            why = UploadFailure{FailureReason::NoBoundary, 0,
                                "the report holds every boundary that was drawn"};
            return false;
        }
        boundary = draws == 1 ? makeBoundary() : redrawBoundary();
        body.emplace();
        if (!body->open(parameters, filePath, filePartName, boundary)) {
            why = body->failure();
            return false;
        }
        if (!body->partsHoldBoundary() && !(scanFile && body->fileHoldsBoundary()))
            return true;
    }
}

} // namespace

bool startFormUpload(const WideString &url, const ParameterMap &parameters,
                     const UploadOptions &options, FormUploadStart &start, UploadFailure &failure)
{
    if (!fieldNamesValid(parameters)) {
        failure = UploadFailure{FailureReason::InvalidField, 0, "a field name cannot be sent"};
        return false;
    }
    const std::optional<UploadUrl> target = parseUploadUrl(url);
    if (!target) {
        failure =
            UploadFailure{FailureReason::InvalidUrl, 0, "the URL is not an http or https URL"};
        return false;
    }
    start.target = *target;
    start.userAgent = u"VistrelCrashReporter/1.0 (" + WideString(platformName()) + u")";
    if (options.timeout && *options.timeout != 0) {
        start.settings.sendStallMilliseconds = *options.timeout;
        start.settings.receiveStallMilliseconds = *options.timeout;
    }
    start.settings.progress = options.progress;
    return true;
}

UploadResult postForm(HttpTransport &transport, const WideString &url,
                      const ParameterMap &parameters, const WideString &filePath,
                      const WideString &filePartName, const UploadOptions &options)
{
    UploadResult result;
    FormUploadStart start;
    if (!startFormUpload(url, parameters, options, start, result.failure))
        return result;

    // A boundary that turns up in the file's bytes is found only while they are sent: that
    // request is abandoned, and the next goes out under a boundary that the file does not hold.
    int draws = 0;
    for (bool scanFile = false;; scanFile = true) {
        WideString boundary;
        std::optional<FormBodySource> body;
        if (!prepareBody(body, parameters, filePath, filePartName, scanFile, draws, boundary,
                         result.failure))
            return result;
        const HttpRequest request{
            start.target, start.userAgent, {contentTypeHeaderLine(boundary)}, &*body};
        HttpResult answer = transport.send(request, start.settings);
        if (answer.failure.reason != FailureReason::None && body->boundaryFound())
            continue;
        result.status = answer.status;
        result.failure = std::move(answer.failure);
        if (result.succeeded())
            result.responseText = fromUtf8(answer.body);
        return result;
    }
}
