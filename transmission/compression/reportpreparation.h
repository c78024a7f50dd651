#pragma once

#include "compresseddump.h"
#include "dumpcompressor.h"
#include "expected.h"
#include "threadjob.h"
#include "uploadprogress.h"
#include "widestring.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// Compresses a dump in the background from when the dialog shows it, so that at the click only
// what the user typed is left to compress. The boundaries the upload may use are drawn before
// the compression starts; the dump's bytes are checked for them (and for every other
// boundary-shaped text) on the way, so that the click reads none of them again. Each compression
// runs as a ThreadJob, and is killed through the compression's own control, which the compressor
// reads; the amounts are the dump's bytes compressed and their total. Any thread may call it;
// waitUntilReady belongs on the thread that sends.
class ReportPreparation
{
public:
    explicit ReportPreparation(WideString dumpPath, CompressionOptions options = {});
    // Kills the compression and waits for its threads.
    ~ReportPreparation();
    ReportPreparation(const ReportPreparation &) = delete;
    ReportPreparation &operator=(const ReportPreparation &) = delete;

    // Starts compressing, unless a compression is running or has finished.
    void start();
    // Stops the compression and waits for it; a later start or waitUntilReady begins again.
    void kill();

    // Blocks until the dump, as it is on disk now, is compressed: a dump that is another file or
    // changed since it was compressed is compressed again, and so is one whose compression
    // failed or could not be kept before this call. progress is called on this thread at least
    // every jobProgressInterval with the dump's bytes compressed and their total; when it returns
    // false the
    // result is Cancelled, and the compression goes on in the background for the next call.
    // Null on failure, with why saying why. A dump asIs: its compressed bytes could not be kept,
    // it goes out as it is.
    std::shared_ptr<const CompressedDump> waitUntilReady(const UploadProgress &progress,
                                                         UploadFailure &why);

    // True once a compression has finished well and its bytes are kept; the dump may have changed
    // since (waitUntilReady finds out). A click before that shows the preparation's progress.
    bool ready();

    // The boundary drawn before the compression began.
    WideString boundary() const { return firstBoundary; }
    std::uint64_t processedAmount() const { return control.bytesDone.load(); }
    std::uint64_t totalAmount() const { return control.bytesTotal.load(); }

private:
    // Under the lock: a compression begins on a new thread.
    void launch(std::unique_lock<std::mutex> &guard);
    // Under the lock, which it lets go meanwhile: kills the compression and waits for it.
    void stop(std::unique_lock<std::mutex> &guard);

    const WideString path;
    const CompressionOptions options;
    // Every boundary the upload may try, in UTF-8, in the order they are tried.
    const std::vector<ByteString> boundaries;
    const WideString firstBoundary;
    CompressionControl control;

    // Guards result and failure, and the starts and stops of job.
    std::mutex lock;
    ThreadJob job;
    std::shared_ptr<const CompressedDump> result;
    UploadFailure failure;
};
