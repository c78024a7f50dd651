#pragma once

#include "failurereason.h"
#include "httpformupload.h"
#include "httptransport.h"
#include "uploadprogress.h"
#include "utcdate.h"
#include "widestring.h"

#include <cstdint>
#include <cstdio>
#include <functional>

enum class SubmitResult {
    Failed = 0,
    Rejected = 1, // the server answered with a 4xx status
    Succeeded = 2,
    Throttled = 3, // the day's limit was reached; nothing was sent
};

// What a submission that ended in failure (reason None: a success) comes to.
SubmitResult submitResultOf(const UploadFailure &failure);

struct SubmitOutcome {
    SubmitResult result = SubmitResult::Failed;
    WideString responseText; // the server's answer after a success; empty otherwise
    UploadFailure failure;   // why it was no success; reason None after one
};

// How the form goes out: postForm's arguments, and its result. A submission uses postForm unless
// it is given another, such as the compressed upload.
using FormPoster = std::function<UploadResult(
    HttpTransport &transport, const WideString &url, const ParameterMap &parameters,
    const WideString &filePath, const WideString &filePartName, const ExchangeSettings &settings)>;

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
                         const WideString &reportFilePath, const UploadProgress &progress = {},
                         const FormPoster &poster = {});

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
