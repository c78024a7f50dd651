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

UploadResult postForm(HttpTransport &transport, const WideString &url,
                      const ParameterMap &parameters, const WideString &filePath,
                      const WideString &filePartName, const UploadOptions &options)
{
    UploadResult result;
    if (!fieldNamesValid(parameters)) {
        result.failure =
            UploadFailure{FailureReason::InvalidField, 0, "a field name cannot be sent"};
        return result;
    }
    const std::optional<UploadUrl> target = parseUploadUrl(url);
    if (!target) {
        result.failure =
            UploadFailure{FailureReason::InvalidUrl, 0, "the URL is not an http or https URL"};
        return result;
    }

    ExchangeSettings settings;
    if (options.timeout && *options.timeout != 0) {
        settings.sendStallMilliseconds = *options.timeout;
        settings.receiveStallMilliseconds = *options.timeout;
    }
    settings.progress = options.progress;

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
            *target,
            u"VistrelCrashReporter/1.0 (" + WideString(platformName()) + u")",
            {contentTypeHeaderLine(boundary)},
            &*body,
        };
        HttpResult answer = transport.send(request, settings);
        if (answer.failure.reason != FailureReason::None && body->boundaryFound())
            continue;
        result.status = answer.status;
        result.failure = std::move(answer.failure);
        if (result.succeeded())
            result.responseText = fromUtf8(answer.body);
        return result;
    }
}
