#include "reportsubmitter.h"

#include "fileaccess.h"
#include "httpformupload.h"

#include <cstring>
#include <limits>
#include <utility>

ReportSubmitter::ReportSubmitter(const WideString &checkpointPath, HttpTransport &transport,
                                 UtcDateSource clock, std::int32_t dailyLimit)
    : checkpointPath(checkpointPath), dailyLimit(dailyLimit), countedDate(-1), countedReports(0),
      transport(transport), clock(std::move(clock))
{
    if (checkpointPath.empty())
        return;
    // Binary mode on every platform, so that the file has the same bytes everywhere; the
    // reader accepts both line ends.
    const FileHandle file = openFile(checkpointPath, "rb");
    if (file)
        loadCheckpoint(file.get());
}

void ReportSubmitter::loadCheckpoint(std::FILE *file)
{
    char line[128];
    if (!std::fgets(line, sizeof line, file))
        return;
    if (std::strcmp(line, "GBP1\n") != 0 && std::strcmp(line, "GBP1\r\n") != 0)
        return;
    // "%d" skips leading white space, carriage returns included. What does not scan keeps the
    // constructor's value: no known day, no reports.
    int value = 0;
    if (std::fscanf(file, "%d", &value) != 1)
        return;
    countedDate = value;
    if (std::fscanf(file, "%d", &value) == 1)
        countedReports = value;
}

SubmitOutcome ReportSubmitter::submit(const WideString &url, const ParameterMap &parameters,
                                      const WideString &reportFilePath,
                                      const UploadProgress &progress)
{
    SubmitOutcome outcome;
    // Taken once: an upload that runs across midnight counts for the day it started on.
    const UtcDate date = clock();
    const std::int32_t today = date.year * 10000 + date.month * 100 + date.day;
    if (today == countedDate && dailyLimit != -1 && countedReports >= dailyLimit) {
        outcome.result = SubmitThrottled;
        outcome.failure = UploadFailure{FailureReason::DailyLimitReached, 0, {}};
        return outcome;
    }

    UploadResult upload = postForm(transport, url, parameters, reportFilePath,
                                   u"upload_file_minidump", UploadOptions{std::nullopt, progress});
    outcome.failure = std::move(upload.failure);
    if (outcome.failure.reason == FailureReason::None) {
        recordSuccessfulReport(today);
        outcome.result = SubmitSucceeded;
        outcome.responseText = std::move(upload.responseText);
    } else {
        outcome.result =
            upload.status >= 400 && upload.status <= 499 ? SubmitRejected : SubmitFailed;
    }
    return outcome;
}

void ReportSubmitter::recordSuccessfulReport(std::int32_t dateKey)
{
    if (dateKey != countedDate) {
        countedDate = dateKey;
        countedReports = 0;
    }
    // A file may claim any count; it must not wrap around.
    if (countedReports < std::numeric_limits<std::int32_t>::max())
        ++countedReports;
    if (checkpointPath.empty())
        return;
    const FileHandle file = openFile(checkpointPath, "wb");
    if (!file)
        return;
    std::fputs("GBP1\r\n", file.get());
    std::fprintf(file.get(), "%d\r\n", countedDate);
    std::fprintf(file.get(), "%d\r\n", countedReports);
}
