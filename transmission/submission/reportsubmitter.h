#pragma once

#include "failurereason.h"
#include "httptransport.h"
#include "uploadprogress.h"
#include "utcdate.h"
#include "widestring.h"

#include <cstdint>
#include <cstdio>
#include <functional>

enum SubmitResult {
    SubmitFailed = 0,
    SubmitRejected = 1,
    SubmitSucceeded = 2,
    SubmitThrottled = 3,
};

struct SubmitOutcome {
    SubmitResult result = SubmitFailed;
    WideString responseText; // the server's answer after a success; empty otherwise
    UploadFailure failure;   // why it was no success; reason None after one
};

// Today's date in UTC.
using UtcDateSource = std::function<UtcDate()>;

// One submission of a report through a transport, with a count of successes per UTC day kept in
// a checkpoint file.
class ReportSubmitter
{
public:
    // dailyLimit is the largest number of successes allowed per UTC day; -1, the program's value,
    // means no limit.
    ReportSubmitter(const WideString &checkpointPath, HttpTransport &transport,
                    UtcDateSource clock = currentUtcDate, std::int32_t dailyLimit = -1);

    SubmitOutcome submit(const WideString &url, const ParameterMap &parameters,
                         const WideString &reportFilePath, const UploadProgress &progress = {});

private:
    void loadCheckpoint(std::FILE *file);
    void recordSuccessfulReport(std::int32_t dateKey);

    WideString checkpointPath;
    std::int32_t dailyLimit;
    std::int32_t countedDate;
    std::int32_t countedReports;
    HttpTransport &transport;
    UtcDateSource clock;
};
