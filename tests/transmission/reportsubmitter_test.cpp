/*
 * Runs ReportSubmitter against a scripted server on loopback and checks both the outcome it
 * returns and the checkpoint file it leaves, which holds a header, a UTC day key and that day's
 * count of successes. The fixture owns the server for a whole suite and a fresh folder for each
 * test, and its submit() helper turns a server path into one submission. Expected file texts are
 * written with {T} for today, filled in from a date computed here independently of the code under
 * test. Later tests let threads, processes, planted links and a crash compete for the same file.
 */
#include "reportsubmitter.h"
#include "utcdate.h"

#include "childprocess.h"
#include "loopbackserver.h"
#include "testservers.h"
#include "widetext.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace
{

// Today's UTC date from the clock's day count (proleptic Gregorian, after H. Hinnant's
// days-to-civil), independent of the C library's calendar functions.
int utcDateKey()
{
    using namespace std::chrono;
    // Whole days since 1970-01-01. For 2026-12-31 this is 20818, the value followed through the
    // steps below.
    const long long days =
        duration_cast<seconds>(system_clock::now().time_since_epoch()).count() / 86400;
    // Moves the start to 0000-03-01, so that a leap day falls at the end of a counted year: 20818
    // becomes 740286.
    const long long z = days + 719468;
    // An era is 400 years, or 146097 days. The adjustment for negative z makes the division round
    // down instead of towards zero. Here era is 5 and dayOfEra is 9801.
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long dayOfEra = z - era * 146097;
    // Takes out the leap days before dividing by 365: (9801 - 6 + 0 - 0) / 365 gives 26.
    const long long yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    // Days since 1 March of that year: 9801 - (9490 + 6 - 0) = 305.
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Months counted from March as 0, using the 153 days that five months starting in March add up
    // to: (5 * 305 + 2) / 153 = 9, which is December. The day is then 305 - 275 + 1 = 31.
    const long long mp = (5 * dayOfYear + 2) / 153;
    const long long day = dayOfYear - (153 * mp + 2) / 5 + 1;
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the counted year that began the March before, so they need
    // one more. December 2026 gives 26 + 2000 + 0, while 1 January 2027 has the same yearOfEra and
    // gets the extra 1.
    const long long year = yearOfEra + era * 400 + (month <= 2);
    return static_cast<int>(year * 10000 + month * 100 + day);
}

std::string replaceToday(std::string text, int today)
{
    // Searches from the start again after each replacement. This ends because the digits put in
    // can never form another {T}.
    for (std::size_t at; (at = text.find("{T}")) != std::string::npos;)
        text.replace(at, 3, std::to_string(today));
    return text;
}

// One transport serves the submitters made from it in this process. It is built on first use and
// lives until the program exits, so it outlasts the submitters that tests keep as locals.
HttpTransport &platformTransport()
{
    static const std::unique_ptr<HttpTransport> transport = makePlatformTransport();
    return *transport;
}

// A submitter through the platform's transport; the program's daily limit is -1.
ReportSubmitter makeSubmitter(const WideString &checkpoint, std::int32_t dailyLimit = -1)
{
    return ReportSubmitter(checkpoint, platformTransport(), currentUtcDate, dailyLimit);
}

} // namespace

// The server is static and started once per suite, and suites derived from this class start and
// stop their own in the same member. The temporary folder is an ordinary member, so no checkpoint
// carries over from one test to the next.
class ReportSubmitterTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        server = std::make_unique<LoopbackServer>();
        // A server that did not start is dropped, so that SetUp sees a null pointer and fails each
        // test with a message.
        if (!startScriptedServer(*server))
            server.reset();
    }
    static void TearDownTestSuite() { server.reset(); }

    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so bodies may use server
        // without checking it.
        ASSERT_TRUE(server) << "scripted server did not start";
        writeWholeFile(temporary.file("report.dmp"), "MDMP");
    }

    // Sends the temporary report.dmp with two fixed fields to a path on the scripted server. The
    // path "refused" stands for a loopback port where nothing listens. The text is overwritten
    // whatever the result, so a caller sees an empty one after a failure. Several threads may call
    // this at once, each with its own submitter and text.
    SubmitResult submit(ReportSubmitter &submitter, const std::string &path, WideString &text)
    {
        std::string url = server->url(path);
        if (path == "refused")
            url = "http://127.0.0.1:" + std::to_string(unusedLoopbackPort()) + "/upload.php";
        const SubmitOutcome outcome =
            submitter.submit(wide(url), {{u"os", u"Linux"}, {u"prod", u"Orvel"}},
                             wide(temporary.file("report.dmp")));
        text = outcome.responseText;
        return outcome.result;
    }

    static std::unique_ptr<LoopbackServer> server;
    TemporaryDirectory temporary;
};
std::unique_ptr<LoopbackServer> ReportSubmitterTest::server;

namespace
{

struct CheckpointCase {
    const char *label;
    const char *before; // null: no file; {T} stands for today's key
    const char *path;   // the server's scenario, or "refused"
    std::int32_t limit;
    SubmitResult result;
    const char *after; // null: as before
};

// GoogleTest finds this by argument type and prints the label instead of the raw bytes of the
// struct.
void PrintTo(const CheckpointCase &c, std::ostream *out)
{
    *out << c.label;
}

// Takes the parameter through WithParamInterface because the fixture already derives from
// testing::Test; TestWithParam would bring in a second such base.
class Checkpoint : public ReportSubmitterTest, public testing::WithParamInterface<CheckpointCase>
{
};

TEST_P(Checkpoint, CountsSuccessesPerUtcDay)
{
    const CheckpointCase &c = GetParam();
    // Read once and used for both the file written before and the text expected after, so the two
    // carry the same key.
    const int today = utcDateKey();
    const std::string file = temporary.file("checkpoint");
    if (c.before)
        writeWholeFile(file, replaceToday(c.before, today));

    ReportSubmitter submitter = makeSubmitter(wide(file), c.limit);
    // Starts with a text no server sends, so the check below also proves that an unsuccessful
    // submission empties it.
    WideString text = u"untouched";
    EXPECT_EQ(submit(submitter, c.path, text), c.result);
    EXPECT_EQ(text, c.result == SubmitResult::Succeeded ? u"Thanks" : u"");

    // A row without an after text expects the file unchanged, or still absent if there was none.
    if (c.after)
        EXPECT_EQ(readWholeFile(file), replaceToday(c.after, today));
    else if (c.before)
        EXPECT_EQ(readWholeFile(file), replaceToday(c.before, today));
    else
        EXPECT_FALSE(std::filesystem::exists(file));
}

const char *const ok = "/reply/200/Thanks";
// What a first success of the day writes. Rows whose old file is unreadable or from an earlier day
// expect it too, since counting then starts again from 0.
const char *const first = "GBP1\r\n{T}\r\n1\r\n";

// The rows fall into four groups. Unusable headers, dates or counts start over at 1, while loosely
// written numbers are still read: "+5 trailing words" counts as 5 and is rewritten as 6 with CR LF
// line ends. The count stays at 2147483647, the top of a 32-bit integer, instead of overflowing.
// Statuses 400 and 499 are Rejected, whereas 399, 500, 503, a short body and a refused connection
// are Failed, and none of them counts. With limit 3, a count of 3 throttles and a count of 2
// allows one more.
INSTANTIATE_TEST_SUITE_P(
    Table, Checkpoint,
    testing::Values(
        CheckpointCase{"noFile", nullptr, ok, -1, SubmitResult::Succeeded, first},
        CheckpointCase{"todayWithThree", "GBP1\r\n{T}\r\n3\r\n", ok, -1, SubmitResult::Succeeded,
                       "GBP1\r\n{T}\r\n4\r\n"},
        CheckpointCase{"todayWithThreeFails", "GBP1\r\n{T}\r\n3\r\n", "/reply/500/x", -1,
                       SubmitResult::Failed, nullptr},
        CheckpointCase{"todayWithThreeRejected", "GBP1\r\n{T}\r\n3\r\n", "/reply/404/x", -1,
                       SubmitResult::Rejected, nullptr},
        CheckpointCase{"earlierDayWithSeven", "GBP1\r\n20000101\r\n7\r\n", ok, -1,
                       SubmitResult::Succeeded, first},
        CheckpointCase{"headerGbp2", "GBP2\r\n{T}\r\n3\r\n", ok, -1, SubmitResult::Succeeded,
                       first},
        CheckpointCase{"headerLowerCase", "gbp1\r\n{T}\r\n3\r\n", ok, -1, SubmitResult::Succeeded,
                       first},
        CheckpointCase{"headerWithoutLineEnd", "GBP1", ok, -1, SubmitResult::Succeeded, first},
        CheckpointCase{"headerWithSpace", "GBP1 \r\n{T}\r\n3\r\n", ok, -1, SubmitResult::Succeeded,
                       first},
        CheckpointCase{"emptyFile", "", ok, -1, SubmitResult::Succeeded, first},
        CheckpointCase{"crLfLines", "GBP1\r\n{T}\r\n5\r\n", ok, -1, SubmitResult::Succeeded,
                       "GBP1\r\n{T}\r\n6\r\n"},
        CheckpointCase{"lfLines", "GBP1\n{T}\n5\n", ok, -1, SubmitResult::Succeeded,
                       "GBP1\r\n{T}\r\n6\r\n"},
        CheckpointCase{"lenientNumbers", "GBP1\n  {T}  \n\n+5 trailing words", ok, -1,
                       SubmitResult::Succeeded, "GBP1\r\n{T}\r\n6\r\n"},
        CheckpointCase{"countMissing", "GBP1\r\n{T}\r\n", ok, -1, SubmitResult::Succeeded, first},
        CheckpointCase{"countNotANumber", "GBP1\r\n{T}\r\nmany\r\n", ok, -1,
                       SubmitResult::Succeeded, first},
        CheckpointCase{"dateNotANumber", "GBP1\r\ntoday\r\n3\r\n", ok, -1, SubmitResult::Succeeded,
                       first},
        CheckpointCase{"countAtTheTop", "GBP1\r\n{T}\r\n2147483647\r\n", ok, -1,
                       SubmitResult::Succeeded, "GBP1\r\n{T}\r\n2147483647\r\n"},
        CheckpointCase{"rejected400", nullptr, "/reply/400/bad", -1, SubmitResult::Rejected,
                       nullptr},
        CheckpointCase{"rejected499", nullptr, "/reply/499/bad", -1, SubmitResult::Rejected,
                       nullptr},
        CheckpointCase{"failed399", nullptr, "/reply/399/odd", -1, SubmitResult::Failed, nullptr},
        CheckpointCase{"failed500", nullptr, "/reply/500/down", -1, SubmitResult::Failed, nullptr},
        CheckpointCase{"failed503", nullptr, "/reply/503/busy", -1, SubmitResult::Failed, nullptr},
        CheckpointCase{"failedShortBody", nullptr, "/short/200/10/12345678", -1,
                       SubmitResult::Failed, nullptr},
        CheckpointCase{"failedNoConnection", nullptr, "refused", -1, SubmitResult::Failed, nullptr},
        CheckpointCase{"noLimitNeverThrottles", "GBP1\r\n{T}\r\n1000\r\n", ok, -1,
                       SubmitResult::Succeeded, "GBP1\r\n{T}\r\n1001\r\n"},
        CheckpointCase{"limitReached", "GBP1\r\n{T}\r\n3\r\n", ok, 3, SubmitResult::Throttled,
                       nullptr},
        CheckpointCase{"limitNotYetReached", "GBP1\r\n{T}\r\n2\r\n", ok, 3, SubmitResult::Succeeded,
                       "GBP1\r\n{T}\r\n3\r\n"},
        CheckpointCase{"limitCountsTodayOnly", "GBP1\r\n20000101\r\n9\r\n", ok, 3,
                       SubmitResult::Succeeded, first}),
    [](const auto &info) { return info.param.label; });

TEST_F(ReportSubmitterTest, ThrottledAttemptSendsNothing)
{
    TemporaryDirectory records;
    LoopbackServer recorder;
    // A server of its own, because the shared one is started without a folder for recording
    // requests.
    ASSERT_TRUE(startScriptedServer(recorder, {"--record-dir", records.path()}));
    writeWholeFile(temporary.file("checkpoint"),
                   replaceToday("GBP1\r\n{T}\r\n0\r\n", utcDateKey()));
    // A limit of 0 is already reached by the count of 0, unlike -1, which sets no limit.
    ReportSubmitter submitter = makeSubmitter(wide(temporary.file("checkpoint")), 0);
    EXPECT_EQ(
        submitter
            .submit(wide(recorder.url("/record/throttled")), {}, wide(temporary.file("report.dmp")))
            .result,
        SubmitResult::Throttled);
    EXPECT_FALSE(std::filesystem::exists(records.file("throttled.head")));
}

TEST_F(ReportSubmitterTest, EmptyPathKeepsTheCountInMemoryOnly)
{
    TemporaryDirectory workingDirectory;
    const std::filesystem::path previous = std::filesystem::current_path();
    // An empty checkpoint path must not end up as some file relative to the working directory, so
    // the test moves into an empty folder where such a file would show.
    std::filesystem::current_path(workingDirectory.path());
    ReportSubmitter submitter = makeSubmitter(u"", 2);
    WideString text;
    EXPECT_EQ(submit(submitter, "/reply/200/Thanks", text), SubmitResult::Succeeded);
    EXPECT_EQ(submit(submitter, "/reply/200/Thanks", text), SubmitResult::Succeeded);
    EXPECT_EQ(submit(submitter, "/reply/200/Thanks", text), SubmitResult::Throttled);
    // The working directory belongs to the whole process. It is put back before the temporary
    // folder is removed, and the checks above are non-fatal so that this line is reached.
    std::filesystem::current_path(previous);
    EXPECT_TRUE(std::filesystem::is_empty(workingDirectory.path()));
}

TEST_F(ReportSubmitterTest, UnwritableCheckpointStillCountsInMemory)
{
    // The folder does not exist, so no checkpoint can be written there. With limit 1 the second
    // attempt is throttled only if the first success was remembered in memory.
    ReportSubmitter submitter = makeSubmitter(wide(temporary.file("no-such-folder/checkpoint")), 1);
    WideString text;
    EXPECT_EQ(submit(submitter, "/reply/200/Thanks", text), SubmitResult::Succeeded);
    EXPECT_EQ(text, u"Thanks");
    EXPECT_EQ(submit(submitter, "/reply/200/Thanks", text), SubmitResult::Throttled);
}

TEST_F(ReportSubmitterTest, SecondSubmitterReadsTheFirstOnesCount)
{
    const WideString file = wide(temporary.file("checkpoint"));
    WideString text;
    for (int i = 0; i < 3; ++i) {
        // Made anew in each round, so the count can pass from one to the next only through the
        // file.
        ReportSubmitter submitter = makeSubmitter(file);
        EXPECT_EQ(submit(submitter, "/reply/200/Thanks", text), SubmitResult::Succeeded);
    }
    EXPECT_EQ(readWholeFile(temporary.file("checkpoint")),
              replaceToday("GBP1\r\n{T}\r\n3\r\n", utcDateKey()));
}

// A cancelled upload is no success: nothing is counted, and the failure says why.
TEST_F(ReportSubmitterTest, CancelledUploadCountsNothing)
{
    const std::string file = temporary.file("checkpoint");
    const std::string before = replaceToday("GBP1\r\n{T}\r\n3\r\n", utcDateKey());
    writeWholeFile(file, before);
    ReportSubmitter submitter = makeSubmitter(wide(file));
    // The callback returns true while bytes remain and false once sent reaches total, which
    // cancels the submission after the whole body has gone out but before an answer is accepted.
    const SubmitOutcome outcome = submitter.submit(
        wide(server->url("/silent")), {{u"os", u"Linux"}}, wide(temporary.file("report.dmp")),
        [](std::uint64_t sent, std::uint64_t total) { return sent < total; });
    EXPECT_EQ(outcome.result, SubmitResult::Failed);
    EXPECT_EQ(outcome.failure.reason, FailureReason::Cancelled);
    EXPECT_EQ(outcome.responseText, u"");
    EXPECT_EQ(readWholeFile(file), before);
}

TEST_F(ReportSubmitterTest, FailureSaysWhyAndSuccessClearsIt)
{
    // The limit of 2 also shows that the rejection does not count: two successes still fit after
    // it, and only the fourth attempt is throttled.
    ReportSubmitter submitter = makeSubmitter(u"", 2);
    const WideString report = wide(temporary.file("report.dmp"));
    const SubmitOutcome rejected = submitter.submit(wide(server->url("/reply/404/x")), {}, report);
    EXPECT_EQ(rejected.result, SubmitResult::Rejected);
    EXPECT_EQ(rejected.failure.reason, FailureReason::ServerStatus);
    EXPECT_EQ(rejected.failure.status, 404);
    for (int i = 0; i < 2; ++i) {
        const SubmitOutcome accepted =
            submitter.submit(wide(server->url("/reply/200/Thanks")), {}, report);
        EXPECT_EQ(accepted.result, SubmitResult::Succeeded);
        EXPECT_EQ(accepted.failure.reason, FailureReason::None);
        EXPECT_EQ(accepted.responseText, u"Thanks");
    }
    const SubmitOutcome throttled =
        submitter.submit(wide(server->url("/reply/200/Thanks")), {}, report);
    EXPECT_EQ(throttled.result, SubmitResult::Throttled);
    EXPECT_EQ(throttled.failure.reason, FailureReason::DailyLimitReached);
}

// The day comes from the clock the submitter is given: the count follows it across midnight,
// and a success just after UTC midnight starts the new day.
TEST_F(ReportSubmitterTest, CountsByTheDayOfItsClock)
{
    const std::string file = temporary.file("checkpoint");
    UtcDate today{2026, 12, 31};
    // The clock captures today by reference, so assigning to it later moves the submitter to
    // another day. The variable is declared first and therefore outlives the submitter.
    ReportSubmitter submitter(
        wide(file), platformTransport(), [&] { return today; }, 2);
    const WideString report = wide(temporary.file("report.dmp"));
    const WideString url = wide(server->url("/reply/200/Thanks"));
    EXPECT_EQ(submitter.submit(url, {}, report).result, SubmitResult::Succeeded);
    EXPECT_EQ(submitter.submit(url, {}, report).result, SubmitResult::Succeeded);
    EXPECT_EQ(submitter.submit(url, {}, report).result, SubmitResult::Throttled);
    EXPECT_EQ(readWholeFile(file), "GBP1\r\n20261231\r\n2\r\n");
    today = UtcDate{2027, 1, 1};
    EXPECT_EQ(submitter.submit(url, {}, report).result, SubmitResult::Succeeded);
    EXPECT_EQ(readWholeFile(file), "GBP1\r\n20270101\r\n1\r\n");
}

// A checkpoint path that names a FIFO would block the submitter's open until a writer comes.
TEST_F(ReportSubmitterTest, FifoAsCheckpointDoesNotBlock)
{
    const std::string fifo = temporary.file("checkpoint");
    if (!makeFifo(fifo))
        GTEST_SKIP() << "no FIFO on this platform";
    ReportSubmitter submitter = makeSubmitter(wide(fifo));
    WideString text;
    EXPECT_EQ(submit(submitter, "/reply/200/Thanks", text), SubmitResult::Succeeded);
    // The submission succeeds without a usable checkpoint, and the FIFO must not have been
    // replaced by a regular file.
    EXPECT_FALSE(std::filesystem::is_regular_file(fifo));
}

// Programs that succeed at once all count: each goes on from what the file holds when it
// writes, under the lock beside it. In every round the submitters read the same count first, as
// two dialogs opened together do, and then succeed together.
TEST_F(ReportSubmitterTest, SuccessesAtOnceAllCount)
{
    const std::string file = temporary.file("checkpoint");
    const int today = utcDateKey();
    writeWholeFile(file, replaceToday("GBP1\r\n{T}\r\n5\r\n", today));
    constexpr int rounds = 5;
    constexpr int together = 4;
    // Each round starts from the total the one before left in the file: 5, 9, 13, 17, 21.
    for (int round = 0; round < rounds; ++round) {
        std::vector<std::unique_ptr<ReportSubmitter>> submitters;
        // The whole group is built before any thread submits; a submitter made later could read a
        // count that already includes another's success.
        for (int i = 0; i < together; ++i)
            submitters.push_back(
                std::make_unique<ReportSubmitter>(wide(file), platformTransport()));
        std::atomic<bool> go{false};
        // Each thread writes only its own element and the vector is not resized meanwhile, so no
        // lock is needed. Starting from Failed makes a thread that never stored a result show up.
        std::vector<SubmitResult> results(together, SubmitResult::Failed);
        std::vector<std::thread> threads;
        for (int i = 0; i < together; ++i)
            threads.emplace_back([&, i] {
                // Holds the threads until the last one exists, so that their submissions overlap
                // as much as possible.
                while (!go)
                    std::this_thread::yield();
                WideString text;
                results[i] = submit(*submitters[i], "/reply/200/Thanks", text);
            });
        go = true;
        for (std::thread &thread : threads)
            thread.join();
        for (const SubmitResult result : results)
            EXPECT_EQ(result, SubmitResult::Succeeded);
    }
    // 5 + 5 * 4 = 25. If each submitter wrote the count it had read plus one, a round would add 1
    // instead of 4.
    EXPECT_EQ(
        readWholeFile(file),
        replaceToday("GBP1\r\n{T}\r\n" + std::to_string(5 + rounds * together) + "\r\n", today));
}

// The same with two programs: two processes whose submitters both read 5 before either
// succeeds (they are made before the processes part) succeed against the server together.
TEST_F(ReportSubmitterTest, SuccessesOfTwoProgramsAtOnceBothCount)
{
    const std::string file = temporary.file("checkpoint");
    const int today = utcDateKey();
    writeWholeFile(file, replaceToday("GBP1\r\n{T}\r\n5\r\n", today));
    ReportSubmitter first = makeSubmitter(wide(file));
    ReportSubmitter second = makeSubmitter(wide(file));
    // Reports through its return value, because an expectation that failed in a child process
    // would not reach the results of this one.
    const auto succeeds = [this](ReportSubmitter &submitter) {
        WideString text;
        return submit(submitter, "/reply/200/Thanks", text) == SubmitResult::Succeeded;
    };
    // Gives the number of functions that returned true, or -1 where child processes cannot be
    // started.
    const int succeeded =
        runInChildProcesses({[&] { return succeeds(first); }, [&] { return succeeds(second); }});
    if (succeeded == -1) {
        GTEST_SKIP() << "no child process can be started here";
    }
    EXPECT_EQ(succeeded, 2);
    EXPECT_EQ(readWholeFile(file), replaceToday("GBP1\r\n{T}\r\n7\r\n", today));
}

// A row that puts the link at "checkpoint" has to leave checkpointBefore null: with a file already
// under that name the link could not be made, and the test would be skipped instead of run.
struct PlantedLinkCase {
    const char *label;
    const char *linkName;         // beside the checkpoint, pointing at "elsewhere"
    const char *elsewhere;        // null: the link dangles
    const char *checkpointBefore; // null: no file ({T} stands for today's key)
    const char *checkpointAfter;  // null: no checkpoint file to look at
    bool linkKept;
};

void PrintTo(const PlantedLinkCase &c, std::ostream *out)
{
    *out << c.label;
}

class PlantedLink : public ReportSubmitterTest, public testing::WithParamInterface<PlantedLinkCase>
{
};

// A symbolic link at one of the names the checkpoint uses is never followed: what it points to is
// neither read, created nor written. A link at the checkpoint's own name is not read either (its
// target's count would throttle this submission) and stays as it is; so does the file when the
// lock file is a link, and a link left at the new file's name is replaced.
TEST_P(PlantedLink, IsNeverFollowed)
{
    const PlantedLinkCase &c = GetParam();
    const int today = utcDateKey();
    const std::string checkpoint = temporary.file("checkpoint");
    const std::string elsewhere = temporary.file("elsewhere");
    const std::string link = temporary.file(c.linkName);
    if (c.elsewhere)
        writeWholeFile(elsewhere, replaceToday(c.elsewhere, today));
    if (c.checkpointBefore)
        writeWholeFile(checkpoint, replaceToday(c.checkpointBefore, today));
    std::error_code error;
    // The overload with an error code does not throw, so a system that refuses symbolic links
    // leads to a skip and not a failure.
    std::filesystem::create_symlink(std::filesystem::u8path(elsewhere),
                                    std::filesystem::u8path(link), error);
    if (error) {
        GTEST_SKIP() << "no symbolic link can be made here: " << error.message();
    }

    // The limit equals the count of 5 that the first row plants in "elsewhere", so reading through
    // the link would give Throttled.
    ReportSubmitter submitter = makeSubmitter(wide(checkpoint), 5);
    WideString text;
    EXPECT_EQ(submit(submitter, "/reply/200/Thanks", text), SubmitResult::Succeeded);

    if (c.elsewhere) {
        EXPECT_EQ(readWholeFile(elsewhere), replaceToday(c.elsewhere, today));
    } else {
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::u8path(elsewhere)));
    }
    // is_symlink looks at the link itself, so this also works for the row whose target does not
    // exist.
    EXPECT_EQ(std::filesystem::is_symlink(std::filesystem::u8path(link)), c.linkKept);
    if (c.checkpointAfter) {
        EXPECT_EQ(readWholeFile(checkpoint), replaceToday(c.checkpointAfter, today));
    }
}

// With the lock file a link, the submission succeeds but the count stays at 3. With the new file a
// link, the count goes from 3 to 4, the link is gone and "precious" is still in its target.
INSTANTIATE_TEST_SUITE_P(
    Table, PlantedLink,
    testing::Values(PlantedLinkCase{"checkpoint", "checkpoint", "GBP1\r\n{T}\r\n5\r\n", nullptr,
                                    nullptr, true},
                    PlantedLinkCase{"dangling", "checkpoint", nullptr, nullptr, nullptr, true},
                    PlantedLinkCase{"lockFile", "checkpoint.lock", nullptr, "GBP1\r\n{T}\r\n3\r\n",
                                    "GBP1\r\n{T}\r\n3\r\n", true},
                    PlantedLinkCase{"newFile", "checkpoint.new", "precious", "GBP1\r\n{T}\r\n3\r\n",
                                    "GBP1\r\n{T}\r\n4\r\n", false}),
    [](const auto &info) { return info.param.label; });

// What a rewrite cut short leaves beside the checkpoint (the new file half written, the lock
// file) does not keep the next success from counting, and goes.
TEST_F(ReportSubmitterTest, HalfWrittenNewFileDoesNotStopTheNextCount)
{
    const int today = utcDateKey();
    const std::string file = temporary.file("checkpoint");
    writeWholeFile(file, replaceToday("GBP1\r\n{T}\r\n5\r\n", today));
    // Breaks off inside the date, as an interrupted write might.
    writeWholeFile(temporary.file("checkpoint.new"), "GBP1\r\n20");
    writeWholeFile(temporary.file("checkpoint.lock"), "");
    ReportSubmitter submitter = makeSubmitter(wide(file));
    WideString text;
    EXPECT_EQ(submit(submitter, "/reply/200/Thanks", text), SubmitResult::Succeeded);
    EXPECT_EQ(readWholeFile(file), replaceToday("GBP1\r\n{T}\r\n6\r\n", today));
    EXPECT_FALSE(
        std::filesystem::exists(std::filesystem::u8path(temporary.file("checkpoint.new"))));
}

// A program that dies while it writes the checkpoint (here at a file size limit that its write
// crosses) leaves the count it found, and the next success adds to it.
TEST_F(ReportSubmitterTest, CrashWhileWritingLosesNoCount)
{
    const int today = utcDateKey();
    const std::string file = temporary.file("checkpoint");
    const std::string before = replaceToday("GBP1\r\n{T}\r\n5\r\n", today);
    writeWholeFile(file, before);
    // The checkpoint text is 19 bytes long (6 for the header line, 10 for the date, 3 for the
    // count), so a limit of 10 stops the write partway. The result of submit is not used, since
    // the child is expected to die inside it.
    const ChildEnd end = runCrashingAtFileSizeLimit(10, [&] {
        ReportSubmitter submitter = makeSubmitter(wide(file));
        WideString text;
        submit(submitter, "/reply/200/Thanks", text);
    });
    if (end == ChildEnd::Unsupported)
        GTEST_SKIP() << "no child process can be crashed mid-write here";
    // Without this check the next one would prove nothing, as a child that never reached the write
    // would leave the old text too.
    ASSERT_EQ(end, ChildEnd::CrashedAtLimit);
    EXPECT_EQ(readWholeFile(file), before);

    // Reads the 5 that survived and has to get past whatever the crashed child left beside the
    // file.
    ReportSubmitter next = makeSubmitter(wide(file));
    WideString text;
    EXPECT_EQ(submit(next, "/reply/200/Thanks", text), SubmitResult::Succeeded);
    EXPECT_EQ(readWholeFile(file), replaceToday("GBP1\r\n{T}\r\n6\r\n", today));
}

// Far east and far west of Greenwich the local date differs from the UTC date for half of
// every day; the key follows UTC.
TEST(UtcDate, IgnoresTheLocalTimeZone)
{
    const char *previous = std::getenv("TZ");
    // Copied before the zone is changed, because changing the environment can invalidate the
    // pointer getenv returned.
    const std::string saved = previous ? previous : "";
    // The signs in these zone names are reversed: Etc/GMT-14 is 14 hours ahead of UTC and
    // Etc/GMT+12 is 12 hours behind.
    for (const char *zone : {"Etc/GMT-14", "Etc/GMT+12", "UTC"}) {
        setTimeZone(zone);
        // The key is taken on both sides of the call, so a midnight that passes in between does
        // not fail the test.
        const int before = utcDateKey();
        const UtcDate date = currentUtcDate();
        const int after = utcDateKey();
        const int key = date.year * 10000 + date.month * 100 + date.day;
        EXPECT_TRUE(key == before || key == after) << zone << ": " << key << " vs " << before;
    }
    // Null stands for a variable that was not set before, which differs from one set to an empty
    // text.
    setTimeZone(previous ? saved.c_str() : nullptr);
}

} // namespace
