#pragma once

#include "exchangerules.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// Hears of the answer head's bytes as the platform receives them.
class HeadCount
{
public:
    virtual void headBytes(std::uint64_t bytes) = 0;

protected:
    ~HeadCount() = default;
};

// A platform's blocking calls for one exchange. They run on a worker thread, one after another in
// the order given here; only workerTime is also called from the thread that runs the exchange.
// When the exchange is abandoned, a call may still be running after the exchange's caller has
// gone: the calls then touch nothing but themselves. No call begins after that.
class BlockingCalls
{
public:
    struct Moved {
        std::size_t bytes = 0;
        UploadFailure failure; // reason None when the call succeeded
    };

    virtual ~BlockingCalls() = default;

    // First of all, on the worker thread.
    virtual void workerStarted() {}
    // Sends the request's head, announcing a body of total bytes.
    virtual UploadFailure startRequest(std::uint64_t total) = 0;
    // Hands over the beginning of data (size is never 0); how much of it was taken.
    virtual Moved write(const char *data, std::size_t size) = 0;
    // Ends the request and waits until the answer's head is whole; where the platform can, it
    // tells count of the head's bytes meanwhile.
    virtual UploadFailure endRequest(HeadCount &count) = 0;
    // The head that came.
    virtual AnswerHead head() = 0;
    // What has come of the answer's body, at most capacity bytes, waiting for the first of them;
    // none at its end.
    virtual Moved read(char *buffer, std::size_t capacity) = 0;
    // Processor time that the worker thread has spent so far, where the platform can tell; asked
    // only after workerStarted has returned.
    virtual std::optional<std::chrono::microseconds> workerTime() const { return std::nullopt; }
};

// Runs an exchange through a platform's blocking calls: they run on a worker thread, while the
// thread that runs the exchange hands what they moved to the rules and asks them whether to go
// on. When the rules say stop before the worker has finished, the exchange is abandoned: the
// worker pulls no more of the body through the rules and begins no call, and abandon is asked to
// end the call it is in, if any. The worker is then waited for up to leaveWait, and left to end by
// itself after that; it holds all that it uses, so it may outlive the rules, the body and this
// object.
class BlockingExchange
{
public:
    BlockingExchange(std::shared_ptr<BlockingCalls> calls, std::chrono::milliseconds leaveWait);

    // The platform's own failure, reason None when the exchange ran to its end or ended because
    // the rules said so. Once only.
    UploadFailure run(ExchangeRules &rules, const std::function<void()> &abandon);

private:
    struct Shared;

    std::shared_ptr<BlockingCalls> calls;
    const std::chrono::milliseconds leaveWait;
};
