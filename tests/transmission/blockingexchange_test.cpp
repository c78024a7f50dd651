#include "blockingexchange.h"
#include "exchangerules.h"
#include "httptransport.h"
#include "textbody.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

// The bridge between a platform's blocking calls and the exchange's rules, with calls that block
// where a test says and end when the request is closed, as WinINet's do on Windows, or only when
// the test lets them go, as Wine's do.

namespace
{

using namespace std::chrono_literals;

// How long a test waits for a worker that it expects to end; it ends in microseconds.
constexpr auto expectedSoon = 20s;

enum class Step { None, Write, EndRequest, Read };

// What the test and the calls (which the worker may hold past the exchange) share.
struct Probe {
    std::mutex mutex;
    std::condition_variable changed;
    bool blocked = false;   // a call waits where the script said
    bool closed = false;    // abandon came
    bool released = false;  // the test let the blocked call go
    bool callsGone = false; // the calls were destroyed: nothing of the exchange holds them
    int callsAfterClose = 0;
    int callsBegunAfterClose = 0; // whether or not the close reaches them
    std::size_t written = 0;      // body bytes the calls took
    std::chrono::microseconds workerTime{0};

    template <typename Condition> bool waitFor(Condition condition)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, expectedSoon, condition);
    }
    template <typename Change> void update(Change change)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            change();
        }
        changed.notify_all();
    }
};

class ScriptedCalls final : public BlockingCalls
{
public:
    explicit ScriptedCalls(std::shared_ptr<Probe> probe) : probe(std::move(probe)) {}
    ~ScriptedCalls() override
    {
        probe->update([&] { probe->callsGone = true; });
    }

    // The script.
    Step blockIn = Step::None;
    // A closed request ends the blocked call and fails every later one; when false, it reaches
    // no call at all.
    bool closeReachesCalls = true;
    std::uint64_t headBytes = 40; // told while the head is read
    AnswerHead answer{200, ByteString("6"), false, true};
    std::vector<ByteString> chunks{"Thanks"};
    std::size_t writeSize = 16 * 1024; // the most taken by one write

    // What happened.
    ByteString written;

    UploadFailure startRequest(std::uint64_t) override { return called(); }

    Moved write(const char *data, std::size_t size) override
    {
        if (const UploadFailure failure = block(Step::Write); failure.reason != FailureReason::None)
            return Moved{0, failure};
        const std::size_t taken = std::min(size, writeSize);
        written.append(data, taken);
        probe->update([&] { probe->written += taken; });
        return Moved{taken, {}};
    }

    UploadFailure endRequest(HeadCount &count) override
    {
        if (const UploadFailure failure = called(); failure.reason != FailureReason::None)
            return failure;
        count.headBytes(headBytes);
        return block(Step::EndRequest);
    }

    AnswerHead head() override
    {
        called();
        return answer;
    }

    Moved read(char *buffer, std::size_t capacity) override
    {
        if (const UploadFailure failure = block(Step::Read); failure.reason != FailureReason::None)
            return Moved{0, failure};
        if (next == chunks.size())
            return {};
        const ByteString &chunk = chunks[next++];
        EXPECT_LE(chunk.size(), capacity);
        std::memcpy(buffer, chunk.data(), chunk.size());
        return Moved{chunk.size(), {}};
    }

    std::optional<std::chrono::microseconds> workerTime() const override
    {
        const std::lock_guard<std::mutex> lock(probe->mutex);
        return probe->workerTime;
    }

private:
    UploadFailure called()
    {
        const std::lock_guard<std::mutex> lock(probe->mutex);
        if (probe->closed)
            ++probe->callsBegunAfterClose;
        if (!probe->closed || !closeReachesCalls)
            return {};
        ++probe->callsAfterClose;
        return UploadFailure{FailureReason::ConnectionLost, 0, "scripted: the request is closed"};
    }

    // Waits at the scripted step until the request is closed (when that ends the call) or the
    // test lets the call go; the first time only.
    UploadFailure block(Step step)
    {
        if (step != blockIn)
            return called();
        blockIn = Step::None;
        std::unique_lock<std::mutex> lock(probe->mutex);
        probe->blocked = true;
        probe->changed.notify_all();
        probe->changed.wait(
            lock, [&] { return probe->released || (closeReachesCalls && probe->closed); });
        if (probe->released)
            return {};
        return UploadFailure{FailureReason::ConnectionLost, 0, "scripted: the request is closed"};
    }

    const std::shared_ptr<Probe> probe;
    std::size_t next = 0;
};

// A transport whose platform calls are the scripted ones.
class BridgedTransport final : public HttpTransport
{
public:
    BridgedTransport(std::shared_ptr<BlockingCalls> calls, std::shared_ptr<Probe> probe,
                     std::chrono::milliseconds leaveWait)
        : calls(std::move(calls)), probe(std::move(probe)), leaveWait(leaveWait)
    {
    }

    std::uint64_t maximumBodySize() const override { return UINT64_MAX; }

protected:
    UploadFailure transfer(const HttpRequest &, ExchangeRules &rules) override
    {
        BlockingExchange exchange(std::move(calls), leaveWait);
        return exchange.run(rules, [&] { probe->update([&] { probe->closed = true; }); });
    }

private:
    std::shared_ptr<BlockingCalls> calls;
    const std::shared_ptr<Probe> probe;
    const std::chrono::milliseconds leaveWait;
};

class Bridge : public testing::Test
{
protected:
    // Sends the body through calls; they are the exchange's only from here on.
    HttpResult send(std::shared_ptr<ScriptedCalls> scripted, const ExchangeSettings &settings = {},
                    std::chrono::milliseconds leaveWait = expectedSoon)
    {
        calls = scripted.get();
        BridgedTransport transport(std::move(scripted), probe, leaveWait);
        HttpRequest request;
        request.body = body.get();
        return transport.send(request, settings);
    }
    std::shared_ptr<ScriptedCalls> script() { return std::make_shared<ScriptedCalls>(probe); }
    bool callsGone()
    {
        const std::lock_guard<std::mutex> lock(probe->mutex);
        return probe->callsGone;
    }
    // Progress that cancels once the worker is blocked.
    UploadProgress cancelWhenBlocked()
    {
        return [probe = probe](std::uint64_t, std::uint64_t) {
            const std::lock_guard<std::mutex> lock(probe->mutex);
            return !probe->blocked;
        };
    }

    const std::shared_ptr<Probe> probe = std::make_shared<Probe>();
    // Larger than one piece read from the source, so that the body goes out in many writes.
    std::unique_ptr<TextBody> body = std::make_unique<TextBody>(ByteString(600 * 1024, 'r'));
    ScriptedCalls *calls = nullptr;
};

TEST_F(Bridge, RunsTheExchangeToItsEnd)
{
    auto scripted = script();
    scripted->chunks = {"Tha", "nks"};
    const HttpResult result = send(scripted);
    EXPECT_EQ(result.failure.reason, FailureReason::None) << result.failure.detail;
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.body, "Thanks");
    EXPECT_EQ(scripted->written, ByteString(600 * 1024, 'r'));
    scripted.reset();
    // The worker was joined: it holds nothing of the exchange any more.
    EXPECT_TRUE(callsGone());
}

TEST_F(Bridge, CountsTheHeadsBytesAsThePlatformTellsThem)
{
    auto scripted = script();
    scripted->headBytes = maximumHeadSize + 1;
    scripted->blockIn = Step::EndRequest;
    const HttpResult result = send(scripted);
    EXPECT_EQ(result.failure.reason, FailureReason::AnswerTooLarge) << result.failure.detail;
    EXPECT_EQ(result.status, 0);
}

TEST_F(Bridge, BoundsTheWorkersProcessorTimeOnTheHead)
{
    auto scripted = script();
    scripted->blockIn = Step::EndRequest;
    ExchangeSettings settings;
    settings.receiveStallMilliseconds = 5000; // a bound that does not hold ends the test soon
    settings.progress = [probe = probe](std::uint64_t, std::uint64_t) {
        const std::lock_guard<std::mutex> lock(probe->mutex);
        // The head takes work once it is awaited.
        if (probe->blocked)
            probe->workerTime = std::chrono::milliseconds(maximumHeadWorkMilliseconds + 1);
        return true;
    };
    const HttpResult result = send(scripted, settings);
    EXPECT_EQ(result.failure.reason, FailureReason::AnswerTooLarge) << result.failure.detail;
    EXPECT_EQ(result.failure.detail, "the answer's head has no end");
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(probe->closed);
}

struct HeadCase {
    const char *label;
    AnswerHead head;
    std::vector<ByteString> chunks;
    FailureReason reason;
    const char *detail;
    std::int32_t status;
};

void PrintTo(const HeadCase &c, std::ostream *out)
{
    *out << c.label;
}

class Heads : public Bridge, public testing::WithParamInterface<HeadCase>
{
};

// What the platform read of the head reaches the rules as it came.
TEST_P(Heads, ReachTheRules)
{
    const HeadCase &c = GetParam();
    auto scripted = script();
    scripted->answer = c.head;
    scripted->chunks = c.chunks;
    const HttpResult result = send(scripted);
    EXPECT_EQ(result.failure.reason, c.reason) << result.failure.detail;
    EXPECT_EQ(result.failure.detail, c.detail);
    EXPECT_EQ(result.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(Table, Heads,
                         testing::Values(HeadCase{"madeUpWithoutHeaderLines",
                                                  AnswerHead{200, std::nullopt, false, false},
                                                  {"SSH-2.0"},
                                                  FailureReason::ConnectionLost,
                                                  "the answer has no status",
                                                  0},
                                         HeadCase{"emptyWithoutAnEndOfItsOwn",
                                                  AnswerHead{200, std::nullopt, false, true},
                                                  {},
                                                  FailureReason::ConnectionLost,
                                                  "the answer ended before its head did",
                                                  200},
                                         HeadCase{"emptyInChunks",
                                                  AnswerHead{200, std::nullopt, true, true},
                                                  {},
                                                  FailureReason::None,
                                                  "",
                                                  200},
                                         HeadCase{"refusal",
                                                  AnswerHead{503, ByteString("4"), false, true},
                                                  {"Busy"},
                                                  FailureReason::ServerStatus,
                                                  "the server did not accept the report",
                                                  503}),
                         [](const auto &info) { return info.param.label; });

struct BlockCase {
    const char *label;
    Step step;
};

void PrintTo(const BlockCase &c, std::ostream *out)
{
    *out << c.label;
}

class Abandon : public Bridge, public testing::WithParamInterface<BlockCase>
{
};

// A cancel while the worker is blocked closes the request, which ends the call, and the worker
// is waited for: nothing of the exchange runs on after it.
TEST_P(Abandon, ClosesTheRequestAndWaitsForTheWorker)
{
    auto scripted = script();
    scripted->blockIn = GetParam().step;
    scripted->chunks = {"Thanks"};
    ExchangeSettings settings;
    settings.progress = cancelWhenBlocked();
    const HttpResult result = send(scripted, settings);
    EXPECT_EQ(result.failure.reason, FailureReason::Cancelled) << result.failure.detail;
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(probe->closed);
    scripted.reset();
    EXPECT_TRUE(callsGone());
    EXPECT_EQ(probe->callsAfterClose, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, Abandon,
                         testing::Values(BlockCase{"inAWrite", Step::Write},
                                         BlockCase{"awaitingTheHead", Step::EndRequest},
                                         BlockCase{"readingTheBody", Step::Read}),
                         [](const auto &info) { return info.param.label; });

// The rules' deadline passes while the worker's call blocks: the exchange ends at the deadline.
TEST_F(Bridge, DeadlinePassingWhileTheWorkerBlocksEndsTheExchange)
{
    auto scripted = script();
    scripted->blockIn = Step::Write;
    ExchangeSettings settings;
    settings.sendStallMilliseconds = 200;
    const auto start = std::chrono::steady_clock::now();
    const HttpResult result = send(scripted, settings);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result.failure.reason, FailureReason::TimedOut) << result.failure.detail;
    EXPECT_EQ(result.failure.detail, "the report stopped going out");
    EXPECT_GE(took, 200ms);
    EXPECT_TRUE(probe->closed);
    scripted.reset();
    EXPECT_TRUE(callsGone());
}

// A closed request that reaches no call of the worker: the exchange leaves the worker after the
// leave wait, and its caller frees the rules and the body. When the call ends at last, the worker
// begins no other call (the closed request's handle may be another request's by then), pulls no
// more through the rules (AddressSanitizer would see it) and ends by itself.
TEST_F(Bridge, WorkerLeftInABlockedCallOutlivesTheExchangeHarmlessly)
{
    auto scripted = script();
    scripted->blockIn = Step::Write;
    scripted->closeReachesCalls = false;
    const std::size_t oneWrite = scripted->writeSize;
    ExchangeSettings settings;
    settings.progress = cancelWhenBlocked();
    auto rules = std::make_unique<ExchangeRules>(*body, settings);
    const UploadFailure failure = BlockingExchange(std::move(scripted), 1ms).run(*rules, [&] {
        probe->update([&] { probe->closed = true; });
    });
    const HttpResult result = rules->finish(failure);
    EXPECT_EQ(result.failure.reason, FailureReason::Cancelled) << result.failure.detail;
    EXPECT_TRUE(probe->closed);
    rules.reset();
    body.reset();
    EXPECT_FALSE(callsGone()); // the worker still holds them
    probe->update([&] { probe->released = true; });
    EXPECT_TRUE(probe->waitFor([&] { return probe->callsGone; }));
    // Of the body, the write under way when the exchange was left, and nothing after it.
    EXPECT_GT(probe->written, 0u);
    EXPECT_LE(probe->written, oneWrite);
    EXPECT_EQ(probe->callsBegunAfterClose, 0);
}

} // namespace
