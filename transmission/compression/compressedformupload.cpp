/*
 * Sends a report form whose file part was compressed beforehand, and falls back to the plain
 * postForm when that cannot serve. The fallback is taken before anything is sent if the dump is
 * marked as-is or belongs to another path, and after sending if the server answers 415. Other
 * failures while preparing the upload are returned without a fallback.
 */
#include "compressedformupload.h"

#include "formrequest.h"
#include "gzipformbodysource.h"
#include "reportpreparation.h"
#include "textconversion.h"

namespace
{

constexpr std::int32_t unsupportedMediaType = 415;

} // namespace

UploadResult postCompressedForm(HttpTransport &transport, const WideString &url,
                                const ParameterMap &parameters,
                                const std::shared_ptr<const CompressedDump> &dump,
                                const WideString &boundary, const WideString &filePath,
                                const WideString &filePartName, const UploadOptions &options,
                                const std::function<void()> &sendingAsIs)
{
    // The callback runs before postForm, so the caller hears of the switch before the plain upload
    // begins. It may be empty.
    const auto asIs = [&] {
        if (sendingAsIs)
            sendingAsIs();
        return postForm(transport, url, parameters, filePath, filePartName, options);
    };
    // A dump made of another file says nothing about this one.
    if (dump->asIs || dump->path != filePath)
        return asIs();
    const Expected<FormUploadStart> start = startFormUpload(url, parameters, options);
    if (!start)
        return UploadResult::failed(start.failure());

    // Declared ahead of the request, which only points to it, so it lasts through the send.
    GzipFormBodySource body;
    // The boundary returned may differ from the one passed in, so the Content-Type line must be
    // built from this result.
    const Expected<WideString> used =
        ReportPreparation::openBody(dump, parameters, filePartName, boundary, body);
    if (!used)
        return UploadResult::failed(used.failure());
    const HttpRequest request{start->target,
                              start->userAgent,
                              {contentTypeHeaderLine(*used), u"Content-Encoding: gzip"},
                              &body};
    // A 415 leads to the plain upload, whose result is final; a 500, say, is returned as it came.
    HttpResult answer = transport.send(request, start->settings);
    // The server takes no coded bodies: the same report as is, once.
    if (answer.status == unsupportedMediaType)
        return asIs();
    return UploadResult::of(std::move(answer));
}

FormPoster compressedFormPoster(std::shared_ptr<const CompressedDump> dump, WideString boundary,
                                std::function<void()> sendingAsIs)
{
    // The poster shares ownership of the dump, so it stays alive as long as the poster does, and
    // calling it moves nothing out of the captures.
    return [dump = std::move(dump), boundary = std::move(boundary),
            sendingAsIs = std::move(sendingAsIs)](
               HttpTransport &transport, const WideString &url, const ParameterMap &parameters,
               const WideString &filePath, const WideString &filePartName,
               const UploadOptions &options) {
        return postCompressedForm(transport, url, parameters, dump, boundary, filePath,
                                  filePartName, options, sendingAsIs);
    };
}
