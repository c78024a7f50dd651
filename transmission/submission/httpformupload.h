#pragma once

#include "expected.h"
#include "failurereason.h"
#include "httptransport.h"
#include "uploadprogress.h"
#include "uploadurl.h"
#include "widestring.h"

#include <cstdint>
#include <utility>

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

class FormBodyFactory;

// POSTs the form that bodies opens, the file streamed from disk or its part compressed
// beforehand as it is sent. A body that stops because the file's bytes hold its boundary is
// abandoned, and the form goes out again under the next boundary that bodies opens. A success is
// status 200 with the whole response body. Why not, before anything is sent, for a field name or
// a URL that cannot be sent, or a body that cannot be opened.
UploadResult postFormBody(HttpTransport &transport, const WideString &url, FormBodyFactory &bodies,
                          const ExchangeSettings &settings = {});

// POSTs parameters and one file as multipart/form-data through transport, as it is (postFormBody
// with bodies that hold the file as it is).
UploadResult postForm(HttpTransport &transport, const WideString &url,
                      const ParameterMap &parameters, const WideString &filePath,
                      const WideString &filePartName, const ExchangeSettings &settings = {});
