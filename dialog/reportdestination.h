#pragma once

#include "httptransport.h"
#include "widestring.h"

#include <memory>

// Where and through what the dialog sends its report: the upload URL, the checkpoint file that
// counts the day's successful reports, and the transport that moves the bytes. The dialog is given
// one; the build's settings make the default.
struct ReportDestination {
    WideString url;
    WideString checkpointPath;
    // Used by one upload at a time, on its sending thread.
    std::shared_ptr<HttpTransport> transport;
};

// The upload URL of the build's settings (scheme, host, then path and query), the checkpoint
// file "checkpoint" in the process's current directory, and the platform's transport.
ReportDestination defaultReportDestination();
