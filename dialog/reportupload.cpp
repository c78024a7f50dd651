/*
 * Sends one report on the job's thread, in up to two phases. If a preparation was handed over
 * before the start, run() first waits for its compressed dump, then submits the form with it;
 * otherwise it submits straight away. Both phases report through the same amounts, and both end in
 * finish(), which stores the results.
 */
#include "reportupload.h"

#include "compressedformupload.h"
#include "reportpreparation.h"
#include "uploadfailuretext.h"

#include <utility>

ReportUpload::ReportUpload(const ReportDestination &destination, const ParameterMap &parameters,
                           const WideString &reportFilePath, QObject *parent)
    : ReportJob(parent), destination(destination), parameters(parameters),
      reportFilePath(reportFilePath)
{
}

ReportUpload::~ReportUpload()
{
    // Needed here, not in the base: run() uses members that are destroyed before the base
    // destructor begins.
    stop();
}

// Shared with the dialog, so a retry after a failed upload can use the same compression.
void ReportUpload::usePreparation(std::shared_ptr<ReportPreparation> compression)
{
    preparation = std::move(compression);
}

void ReportUpload::finish(SubmitResult result, UploadFailure failure)
{
    outcome = result;
    why = std::move(failure);
    // Tests the member, since the parameter has been moved from.
    if (why.reason != FailureReason::None && why.reason != FailureReason::Cancelled)
        setErrorText(uploadFailureText(why));
}

void ReportUpload::run()
{
    // The checkpoint is read and written here too: no file access on the GUI thread.
    ReportSubmitter submitter(destination.checkpointPath, *destination.transport,
                              destination.clock);
    // Serves both phases; returns false once killed.
    const auto amounts = [this](std::uint64_t processed, std::uint64_t total) {
        setProcessedAmount(processed);
        setTotalAmount(total);
        return !killed();
    };
    // Stays empty without a preparation.
    FormPoster poster;
    if (preparation) {
        preparing = true;
        UploadFailure failure;
        const std::shared_ptr<const CompressedDump> dump =
            preparation->waitUntilReady(amounts, failure);
        // The amounts are the body's from here on.
        setProcessedAmount(0);
        setTotalAmount(0);
        // Cleared after the amounts, so a poll that sees false does not then read the dump's
        // figures as the body's.
        preparing = false;
        // Nothing is submitted then, and the answer stays empty.
        if (!dump)
            return finish(SubmitResult::Failed, std::move(failure));
        // Counted while the body goes out compressed; not once the form goes as it is.
        uncompressed = dump->asIs ? 0 : dump->size();
        poster = compressedFormPoster(dump, [this] { uncompressed = 0; });
    }
    SubmitOutcome submitted =
        submitter.submit(destination.url, parameters, reportFilePath, amounts, poster);
    answer = std::move(submitted.responseText);
    finish(submitted.result, std::move(submitted.failure));
}
