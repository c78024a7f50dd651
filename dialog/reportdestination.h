#pragma once

#include "widestring.h"

// Where the dialog sends its report: the upload URL and the checkpoint file that counts the
// day's successful reports. The dialog is given one; the build's settings make the default.
struct ReportDestination {
    WideString url;
    WideString checkpointPath;
};

// The upload URL of the build's settings (scheme, host, then path and query), and the checkpoint
// file "checkpoint" in the process's current directory.
ReportDestination defaultReportDestination();
