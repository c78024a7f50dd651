#pragma once

#include "dumpcompressor.h"
#include "httptransport.h"
#include "reportsubmitter.h"
#include "widestring.h"

#include <memory>

// Where and through what the dialog sends its report: the upload URL, the checkpoint file that
// counts the day's successful reports, the transport that moves the bytes, whether and how the
// body goes gzip-coded, and the clock that says which day a report counts for. The dialog is
// given one; the build's settings make the default.
struct ReportDestination {
    WideString url;
    WideString checkpointPath;
    // Used by one upload at a time, on its sending thread.
    std::shared_ptr<HttpTransport> transport;
    // The dump compressed from when the dialog shows it, and the body sent with
    // Content-Encoding: gzip; otherwise the form as is.
    bool compressed = false;
    // How the dump is compressed when it is.
    CompressionOptions compression = {};
    // Today's date in UTC, read on the sending thread.
    UtcDateSource clock = currentUtcDate;
};

// The upload URL of the build's settings (scheme, host, then path and query), the checkpoint
// file "checkpoint" in the process's current directory, the platform's transport, and the
// coding that REPORT_UPLOAD_ENCODING names.
ReportDestination defaultReportDestination();
