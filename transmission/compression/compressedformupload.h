#pragma once

#include "compresseddump.h"
#include "httpformupload.h"
#include "httptransport.h"
#include "reportsubmitter.h"
#include "widestring.h"

#include <memory>

// POSTs parameters and the dump compressed beforehand as one gzip-coded multipart/form-data body
// (Content-Encoding: gzip, an exact Content-Length), under boundary when neither the fields nor
// the dump hold it, otherwise under a fresh one. A server that answers 415 (Unsupported Media
// Type) gets the same report once more as is, through postForm, within this call. A success is
// status 200 with the whole response body. Progress counts the compressed bytes of the body
// that is being sent.
UploadResult postCompressedForm(HttpTransport &transport, const WideString &url,
                                const ParameterMap &parameters,
                                const std::shared_ptr<const CompressedDump> &dump,
                                const WideString &boundary, const WideString &filePartName,
                                const UploadOptions &options = {});

// The compressed upload as a submission's way of sending (ReportSubmitter::submit's poster): the
// report it is handed is the one that dump was made of.
FormPoster compressedFormPoster(std::shared_ptr<const CompressedDump> dump, WideString boundary);
