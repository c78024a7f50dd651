#pragma once

#include "compresseddump.h"
#include "dumpcompressor.h"
#include "gzipformbodysource.h"
#include "uploadprogress.h"
#include "widestring.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

// Compresses a dump in the background from when the dialog shows it, so that at the click only
// what the user typed is left to compress. The boundary is drawn before the compression starts;
// the dump's bytes are checked for it (and for every other boundary-shaped text) on the way.
// Any thread may call it; waitUntilReady and openBody belong on the thread that sends.
class ReportPreparation
{
public:
    explicit ReportPreparation(WideString dumpPath, CompressionOptions options = {});
    // Cancels the compression and waits for its threads.
    ~ReportPreparation();
    ReportPreparation(const ReportPreparation &) = delete;
    ReportPreparation &operator=(const ReportPreparation &) = delete;

    // Starts compressing, unless a compression is running or has finished.
    void start();
    // Stops the compression; a later start or waitUntilReady begins again.
    void cancel();

    // Blocks until the dump, as it is on disk now, is compressed: a dump whose size or time of
    // writing changed since it was compressed is compressed again. progress is called on this
    // thread at least every 100 ms with the dump's bytes compressed and their total; when it
    // returns false the compression is cancelled and the result is Cancelled. Null on failure,
    // with why saying why.
    std::shared_ptr<const CompressedDump> waitUntilReady(const UploadProgress &progress,
                                                         UploadFailure &why);

    // Opens body for the fields and the compressed dump under the boundary drawn before the
    // compression, or under a new one while the one tried is held by the fields or the dump.
    // boundary receives the one used (for the Content-Type line).
    static bool openBody(const std::shared_ptr<const CompressedDump> &dump,
                         const ParameterMap &parameters, const WideString &filePartName,
                         WideString &boundary, GzipFormBodySource &body, UploadFailure &why);

    // True once a compression has finished well; the dump may have changed since (waitUntilReady
    // finds out). A click before that shows the preparation's progress.
    bool ready();

    // The boundary drawn before the compression began.
    WideString boundary() const { return firstBoundary; }
    std::uint64_t bytesDone() const { return control.bytesDone.load(); }
    std::uint64_t bytesTotal() const { return control.bytesTotal.load(); }

private:
    // Under the lock: a compression begins on a new thread.
    void launch(std::unique_lock<std::mutex> &guard);
    void join(std::unique_lock<std::mutex> &guard);

    const WideString path;
    const CompressionOptions options;
    const WideString firstBoundary;
    CompressionControl control;

    std::mutex lock;
    std::condition_variable finished;
    std::thread worker;
    bool running = false;
    std::shared_ptr<const CompressedDump> result;
    UploadFailure failure;
};
