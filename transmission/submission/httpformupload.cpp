/*
 * Sends a form as a POST and turns the transport's answer into an UploadResult. postForm wraps its
 * arguments in a factory for the plain body and hands over to postFormBody, which checks the field
 * names and the URL before it opens a body. Each pass of its loop then opens a body, sends it and
 * either returns the result or starts again with a new body.
 */
#include "httpformupload.h"

#include "formbodyfactory.h"
#include "formrequest.h"
#include "platformname.h"
#include "textconversion.h"
#include "uploadurl.h"

#include <optional>

UploadResult UploadResult::of(HttpResult answer)
{
    UploadResult result;
    result.status = answer.status;
    result.failure = std::move(answer.failure);
    // Tests the failure moved in just above, so that the text of an unsuccessful answer is
    // dropped.
    if (result.succeeded())
        result.responseText = fromUtf8(answer.body);
    return result;
}

UploadResult postFormBody(HttpTransport &transport, const WideString &url, FormBodyFactory &bodies,
                          const ExchangeSettings &settings)
{
    if (!fieldNamesValid(bodies.parameters()))
        return UploadResult::failed(
            UploadFailure{FailureReason::InvalidField, 0, "a field name cannot be sent"});
    const std::optional<UploadUrl> target = parseUploadUrl(url);
    if (!target)
        return UploadResult::failed(
            UploadFailure{FailureReason::InvalidUrl, 0, "the URL is not an http or https URL"});
    const WideString userAgent = u"VistrelCrashReporter/1.0 (" + WideString(platformName()) + u")";

    // A boundary that turns up in the file's bytes is found only while they are sent: that
    // request is abandoned, and the next goes out under a boundary that the file does not hold.
    for (;;) {
        Expected<FormBody> body = bodies.open();
        if (!body)
            return UploadResult::failed(body.failure());
        // The request only points at the body's source, so body must stay alive until send
        // returns.
        const HttpRequest request{*target, userAgent, body->headerLines(), &body->source()};
        HttpResult answer = transport.send(request, settings);
        // Both conditions are needed: an exchange that succeeded is never repeated, and other
        // failures go to the caller. The repeats end at the latest when open() reports NoBoundary.
        if (answer.failure.reason != FailureReason::None && body->boundaryFoundInFile())
            continue;
        return UploadResult::of(std::move(answer));
    }
}

UploadResult postForm(HttpTransport &transport, const WideString &url,
                      const ParameterMap &parameters, const WideString &filePath,
                      const WideString &filePartName, const ExchangeSettings &settings)
{
    FormBodyFactory bodies(parameters, filePath, filePartName);
    return postFormBody(transport, url, bodies, settings);
}
