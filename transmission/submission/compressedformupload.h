#pragma once

#include "compresseddump.h"
#include "httpformupload.h"
#include "httptransport.h"
#include "reportsubmitter.h"
#include "widestring.h"

#include <functional>
#include <memory>

// POSTs parameters and the report at filePath, compressed beforehand as dump, as one gzip-coded
// multipart/form-data body (Content-Encoding: gzip, an exact Content-Length), under the first of
// the boundaries drawn before the compression that neither the fields nor the dump hold (the
// bodies of a FormBodyFactory given the dump). A server that answers 415 (Unsupported Media Type)
// gets the same report once more as is, through postForm, within this call; so does every server
// when the dump is asIs or was made of another file than filePath. A success is status 200 with
// the whole response body. Progress counts the bytes of the body that is being sent: compressed
// ones, then those of the form as is. sendingAsIs, when given, is called before the form goes
// out as is.
UploadResult postCompressedForm(HttpTransport &transport, const WideString &url,
                                const ParameterMap &parameters,
                                const std::shared_ptr<const CompressedDump> &dump,
                                const WideString &filePath, const WideString &filePartName,
                                const ExchangeSettings &settings = {},
                                const std::function<void()> &sendingAsIs = {});

// The compressed upload as a submission's way of sending (ReportSubmitter::submit's poster), for
// the report it is handed.
FormPoster compressedFormPoster(std::shared_ptr<const CompressedDump> dump,
                                std::function<void()> sendingAsIs = {});
