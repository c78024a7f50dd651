#include "exchangerules.h"
#include "textbody.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

// The rules that a transport meets only in some answers, told directly what a transport would
// tell them.

namespace
{

// The whole body goes out, as every transport sends it before the final answer.
void sendAll(ExchangeRules &rules)
{
    char buffer[64];
    std::size_t count = 0;
    std::uint64_t sent = 0;
    while (rules.readBody(buffer, sizeof buffer, count) && count > 0)
        sent += count;
    rules.bodySent(sent);
}

AnswerHead head(std::int32_t status, std::optional<ByteString> contentLength = ByteString("2"))
{
    return AnswerHead{status, std::move(contentLength), false, true};
}

class Rules : public testing::Test
{
protected:
    TextBody body{"report"};
    ExchangeRules rules{body, ExchangeSettings{}};
};

// Interim heads come before the final one: each head is bounded by itself, not by the sum.
struct InterimCase {
    const char *label;
    std::vector<std::size_t> interimHeads;
    std::size_t finalHead;
    bool accepted;
};

void PrintTo(const InterimCase &c, std::ostream *out)
{
    *out << c.label;
}

class InterimHeads : public Rules, public testing::WithParamInterface<InterimCase>
{
};

TEST_P(InterimHeads, CountEachHeadAlone)
{
    const InterimCase &c = GetParam();
    sendAll(rules);
    for (const std::size_t size : c.interimHeads) {
        ASSERT_TRUE(rules.headReceived(size));
        // "HTTP/1.1 100 Continue" and the empty line, as a server sends it, or with lines.
        rules.headEnded(AnswerHead{100, std::nullopt, false, size > 25});
        EXPECT_FALSE(rules.wantsBody());
    }
    EXPECT_EQ(rules.headReceived(c.finalHead), c.accepted);
    rules.headEnded(head(200));
    if (c.accepted) {
        EXPECT_TRUE(rules.bodyReceived("ok", 2));
    }
    const HttpResult result = rules.finish({});
    EXPECT_EQ(result.failure.reason,
              c.accepted ? FailureReason::None : FailureReason::AnswerTooLarge)
        << result.failure.detail;
    EXPECT_EQ(result.body, c.accepted ? "ok" : "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, InterimHeads,
    testing::Values(
        InterimCase{"finalAtTheLimit", {}, maximumHeadSize, true},
        InterimCase{"finalPastTheLimit", {}, maximumHeadSize + 1, false},
        InterimCase{"continueThenFinalAtTheLimit", {25}, maximumHeadSize, true},
        InterimCase{
            "manyContinuesThenFinalNearTheLimit", {25, 25, 25, 25}, maximumHeadSize - 10, true},
        InterimCase{
            "interimAtTheLimitThenFinalAtTheLimit", {maximumHeadSize}, maximumHeadSize, true},
        InterimCase{"continueThenFinalPastTheLimit", {25}, maximumHeadSize + 1, false}),
    [](const auto &info) { return info.param.label; });

// A head that a platform reads whole is bounded by the processor time it takes.
TEST_F(Rules, HeadReadPastItsProcessorTimeHasNoEnd)
{
    sendAll(rules);
    const std::chrono::microseconds limit = std::chrono::milliseconds(maximumHeadWorkMilliseconds);
    EXPECT_TRUE(rules.headWork(std::chrono::microseconds(0)));
    EXPECT_TRUE(rules.headWork(limit));
    EXPECT_FALSE(rules.headWork(limit + std::chrono::microseconds(1)));
    EXPECT_TRUE(rules.stopped());
    EXPECT_FALSE(rules.keepGoing());
    const HttpResult result = rules.finish({});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.failure.reason, FailureReason::AnswerTooLarge);
    EXPECT_EQ(result.failure.detail, "the answer's head has no end");
}

// A made-up status line without a header line after it is no answer, whatever it says; nor is a
// head whose status could not be read.
struct NoStatusCase {
    const char *label;
    AnswerHead head;
};

void PrintTo(const NoStatusCase &c, std::ostream *out)
{
    *out << c.label;
}

class NoStatus : public Rules, public testing::WithParamInterface<NoStatusCase>
{
};

TEST_P(NoStatus, IsNoAnswer)
{
    sendAll(rules);
    ASSERT_TRUE(rules.headReceived(19));
    rules.headEnded(GetParam().head);
    EXPECT_FALSE(rules.wantsBody());
    EXPECT_FALSE(rules.keepGoing());
    const HttpResult result = rules.finish({});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.failure.reason, FailureReason::ConnectionLost);
    EXPECT_EQ(result.failure.detail, "the answer has no status");
    EXPECT_EQ(result.failure.status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NoStatus,
    testing::Values(NoStatusCase{"madeUpForHttp09", AnswerHead{200, std::nullopt, false, false}},
                    NoStatusCase{"withoutHeaderLines",
                                 AnswerHead{200, ByteString("7"), true, false}},
                    NoStatusCase{"statusUnread", AnswerHead{0, ByteString("7"), false, true}}),
    [](const auto &info) { return info.param.label; });

// A 200 whose body has no end of its own and is empty cannot be told from a head cut off.
struct EndCase {
    const char *label;
    std::int32_t status;
    std::optional<ByteString> contentLength;
    bool chunked;
    ByteString body;
    FailureReason reason;
};

void PrintTo(const EndCase &c, std::ostream *out)
{
    *out << c.label;
}

class AnswerEnd : public Rules, public testing::WithParamInterface<EndCase>
{
};

TEST_P(AnswerEnd, OfAnEmptyBodyIsItsOwn)
{
    const EndCase &c = GetParam();
    sendAll(rules);
    ASSERT_TRUE(rules.headReceived(40));
    rules.headEnded(AnswerHead{c.status, c.contentLength, c.chunked, true});
    if (!c.body.empty())
        rules.bodyReceived(c.body.data(), c.body.size());
    const HttpResult result = rules.finish({});
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.failure.reason, c.reason) << result.failure.detail;
    if (c.reason == FailureReason::ConnectionLost) {
        EXPECT_EQ(result.failure.detail, "the answer ended before its head did");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, AnswerEnd,
    testing::Values(EndCase{"emptyWithNeitherLengthNorChunks", 200, std::nullopt, false, "",
                            FailureReason::ConnectionLost},
                    EndCase{"emptyWithLengthZero", 200, ByteString("0"), false, "",
                            FailureReason::None},
                    EndCase{"emptyInChunks", 200, std::nullopt, true, "", FailureReason::None},
                    EndCase{"textEndedByTheConnection", 200, std::nullopt, false, "Thanks",
                            FailureReason::None},
                    EndCase{"refusalEndedByTheConnection", 404, std::nullopt, false, "",
                            FailureReason::ServerStatus}),
    [](const auto &info) { return info.param.label; });

} // namespace
