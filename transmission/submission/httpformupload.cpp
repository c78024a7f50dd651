#include "httpformupload.h"

#include "formbodysource.h"
#include "formrequest.h"
#include "platformname.h"
#include "textconversion.h"
#include "uploadurl.h"

namespace
{

// A boundary that no name, value, path or part name holds, and, after a boundary turned up in the
// file while it was sent, one that the file does not hold either; body is then open under it.
Expected<WideString> prepareBody(std::optional<FormBodySource> &body,
                                 const ParameterMap &parameters, const WideString &filePath,
                                 const WideString &filePartName, bool scanFile,
                                 BoundaryDraws &draws)
{
    return firstFreeBoundary([&] { return draws.next(); },
                             [&](const WideString &boundary) -> Expected<bool> {
                                 body.emplace();
                                 if (!body->open(parameters, filePath, filePartName, boundary))
                                     return body->failure();
                                 return body->partsHoldBoundary() ||
                                        (scanFile && body->fileHoldsBoundary());
                             });
}

} // namespace

UploadResult UploadResult::of(HttpResult answer)
{
    UploadResult result;
    result.status = answer.status;
    result.failure = std::move(answer.failure);
    if (result.succeeded())
        result.responseText = fromUtf8(answer.body);
    return result;
}

Expected<FormUploadStart> startFormUpload(const WideString &url, const ParameterMap &parameters,
                                          const UploadOptions &options)
{
    if (!fieldNamesValid(parameters))
        return UploadFailure{FailureReason::InvalidField, 0, "a field name cannot be sent"};
    const std::optional<UploadUrl> target = parseUploadUrl(url);
    if (!target)
        return UploadFailure{FailureReason::InvalidUrl, 0, "the URL is not an http or https URL"};
    FormUploadStart start;
    start.target = *target;
    start.userAgent = u"VistrelCrashReporter/1.0 (" + WideString(platformName()) + u")";
    if (options.timeout && *options.timeout != 0) {
        start.settings.sendStallMilliseconds = *options.timeout;
        start.settings.receiveStallMilliseconds = *options.timeout;
    }
    start.settings.progress = options.progress;
    return start;
}

UploadResult postForm(HttpTransport &transport, const WideString &url,
                      const ParameterMap &parameters, const WideString &filePath,
                      const WideString &filePartName, const UploadOptions &options)
{
    const Expected<FormUploadStart> start = startFormUpload(url, parameters, options);
    if (!start)
        return UploadResult::failed(start.failure());

    // A boundary that turns up in the file's bytes is found only while they are sent: that
    // request is abandoned, and the next goes out under a boundary that the file does not hold.
    BoundaryDraws draws;
    for (bool scanFile = false;; scanFile = true) {
        std::optional<FormBodySource> body;
        const Expected<WideString> boundary =
            prepareBody(body, parameters, filePath, filePartName, scanFile, draws);
        if (!boundary)
            return UploadResult::failed(boundary.failure());
        const HttpRequest request{
            start->target, start->userAgent, {contentTypeHeaderLine(*boundary)}, &*body};
        HttpResult answer = transport.send(request, start->settings);
        if (answer.failure.reason != FailureReason::None && body->boundaryFound())
            continue;
        return UploadResult::of(std::move(answer));
    }
}
