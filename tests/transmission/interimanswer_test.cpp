#include "httptransport.h"

#include "testservers.h"
#include "textbody.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

// Interim answers (100 Continue) before the final one, from a real server through the platform's
// transport: each head is bounded by itself, so a final head near the limit still counts as an
// answer however many interim heads came first. (WinINet reads the interim heads inside its own
// call; libcurl hands each head to the rules.)

namespace
{

struct InterimCase {
    const char *label;
    std::size_t interimHeads;
    std::size_t interimSize;
    std::size_t finalSize;
};

void PrintTo(const InterimCase &c, std::ostream *out)
{
    *out << c.label;
}

class InterimAnswer : public testing::TestWithParam<InterimCase>
{
protected:
    static void SetUpTestSuite()
    {
        server = new LoopbackServer;
        ASSERT_TRUE(startScriptedServer(*server));
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }

    static LoopbackServer *server;
};

LoopbackServer *InterimAnswer::server = nullptr;

TEST_P(InterimAnswer, HeadsAreCountedOneByOne)
{
    ASSERT_NE(server->port(), 0);
    const InterimCase &c = GetParam();
    const std::string path = "/interim/" + std::to_string(c.interimHeads) + "/" +
                             std::to_string(c.interimSize) + "/" + std::to_string(c.finalSize) +
                             "/Thanks";
    const std::string address = server->url(path);
    const std::optional<UploadUrl> url = parseUploadUrl(WideString(address.begin(), address.end()));
    ASSERT_TRUE(url);
    TextBody body("report");
    HttpRequest request;
    request.url = *url;
    request.userAgent = u"interim-answer-test";
    request.body = &body;
    const HttpResult result = makePlatformTransport()->send(request);
    EXPECT_EQ(result.failure.reason, FailureReason::None) << result.failure.detail;
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.body, "Thanks");
}

// Room below the limit for what a platform reads of the body together with the head. A head past
// the limit is not sent here: Wine's WinINet tells the status callback too few of its bytes, and
// only the processor-time bound ends a head there. Nor are large interim heads: libcurl bounds the
// heads of one answer together, at 300 KiB.
constexpr std::size_t room = 1024;

INSTANTIATE_TEST_SUITE_P(
    Table, InterimAnswer,
    testing::Values(InterimCase{"finalNearTheLimit", 0, 0, maximumHeadSize - room},
                    InterimCase{"bareContinueThenFinalNearTheLimit", 1, 25, maximumHeadSize - room},
                    InterimCase{"continuesThenFinalNearTheLimit", 4, 1024, maximumHeadSize - room}),
    [](const auto &info) { return info.param.label; });

} // namespace
