#include "blockingexchange.h"

#include "transports/writesizing.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace
{

// Pieces of the body read from the source, one buffer reused for all of them; each is handed to
// the platform in writes sized by WriteSizing.
constexpr std::size_t readPiece = 512 * 1024;
// Pieces of the answer's body read at a time, and how much of it the worker may hold before the
// calling thread has taken it.
constexpr std::size_t readChunk = 64 * 1024;
constexpr std::size_t heldLimit = 1024 * 1024;

} // namespace

// What the worker thread and the calling thread share. Both hold it, so that a worker left in a
// blocked call still has it. The worker pulls the body through the rules only while the exchange
// has not been abandoned, under the lock, so that the rules and the body outlive every pull. It
// begins no platform call once the exchange is abandoned either: the platform may give a closed
// request's handle to the next exchange's request, which a late call would write into.
struct BlockingExchange::Shared final : HeadCount {
    enum class Phase { Sending, Waiting, Reading, Finished };

    Shared(std::shared_ptr<BlockingCalls> calls, ExchangeRules &rules)
        : calls(std::move(calls)), rules(&rules), total(rules.bodySize())
    {
    }

    const std::shared_ptr<BlockingCalls> calls;
    ExchangeRules *const rules;
    const std::uint64_t total;

    std::mutex mutex;
    std::condition_variable changed;
    Phase phase = Phase::Sending;
    bool abandoned = false;
    bool inCall = false; // the worker is in one of the platform's calls

    std::uint64_t written = 0;
    std::uint64_t headByteCount = 0; // as the platform tells them, while the head is read
    std::optional<std::chrono::microseconds> headWorkStart; // the worker's time at the head's start
    bool headArrived = false;
    AnswerHead head;
    bool decided = false; // the calling thread has said whether the body is read
    bool bodyWanted = false;
    std::size_t bodyLimit = 0; // the most of it that is read
    ByteString held;           // body bytes the calling thread has not taken yet
    UploadFailure failure;

    template <typename Change> void update(Change change)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            change();
        }
        changed.notify_all();
    }
    bool fail(const UploadFailure &why)
    {
        update([&] { failure = why; });
        return false;
    }

    // Makes one of the platform's calls, unless the exchange has been abandoned: then false.
    template <typename Call> bool platformCall(Call call)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            if (abandoned)
                return false;
            inCall = true;
        }
        call();
        update([&] { inCall = false; });
        return true;
    }

    void headBytes(std::uint64_t bytes) override
    {
        update([&] {
            if (phase == Phase::Waiting)
                headByteCount += bytes;
        });
    }

    void work();
    bool sendBody();
    bool writeAll(WriteSizing &sizing, const char *data, std::size_t size);
    void readAnswer();
    void watch();
};

bool BlockingExchange::Shared::writeAll(WriteSizing &sizing, const char *data, std::size_t size)
{
    while (size > 0) {
        const std::size_t slice = std::min(size, sizing.next());
        const auto start = std::chrono::steady_clock::now();
        BlockingCalls::Moved moved;
        if (!platformCall([&] { moved = calls->write(data, slice); }))
            return false;
        if (moved.failure.reason != FailureReason::None)
            return fail(moved.failure);
        if (moved.bytes == 0 || moved.bytes > slice)
            return fail(
                UploadFailure{FailureReason::ConnectionLost, 0, "the report could not be sent"});
        sizing.taken(moved.bytes, std::chrono::steady_clock::now() - start);
        data += moved.bytes;
        size -= moved.bytes;
        update([&] { written += moved.bytes; });
    }
    return true;
}

bool BlockingExchange::Shared::sendBody()
{
    UploadFailure started;
    if (!platformCall([&] { started = calls->startRequest(total); }))
        return false;
    if (started.reason != FailureReason::None)
        return fail(started);
    std::vector<char> piece(readPiece);
    WriteSizing sizing;
    for (;;) {
        std::size_t count = 0;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            if (abandoned || !rules->readBody(piece.data(), piece.size(), count))
                return false;
        }
        if (count == 0)
            break;
        if (!writeAll(sizing, piece.data(), count))
            return false;
    }
    const std::optional<std::chrono::microseconds> workStart = calls->workerTime();
    update([&] {
        phase = Phase::Waiting;
        headWorkStart = workStart;
    });
    UploadFailure ended;
    if (!platformCall([&] { ended = calls->endRequest(*this); }))
        return false;
    if (ended.reason != FailureReason::None)
        return fail(ended);
    return true;
}

void BlockingExchange::Shared::readAnswer()
{
    AnswerHead arrived;
    if (!platformCall([&] { arrived = calls->head(); }))
        return;
    std::unique_lock<std::mutex> lock(mutex);
    phase = Phase::Reading;
    headArrived = true;
    head = arrived;
    changed.notify_all();
    changed.wait(lock, [&] { return decided || abandoned; });
    if (!bodyWanted)
        return;
    std::vector<char> piece(readChunk);
    std::uint64_t bodyBytes = 0;
    for (;;) {
        changed.wait(lock, [&] { return held.size() < heldLimit || abandoned; });
        if (abandoned || !bodyWanted)
            return;
        // No more than the rules take: of a refusal, only its beginning is read.
        if (bodyBytes >= bodyLimit)
            return;
        const std::size_t wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(readChunk, bodyLimit - bodyBytes));
        inCall = true;
        lock.unlock();
        const BlockingCalls::Moved moved = calls->read(piece.data(), wanted);
        lock.lock();
        inCall = false;
        if (moved.failure.reason != FailureReason::None) {
            failure = moved.failure;
            return;
        }
        const std::size_t count = std::min(moved.bytes, wanted);
        if (count == 0)
            return;
        bodyBytes += count;
        held.append(piece.data(), count);
        changed.notify_all();
    }
}

void BlockingExchange::Shared::work()
{
    calls->workerStarted();
    if (sendBody())
        readAnswer();
    update([&] { phase = Phase::Finished; });
}

// Hands what the worker moved to the rules until the worker has finished or the rules say stop.
void BlockingExchange::Shared::watch()
{
    std::uint64_t seenWritten = 0;
    std::uint64_t seenHeadBytes = 0;
    for (;;) {
        // Woken by every write, so that progress is heard (and a cancel or a change of the report
        // acts) between the writes.
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, rules->nextCheck(), [&] {
            return phase == Phase::Finished || written != seenWritten || !held.empty() ||
                   (headArrived && !decided) || headByteCount != seenHeadBytes;
        });
        seenWritten = written;
        rules->bodySent(seenWritten);
        const std::uint64_t newHeadBytes = headByteCount - seenHeadBytes;
        seenHeadBytes = headByteCount;
        if (newHeadBytes != 0 && !rules->headReceived(static_cast<std::size_t>(newHeadBytes)))
            return;
        if (headArrived && !decided) {
            rules->headEnded(head);
            decided = true;
            bodyWanted = rules->wantsBody();
            bodyLimit = rules->bodyLimit();
        }
        ByteString taken;
        taken.swap(held);
        const bool finished = phase == Phase::Finished;
        const bool waiting = phase == Phase::Waiting;
        const std::optional<std::chrono::microseconds> workStart = headWorkStart;
        lock.unlock();
        changed.notify_all();

        if (!taken.empty() && !rules->bodyReceived(taken.data(), taken.size()))
            return;
        if (finished || !rules->keepGoing())
            return;
        if (waiting && workStart) {
            const std::optional<std::chrono::microseconds> now = calls->workerTime();
            if (now && !rules->headWork(*now - *workStart))
                return;
        }
    }
}

BlockingExchange::BlockingExchange(std::shared_ptr<BlockingCalls> calls,
                                   std::chrono::milliseconds leaveWait)
    : calls(std::move(calls)), leaveWait(leaveWait)
{
}

UploadFailure BlockingExchange::run(ExchangeRules &rules, const std::function<void()> &abandon)
{
    const auto shared = std::make_shared<Shared>(calls, rules);
    std::thread worker([shared] { shared->work(); });
    shared->watch();
    std::unique_lock<std::mutex> lock(shared->mutex);
    if (shared->phase == Shared::Phase::Finished) {
        lock.unlock();
        worker.join();
        return shared->failure;
    }
    shared->abandoned = true;
    const bool inCall = shared->inCall;
    lock.unlock();
    shared->changed.notify_all();
    // A call under way is ended by abandon (where the platform can); between calls the worker
    // stops at its next check, and the request is closed after it.
    if (inCall)
        abandon();
    lock.lock();
    const bool ended = shared->changed.wait_for(
        lock, leaveWait, [&] { return shared->phase == Shared::Phase::Finished; });
    lock.unlock();
    if (ended)
        worker.join();
    else
        worker.detach();
    return UploadFailure{};
}
