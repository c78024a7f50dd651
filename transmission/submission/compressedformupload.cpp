/*
 * Sends a report in compressed form and falls back to the plain form where that cannot serve.
 * postCompressedForm tries the bodies of a FormBodyFactory first, while compressedFormPoster binds
 * a dump and a notification to it as a callable. The dump pointer is dereferenced at once, so it
 * must not be null.
 */
#include "compressedformupload.h"

#include "formbodyfactory.h"

namespace
{

constexpr std::int32_t unsupportedMediaType = 415;

} // namespace

UploadResult postCompressedForm(HttpTransport &transport, const WideString &url,
                                const ParameterMap &parameters,
                                const std::shared_ptr<const CompressedDump> &dump,
                                const WideString &filePath, const WideString &filePartName,
                                const ExchangeSettings &settings,
                                const std::function<void()> &sendingAsIs)
{
    const auto asIs = [&] {
        if (sendingAsIs)
            sendingAsIs();
        return postForm(transport, url, parameters, filePath, filePartName, settings);
    };
    // A dump made of another file says nothing about this one.
    if (dump->asIs || dump->path != filePath)
        return asIs();
    FormBodyFactory compressed(parameters, filePath, filePartName, dump);
    UploadResult result = postFormBody(transport, url, compressed, settings);
    // The server takes no coded bodies: the same report as is, once.
    if (result.status == unsupportedMediaType)
        return asIs();
    return result;
}

FormPoster compressedFormPoster(std::shared_ptr<const CompressedDump> dump,
                                std::function<void()> sendingAsIs)
{
    // The captures are held by value, so the poster shares ownership of the dump and can outlive
    // this call.
    return [dump = std::move(dump), sendingAsIs = std::move(sendingAsIs)](
               HttpTransport &transport, const WideString &url, const ParameterMap &parameters,
               const WideString &filePath, const WideString &filePartName,
               const ExchangeSettings &settings) {
        return postCompressedForm(transport, url, parameters, dump, filePath, filePartName,
                                  settings, sendingAsIs);
    };
}
