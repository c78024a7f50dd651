#include "httpformupload.h"
#include "httptransport.h"

#include "loopbackserver.h"
#include "testservers.h"
#include "widetext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// A link that moves slowly against one that does not move at all. The reader takes the body at
// a few kB/s with a small receive buffer, so that what it has not read yet waits in the client's
// socket send queue, which the system lets grow by itself, as on a slow uplink with a deep queue:
// with loopback's 64 KiB segments Linux queues megabytes; with a real network's segments it
// queues tens of kilobytes.

namespace
{

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

// Larger than what the client and the system take before the link moves it.
constexpr std::size_t reportSize = 16 * 1024 * 1024;

struct LinkCase {
    const char *label;
    const char *path; // /throttle/RATE/SECONDS[/stop]
    bool networkSegments;
    std::uint32_t stallLimit;
    bool completes;
};

void PrintTo(const LinkCase &c, std::ostream *out)
{
    *out << c.label;
}

class SlowLink : public testing::TestWithParam<LinkCase>
{
protected:
    void SetUp() override
    {
        if (!GetParam().networkSegments && !clientCountsWhatLeftTheSendQueue())
            GTEST_SKIP() << "this client counts what its system took, not what left its queue";
        std::vector<std::string> options{"--receive-buffer", "4096"};
        if (GetParam().networkSegments)
            options.insert(options.end(), {"--segment-size", "1400"});
        ASSERT_TRUE(startScriptedServer(server, options));
        writeWholeFile(dump, std::string(reportSize, 'd'));
    }

    LoopbackServer server;
    TemporaryDirectory temporary;
    const std::string dump = temporary.file("report.dmp");
    const ParameterMap fields{{u"comments_", u"It froze"}, {u"prod", u"Orvel"}};
};

// Bytes that the link moves, however few, keep the exchange alive; when it moves none for the
// stall limit the upload still fails as a stall.
TEST_P(SlowLink, IsToldFromADeadOne)
{
    const LinkCase &c = GetParam();
    std::uint64_t lastSent = 0;
    const UploadProgress progress = [&](std::uint64_t sent, std::uint64_t) {
        lastSent = std::max(lastSent, sent);
        return true;
    };
    const Clock::time_point start = Clock::now();
    const std::unique_ptr<HttpTransport> transport = makePlatformTransport();
    const UploadResult result =
        postForm(*transport, wide(server.url(c.path)), fields, wide(dump), u"upload_file_minidump",
                 ExchangeSettings::withTimeout(c.stallLimit, progress));
    const bool sent = result.succeeded();
    const UploadFailure &failure = result.failure;
    std::printf("%s, stall limit %.1f s: %s after %.1f s, %llu bytes counted (%s)\n", c.path,
                c.stallLimit / 1000.0, sent ? "sent" : "failed",
                Seconds(Clock::now() - start).count(), static_cast<unsigned long long>(lastSent),
                failure.detail.c_str());
    EXPECT_EQ(sent, c.completes);
    if (c.completes) {
        EXPECT_EQ(result.responseText, u"OK");
    } else {
        EXPECT_EQ(failure.reason, FailureReason::TimedOut) << failure.detail;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SlowLink,
    testing::Values(LinkCase{"slowThroughout", "/throttle/6000/12", true, 4000, true},
                    LinkCase{"slowBehindMegabytesOfQueue", "/throttle/6000/12", false, 4000, true},
                    LinkCase{"stopsAfterAWhile", "/throttle/6000/3/stop", true, 4000, false}),
    [](const auto &info) { return info.param.label; });

} // namespace
