#pragma once

#include "httptransport.h"
#include "widestring.h"

#include <memory>

// Where and through what the dialog sends its report: the upload URL, the checkpoint file that
// counts the day's successful reports, the transport that moves the bytes, and whether the body
// goes gzip-coded. The dialog is given one; the build's settings make the default.
struct ReportDestination {
    WideString url;
    WideString checkpointPath;
    // Used by one upload at a time, on its sending thread.
    std::shared_ptr<HttpTransport> transport;
    // The dump compressed from when the dialog shows it, and the body sent with
    // Content-Encoding: gzip; otherwise the form as is.
    bool compressed = false;
};

// The upload URL of the build's settings (scheme, host, then path and query), the checkpoint
// file "checkpoint" in the process's current directory, the platform's transport, and the
// coding that REPORT_UPLOAD_ENCODING names.
ReportDestination defaultReportDestination();
