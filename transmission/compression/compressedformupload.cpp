#include "compressedformupload.h"

#include "formrequest.h"
#include "gzipformbodysource.h"
#include "platformname.h"
#include "reportpreparation.h"
#include "textconversion.h"
#include "uploadurl.h"

namespace
{

constexpr std::int32_t unsupportedMediaType = 415;

} // namespace

UploadResult postCompressedForm(HttpTransport &transport, const WideString &url,
                                const ParameterMap &parameters,
                                const std::shared_ptr<const CompressedDump> &dump,
                                const WideString &boundary, const WideString &filePartName,
                                const UploadOptions &options)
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

    WideString used = boundary;
    GzipFormBodySource body;
    if (!ReportPreparation::openBody(dump, parameters, filePartName, used, body, result.failure))
        return result;
    const HttpRequest request{
        *target,
        u"VistrelCrashReporter/1.0 (" + WideString(platformName()) + u")",
        {contentTypeHeaderLine(used), u"Content-Encoding: gzip"},
        &body,
    };
    HttpResult answer = transport.send(request, settings);
    // The server takes no coded bodies: the same report as is, once.
    if (answer.status == unsupportedMediaType)
        return postForm(transport, url, parameters, dump->path, filePartName, options);
    result.status = answer.status;
    result.failure = std::move(answer.failure);
    if (result.succeeded())
        result.responseText = fromUtf8(answer.body);
    return result;
}

FormPoster compressedFormPoster(std::shared_ptr<const CompressedDump> dump, WideString boundary)
{
    return [dump = std::move(dump), boundary = std::move(boundary)](
               HttpTransport &transport, const WideString &url, const ParameterMap &parameters,
               const WideString &, const WideString &filePartName, const UploadOptions &options) {
        return postCompressedForm(transport, url, parameters, dump, boundary, filePartName,
                                  options);
    };
}
