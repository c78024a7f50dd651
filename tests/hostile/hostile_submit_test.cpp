// Servers that misbehave, met by a whole submission as the Upload button makes it. Whatever the
// server does, the submission ends by itself as a failure (the dialog then shows its warning),
// no response text comes back, the checkpoint file stays as it was, and memory stays bounded.

#include "reportsubmitter.h"
#include "utcdate.h"

#include "loopbackserver.h"
#include "testservers.h"
#include "widetext.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{

LoopbackServer &scriptedServer()
{
    static LoopbackServer server;
    if (server.port() == 0)
        startScriptedServer(server);
    return server;
}

struct HostileCase {
    const char *label;
    const char *path;
};

void PrintTo(const HostileCase &c, std::ostream *out)
{
    *out << c.label;
}

class HostileServer : public testing::TestWithParam<HostileCase>
{
};

// Each case runs in a process of its own (gtest_discover_tests), so the peak is this case's.
constexpr long memoryBoundKiB = 128 * 1024;

TEST_P(HostileServer, SubmissionFailsAndLeavesTheCheckpoint)
{
    LoopbackServer &server = scriptedServer();
    ASSERT_NE(server.port(), 0);
    TemporaryDirectory folder;
    const std::string dump = folder.file("crash1.dmp");
    writeWholeFile(dump, std::string(256 * 1024, '\x5a'));
    const UtcDate today = currentUtcDate();
    const std::string checkpoint = folder.file("checkpoint");
    const std::string counted = "GBP1\r\n" +
                                std::to_string(today.year * 10000 + today.month * 100 + today.day) +
                                "\r\n3\r\n";
    writeWholeFile(checkpoint, counted);

    const long before = peakResidentKiB();
    const std::unique_ptr<HttpTransport> transport = makePlatformTransport();
    ReportSubmitter submitter(wide(checkpoint), *transport);
    const ParameterMap fields{{u"comments_", u"me@example.org\nIt froze while saving."},
                              {u"os", u"Linux x86_64"},
                              {u"prod", u"Vistrel Studio"},
                              {u"ver", u"2.4.1"}};
    const SubmitOutcome outcome =
        submitter.submit(wide(server.url(GetParam().path)), fields, wide(dump));
    EXPECT_EQ(outcome.result, SubmitResult::Failed);
    EXPECT_NE(outcome.failure.reason, FailureReason::None);
    EXPECT_EQ(outcome.responseText, u"");
    EXPECT_EQ(readWholeFile(checkpoint), counted);
    EXPECT_LT(peakResidentKiB() - before, memoryBoundKiB);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, HostileServer,
    testing::Values(
        HostileCase{"contentLengthMinusOne", "/short/200/-1/Report%20received."},
        HostileCase{"contentLengthInt32Max", "/short/200/2147483647/Report%20received."},
        HostileCase{"contentLengthTenToTheTwelfth", "/short/200/1000000000000/Report%20received."},
        HostileCase{"contentLengthNotANumber", "/short/200/seventeen/Report%20received."},
        HostileCase{"endlessBody", "/endless/200"},
        HostileCase{"resetInTheMiddleOfTheBody", "/reset/200/4096/Report%20rec"},
        // Ends with the default answer limit, 60 s after the answer's first byte (under Wine
        // earlier, once reading the head has taken the worker its processor-time bound).
        HostileCase{"headerLinesTricklingWithoutEnd", "/header-trickle"},
        // The connection ends inside the head: no empty line ever came.
        HostileCase{"headerLinesTricklingUntilClosed", "/header-trickle/2"},
        HostileCase{"statusLineNotHttp", "/raw/SSH-2.0-OpenSSH_9.2p1%0D%0A"},
        // Last: Wine's WinINet goes on reading this head after the upload has given it up (a
        // closed handle does not end its blocked call), which would weigh on the rows after it.
        HostileCase{"headerLinesWithoutEnd", "/header-flood"}),
    [](const auto &info) { return info.param.label; });

} // namespace
