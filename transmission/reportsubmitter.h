#pragma once

#include "uploadprogress.h"
#include "widestring.h"

#include <cstdint>
#include <cstdio>

enum SubmitResult {
    SubmitFailed = 0,
    SubmitRejected = 1,
    SubmitSucceeded = 2,
    SubmitThrottled = 3,
};

// One submission of a report, with a count of successes per UTC day kept in a checkpoint file.
class ReportSubmitter
{
public:
    explicit ReportSubmitter(const WideString &checkpointPath);

    SubmitResult submit(const WideString &url, const ParameterMap &parameters,
                        const WideString &reportFilePath, WideString &responseText,
                        const UploadProgress &progress = {}, UploadFailure *failure = nullptr);

private:
    // Tests set dailyLimit, which no operation of the product changes.
    friend class ReportSubmitterTest;

    void loadCheckpoint(std::FILE *file);
    void recordSuccessfulReport(std::int32_t dateKey);

    WideString checkpointPath;
    std::int32_t dailyLimit;
    std::int32_t countedDate;
    std::int32_t countedReports;
};
