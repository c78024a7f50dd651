#include "exchangelimits.h"
#include "httpformupload.h"
#include "httptransport.h"

#include "loopbackserver.h"
#include "testservers.h"
#include "widetext.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

// Name resolution that hangs. The test program runs with the hanging resolver preloaded
// (tests/support/hangingresolver.c): MILLISECONDS.hang.invalid is held that long, then resolves
// as 127.0.0.1.

namespace
{

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

class SlowResolver : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(startScriptedServer(server));
        writeWholeFile(dump, "MDMP");
        const UploadResult result = upload(0);
        ASSERT_TRUE(result.succeeded())
            << "the hanging resolver is not preloaded: " << result.failure.detail;
    }

    // An upload to the loopback server under a name held that long.
    UploadResult upload(long holdMilliseconds, const ExchangeSettings &settings = {})
    {
        const std::string url = "http://" + std::to_string(holdMilliseconds) +
                                ".hang.invalid:" + std::to_string(server.port()) + "/reply/200/OK";
        return postForm(*transport, wide(url), fields, wide(dump), u"upload_file_minidump",
                        settings);
    }

    const std::unique_ptr<HttpTransport> transport = makePlatformTransport();
    LoopbackServer server;
    TemporaryDirectory temporary;
    const std::string dump = temporary.file("report.dmp");
    const ParameterMap fields{{u"comments_", u"It froze"}, {u"prod", u"Orvel"}};
};

// A Cancel while the name is still being resolved gives the upload back at once: nothing waits
// for the resolution to end.
TEST_F(SlowResolver, CancelEndsTheUploadAtOnce)
{
    const Clock::time_point start = Clock::now();
    Clock::time_point cancelled{};
    ExchangeSettings settings;
    settings.progress = [&](std::uint64_t, std::uint64_t) {
        if (Clock::now() - start < std::chrono::seconds(1))
            return true;
        if (cancelled == Clock::time_point{})
            cancelled = Clock::now();
        return false;
    };
    const UploadFailure failure = upload(20000, settings).failure;
    const Clock::time_point end = Clock::now();
    EXPECT_EQ(failure.reason, FailureReason::Cancelled) << failure.detail;
    ASSERT_NE(cancelled, Clock::time_point{});
    const double latency = Seconds(end - cancelled).count();
    std::printf("cancel while the name is held for 20 s: returned %.3f s after the cancel\n",
                latency);
    EXPECT_LT(latency, 5.0);
}

// A name that resolves slowly but within the limits goes on to the server.
TEST_F(SlowResolver, ResolutionWithinTheLimitsGoesOn)
{
    const UploadResult result = upload(1500);
    EXPECT_TRUE(result.succeeded()) << result.failure.detail;
    EXPECT_EQ(result.responseText, u"OK");
}

// A resolution held beyond the connect limit ends at that limit, not when the resolver returns.
TEST_F(SlowResolver, HoldBeyondTheConnectLimitTimesOutAtTheLimit)
{
    const Clock::time_point start = Clock::now();
    const UploadFailure failure = upload(connectTimeoutMilliseconds + 15000).failure;
    const double elapsed = Seconds(Clock::now() - start).count();
    EXPECT_EQ(failure.reason, FailureReason::TimedOut) << failure.detail;
    std::printf("name held %u s beyond the %u s connect limit: failed after %.3f s (%s)\n", 15u,
                connectTimeoutMilliseconds / 1000, elapsed, failure.detail.c_str());
    EXPECT_LT(elapsed, connectTimeoutMilliseconds / 1000.0 + 5.0);
}

} // namespace
