#include "reportpreparation.h"

#include "formrequest.h"
#include "textconversion.h"

namespace
{

// Compressions of a dump that keeps changing before the upload gives up on it.
constexpr int maximumCompressions = 3;

// Every boundary an upload may try, drawn as the upload of the form as is draws them; the
// upload gives up on fields and a dump that hold every one.
std::vector<ByteString> drawBoundaries()
{
    std::vector<ByteString> drawn;
    BoundaryDraws draws;
    while (const std::optional<WideString> boundary = draws.next())
        drawn.push_back(toUtf8(*boundary));
    return drawn;
}

} // namespace

ReportPreparation::ReportPreparation(WideString dumpPath, CompressionOptions options)
    : path(std::move(dumpPath)), options(options), boundaries(drawBoundaries()),
      firstBoundary(fromUtf8(boundaries.front()))
{
}

ReportPreparation::~ReportPreparation()
{
    std::unique_lock<std::mutex> guard(lock);
    stop(guard);
}

void ReportPreparation::stop(std::unique_lock<std::mutex> &guard)
{
    control.cancelled = true;
    // The compression takes the lock to leave its outcome.
    guard.unlock();
    job.stop();
    guard.lock();
}

void ReportPreparation::launch(std::unique_lock<std::mutex> &)
{
    control.cancelled = false;
    result.reset();
    failure = UploadFailure{};
    job.start([this] {
        Expected<std::shared_ptr<const CompressedDump>> made =
            compressDump(path, options, control, boundaries);
        std::lock_guard<std::mutex> guard(lock);
        failure = made.failure();
        result = made ? std::move(*made) : nullptr;
    });
}

void ReportPreparation::start()
{
    std::unique_lock<std::mutex> guard(lock);
    if (!job.running() && !result)
        launch(guard);
}

bool ReportPreparation::ready()
{
    std::lock_guard<std::mutex> guard(lock);
    return !job.running() && result && !result->asIs;
}

void ReportPreparation::kill()
{
    std::unique_lock<std::mutex> guard(lock);
    stop(guard);
    result.reset();
}

std::shared_ptr<const CompressedDump>
ReportPreparation::waitUntilReady(const UploadProgress &progress, UploadFailure &why)
{
    std::unique_lock<std::mutex> guard(lock);
    // Whether the outcome at hand is of a compression this call waited for: one that ended
    // before, in a failure or with its bytes not kept (a file that was not there yet, a full
    // disk), is no answer for the dump as it is now.
    bool waited = false;
    for (int compressions = 0;;) {
        if (!job.running()) {
            if (result && result->current() && (!result->asIs || waited)) {
                why = UploadFailure{};
                return result;
            }
            if (waited && !result && failure.reason != FailureReason::ReportChanged &&
                failure.reason != FailureReason::Cancelled) {
                why = failure;
                return nullptr;
            }
            // Not begun, stopped, failed, not kept, or the dump changed since: compressed (again).
            if (compressions++ == maximumCompressions) {
                why = UploadFailure{FailureReason::ReportChanged, 0,
                                    "the report file kept changing while it was compressed"};
                return nullptr;
            }
            launch(guard);
        }
        while (job.running()) {
            // The compression takes the lock to leave its outcome.
            guard.unlock();
            job.waitFor(jobProgressInterval);
            const bool goOn = !progress || progress(control.bytesDone, control.bytesTotal);
            guard.lock();
            if (!goOn) {
                // Only the wait ends: the compression goes on, at its low priority, so that the
                // next click finds it further on or done.
                why = UploadFailure{FailureReason::Cancelled, 0, "the preparation was cancelled"};
                return nullptr;
            }
        }
        waited = true;
    }
}
