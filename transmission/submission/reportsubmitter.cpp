#include "reportsubmitter.h"

#include "fileaccess.h"
#include "httpformupload.h"
#include "replacefile.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

SubmitResult submitResultOf(const UploadFailure &failure)
{
    switch (failure.reason) {
    case FailureReason::None:
        return SubmitResult::Succeeded;
    case FailureReason::DailyLimitReached:
        return SubmitResult::Throttled;
    default:
        return failure.status >= 400 && failure.status <= 499 ? SubmitResult::Rejected
                                                              : SubmitResult::Failed;
    }
}

ReportSubmitter::ReportSubmitter(const WideString &checkpointPath, HttpTransport &transport,
                                 UtcDateSource clock, std::int32_t dailyLimit)
    : checkpointPath(checkpointPath), dailyLimit(dailyLimit), countedDate(-1), countedReports(0),
      transport(transport), clock(std::move(clock))
{
    if (checkpointPath.empty())
        return;
    // Binary mode on every platform, so that the file has the same bytes everywhere; the
    // reader accepts both line ends. A link at the name is not followed: it counts as no history.
    const FileHandle file = openFileNotFollowingLinks(checkpointPath);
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
                                      const UploadProgress &progress, const FormPoster &poster)
{
    SubmitOutcome outcome;
    // Taken once: an upload that runs across midnight counts for the day it started on.
    const UtcDate date = clock();
    const std::int32_t today = date.year * 10000 + date.month * 100 + date.day;
    if (today == countedDate && dailyLimit != -1 && countedReports >= dailyLimit) {
        outcome.failure = UploadFailure{FailureReason::DailyLimitReached, 0, {}};
        outcome.result = submitResultOf(outcome.failure);
        return outcome;
    }

    const ExchangeSettings settings = ExchangeSettings::withProgress(progress);
    UploadResult upload = poster ? poster(transport, url, parameters, reportFilePath,
                                          u"upload_file_minidump", settings)
                                 : postForm(transport, url, parameters, reportFilePath,
                                            u"upload_file_minidump", settings);
    outcome.failure = std::move(upload.failure);
    outcome.result = submitResultOf(outcome.failure);
    if (outcome.result == SubmitResult::Succeeded) {
        recordSuccessfulReport(today);
        outcome.responseText = std::move(upload.responseText);
    }
    return outcome;
}

void ReportSubmitter::recordSuccessfulReport(std::int32_t dateKey)
{
    // Another program may have counted successes since this one read the file: under the lock the
    // count goes on from what the file holds now, so that two successes at once both count. A
    // link, a FIFO or anything else but a regular file at the name is left alone, and so is the
    // file when the lock cannot be had; the success then counts in memory only.
    FileLock lock;
    bool rewrite = false;
    if (!checkpointPath.empty() && (lock = waitForFileLock(checkpointPath + u".lock"))) {
        bool absent = false;
        if (const FileHandle file = openFileNotFollowingLinks(checkpointPath, &absent)) {
            countedDate = -1;
            countedReports = 0;
            loadCheckpoint(file.get());
            rewrite = true;
        } else {
            rewrite = absent;
        }
    }
    if (dateKey != countedDate) {
        countedDate = dateKey;
        countedReports = 0;
    }
    // A file may claim any count; it must not wrap around.
    if (countedReports < std::numeric_limits<std::int32_t>::max())
        ++countedReports;
    if (!rewrite)
        return;
    char text[64];
    std::snprintf(text, sizeof text, "GBP1\r\n%d\r\n%d\r\n", countedDate, countedReports);
    replaceFile(checkpointPath, text);
}
