#pragma once

#include "expected.h"
#include "failurereason.h"
#include "httptransport.h"
#include "uploadprogress.h"
#include "uploadurl.h"
#include "widestring.h"

#include <cstdint>
#include <optional>
#include <utility>

struct UploadOptions {
    // Limit on a stall of the send and of the answer, and on the time the whole answer may take;
    // absent (or 0): the exchange's default limits.
    std::optional<std::uint32_t> timeout;
    // Called on the sending thread while the exchange lasts (see UploadProgress).
    UploadProgress progress;
};

struct UploadResult {
    std::int32_t status = 0; // the server's status once one was read, otherwise 0
    WideString responseText; // the answer of a 200; empty otherwise
    UploadFailure failure;   // reason None only for a 200 whose whole answer was read

    bool succeeded() const { return failure.reason == FailureReason::None; }

    // A failure without an answer of the server's.
    static UploadResult failed(UploadFailure why) { return {0, {}, std::move(why)}; }
    // What the exchange's answer means to a form upload.
    static UploadResult of(HttpResult answer);
};

// What every form upload starts from: the URL taken apart, the user agent, and the exchange's
// settings from the options.
struct FormUploadStart {
    UploadUrl target;
    WideString userAgent;
    ExchangeSettings settings;
};

// Why not, for a field name or a URL that cannot be sent.
Expected<FormUploadStart> startFormUpload(const WideString &url, const ParameterMap &parameters,
                                          const UploadOptions &options);

// POSTs parameters and one file as multipart/form-data through transport, the file streamed from
// disk as it is sent. A success is status 200 with the whole response body.
UploadResult postForm(HttpTransport &transport, const WideString &url,
                      const ParameterMap &parameters, const WideString &filePath,
                      const WideString &filePartName, const UploadOptions &options = {});
