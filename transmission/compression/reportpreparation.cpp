#include "reportpreparation.h"

#include "formrequest.h"

#include <chrono>

namespace
{

// Draws of a boundary before the upload gives up on fields and a dump that hold every one.
constexpr int maximumBoundaryDraws = 64;
// Compressions of a dump that keeps changing before the upload gives up on it.
constexpr int maximumCompressions = 3;
constexpr std::chrono::milliseconds progressInterval(100);

} // namespace

ReportPreparation::ReportPreparation(WideString dumpPath, CompressionOptions options)
    : path(std::move(dumpPath)), options(options), firstBoundary(makeBoundary())
{
}

ReportPreparation::~ReportPreparation()
{
    std::unique_lock<std::mutex> guard(lock);
    control.cancelled = true;
    join(guard);
}

void ReportPreparation::join(std::unique_lock<std::mutex> &guard)
{
    if (!worker.joinable())
        return;
    std::thread ending = std::move(worker);
    guard.unlock();
    ending.join();
    guard.lock();
}

void ReportPreparation::launch(std::unique_lock<std::mutex> &guard)
{
    join(guard);
    control.cancelled = false;
    result.reset();
    failure = UploadFailure{};
    running = true;
    worker = std::thread([this] {
        UploadFailure why;
        std::shared_ptr<const CompressedDump> made = compressDump(path, options, control, why);
        std::lock_guard<std::mutex> guard(lock);
        result = std::move(made);
        failure = why;
        running = false;
        finished.notify_all();
    });
}

void ReportPreparation::start()
{
    std::unique_lock<std::mutex> guard(lock);
    if (!running && !result)
        launch(guard);
}

bool ReportPreparation::ready()
{
    std::lock_guard<std::mutex> guard(lock);
    return !running && result;
}

void ReportPreparation::cancel()
{
    std::unique_lock<std::mutex> guard(lock);
    control.cancelled = true;
    join(guard);
    result.reset();
}

std::shared_ptr<const CompressedDump>
ReportPreparation::waitUntilReady(const UploadProgress &progress, UploadFailure &why)
{
    std::unique_lock<std::mutex> guard(lock);
    for (int compressions = 0;;) {
        if (!running && (!result || !result->current())) {
            // Not begun, cancelled, failed, or the dump changed since: compressed (again).
            if (compressions++ == maximumCompressions) {
                why = UploadFailure{FailureReason::ReportChanged, 0,
                                    "the report file kept changing while it was compressed"};
                return nullptr;
            }
            if (!result && failure.reason != FailureReason::None &&
                failure.reason != FailureReason::ReportChanged &&
                failure.reason != FailureReason::Cancelled) {
                why = failure;
                return nullptr;
            }
            launch(guard);
        }
        while (running) {
            finished.wait_for(guard, progressInterval);
            const std::uint64_t done = control.bytesDone, total = control.bytesTotal;
            guard.unlock();
            const bool goOn = !progress || progress(done, total);
            guard.lock();
            if (!goOn) {
                control.cancelled = true;
                join(guard);
                result.reset();
                why = UploadFailure{FailureReason::Cancelled, 0, "the preparation was cancelled"};
                return nullptr;
            }
        }
        if (result && result->current()) {
            why = UploadFailure{};
            return result;
        }
        if (!result && failure.reason != FailureReason::ReportChanged) {
            why = failure;
            return nullptr;
        }
    }
}

bool ReportPreparation::openBody(const std::shared_ptr<const CompressedDump> &dump,
                                 const ParameterMap &parameters, const WideString &filePartName,
                                 WideString &boundary, GzipFormBodySource &body, UploadFailure &why)
{
    for (int draws = 0; draws < maximumBoundaryDraws; ++draws) {
        if (draws > 0)
            boundary = makeBoundary();
        if (!body.open(dump, parameters, filePartName, boundary)) {
            why = body.failure();
            return false;
        }
        if (!body.holdsBoundary())
            return true;
    }
    why = UploadFailure{FailureReason::NoBoundary, 0,
                        "the report holds every boundary that was drawn"};
    return false;
}
