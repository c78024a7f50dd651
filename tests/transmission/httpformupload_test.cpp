#include "formrequest.h"
#include "httpformupload.h"
#include "platformname.h"
#include "textconversion.h"

#include "eventually.h"
#include "fakehttptransport.h"
#include "firstdraws.h"
#include "loopbackserver.h"
#include "testservers.h"
#include "testtrust.h"
#include "uploadurl.h"
#include "widetext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace
{

std::string narrow(const WideString &text)
{
    return toUtf8(text);
}

// The platform's transport as the program makes it.
HttpTransport &platformTransport()
{
    static const std::unique_ptr<HttpTransport> transport = makePlatformTransport();
    return *transport;
}

UploadResult post(const WideString &target, const ParameterMap &parameters, const WideString &file,
                  std::optional<std::uint32_t> timeout = std::nullopt,
                  const UploadProgress &progress = {},
                  const WideString &partName = u"upload_file_minidump")
{
    return postForm(platformTransport(), target, parameters, file, partName,
                    ExchangeSettings::withTimeout(timeout.value_or(0), progress));
}

// One scripted server per test process, recording into a folder of its own.
struct Scripted {
    TemporaryDirectory records;
    LoopbackServer server;

    static Scripted &instance()
    {
        static Scripted shared;
        return shared;
    }

private:
    Scripted() { startScriptedServer(server, {"--record-dir", records.path()}); }
};

class ScriptedServerTest : public testing::Test
{
protected:
    void SetUp() override { ASSERT_NE(Scripted::instance().server.port(), 0); }

    static WideString url(const std::string &path)
    {
        return wide(Scripted::instance().server.url(path));
    }
    static std::string recorded(const std::string &name)
    {
        return Scripted::instance().records.file(name);
    }

    std::string writeDump(const ByteString &content, const std::string &name = "report.dmp")
    {
        writeWholeFile(temporary.file(name), content);
        return temporary.file(name);
    }

    TemporaryDirectory temporary;
    const ParameterMap fields{{u"comments_", u"me@example.org\nIt froze"},
                              {u"os", u"Linux"},
                              {u"prod", u"Orvel"},
                              {u"ver", u"1.0"}};
};

struct ExchangeCase {
    const char *label;
    const char *path;
    std::optional<std::uint32_t> timeout;
    std::size_t dumpSize;
    bool result;
    int code;             // -1: any
    const char16_t *text; // null: none
    FailureReason reason;
};

void PrintTo(const ExchangeCase &c, std::ostream *out)
{
    *out << c.label;
}

class Exchange : public ScriptedServerTest, public testing::WithParamInterface<ExchangeCase>
{
};

TEST_P(Exchange, GivesResultCodeTextAndReason)
{
    const ExchangeCase &c = GetParam();
    const std::string dump = writeDump(ByteString(c.dumpSize, 'd'));
    const UploadResult result = post(url(c.path), fields, wide(dump), c.timeout);
    EXPECT_EQ(result.succeeded(), c.result);
    if (c.code >= 0) {
        EXPECT_EQ(result.status, c.code);
    }
    EXPECT_EQ(narrow(result.responseText), narrow(c.text ? WideString(c.text) : WideString()));
    EXPECT_EQ(result.failure.reason, c.reason) << result.failure.detail;
    EXPECT_EQ(result.failure.status, c.result ? 0 : result.status);
}

using R = FailureReason;
constexpr std::size_t beyondSocketBuffers = 32 * 1024 * 1024;

INSTANTIATE_TEST_SUITE_P(
    Table, Exchange,
    testing::Values(
        ExchangeCase{"accepted",
                     "/reply/200/Thank%20you%2C%20report%2042",
                     {},
                     100,
                     true,
                     200,
                     u"Thank you, report 42",
                     R::None},
        ExchangeCase{"acceptedUtf8",
                     "/reply/200/Merci%20%C3%A9%E2%82%AC",
                     {},
                     100,
                     true,
                     200,
                     u"Merci \u00E9\u20AC",
                     R::None},
        ExchangeCase{"notFoundWithBody",
                     "/reply/404/Not%20here",
                     {},
                     100,
                     false,
                     404,
                     nullptr,
                     R::ServerStatus},
        ExchangeCase{
            "serverError", "/reply/503/Busy", {}, 100, false, 503, nullptr, R::ServerStatus},
        // Of another status only the beginning is read: an endless body ends the exchange at once.
        ExchangeCase{"notFoundWithEndlessBody",
                     "/endless/404",
                     {},
                     100,
                     false,
                     404,
                     nullptr,
                     R::ServerStatus},
        ExchangeCase{"closedAfterEightOfTen",
                     "/short/200/10/12345678",
                     {},
                     100,
                     false,
                     200,
                     nullptr,
                     R::AnswerCutShort},
        ExchangeCase{"noContentLength",
                     "/nolength/200/whatever%20arrived",
                     {},
                     100,
                     true,
                     200,
                     u"whatever arrived",
                     R::None},
        ExchangeCase{"contentLengthZero", "/reply/200", {}, 100, true, 200, u"", R::None},
        ExchangeCase{"zeroByteEndsText",
                     "/reply/200/before%00after",
                     {},
                     100,
                     true,
                     200,
                     u"before",
                     R::None},
        ExchangeCase{"endlessBodyPastLimit",
                     "/endless/200",
                     {},
                     100,
                     false,
                     200,
                     nullptr,
                     R::AnswerTooLarge},
        ExchangeCase{"statusLineNotHttp",
                     "/raw/SSH-2.0-OpenSSH%0D%0A",
                     {},
                     100,
                     false,
                     0,
                     nullptr,
                     R::ConnectionLost},
        ExchangeCase{"neverAnswersWithTimeout", "/silent", 300, 100, false, 0, nullptr,
                     R::TimedOut},
        // Within the default limits, not within the one given.
        ExchangeCase{"answersLateWithTimeout", "/late/3/200/Thanks", 1000, 100, false, 0, nullptr,
                     R::TimedOut},
        ExchangeCase{"neverReadsWithTimeout", "/deaf", 300, beyondSocketBuffers, false, 0, nullptr,
                     R::TimedOut},
        // The answer's limit starts at its first byte, while the body is still going out.
        ExchangeCase{"answersAtOnceAndTricklesWithTimeout", "/early-trickle", 300,
                     beyondSocketBuffers, false, 0, nullptr, R::TimedOut},
        ExchangeCase{"headerLinesWithoutEnd",
                     "/header-flood",
                     {},
                     100,
                     false,
                     0,
                     nullptr,
                     R::AnswerTooLarge},
        ExchangeCase{"stallsInBodyWithTimeout", "/hold/200/5/ab", 300, 100, false, 200, nullptr,
                     R::TimedOut}),
    [](const auto &info) { return info.param.label; });

// A Content-Length that no answer can meet: false, whatever the platform makes of it.
class ContentLength : public ScriptedServerTest, public testing::WithParamInterface<const char *>
{
};

TEST_P(ContentLength, IsNeverTrustedForMemory)
{
    const UploadResult result =
        post(url(std::string("/short/200/") + GetParam() + "/abc"), fields, wide(writeDump("d")));
    EXPECT_FALSE(result.succeeded());
    EXPECT_EQ(result.responseText, u"");
    EXPECT_NE(result.failure.reason, R::None);
}

INSTANTIATE_TEST_SUITE_P(Table, ContentLength,
                         testing::Values("2147483647", "1000000000000", "-1", "abc"));

struct RefusalCase {
    const char *label;
    const char *path;
    std::optional<std::uint32_t> timeout;
    int status;
    std::string answer; // the beginning kept with the failure
};

void PrintTo(const RefusalCase &c, std::ostream *out)
{
    *out << c.label;
}

class Refusal : public ScriptedServerTest, public testing::WithParamInterface<RefusalCase>
{
};

// A status other than 200 is a refusal, whatever its body does; the beginning of the body comes
// with it, so that the user can be told the server's reason.
TEST_P(Refusal, KeepsTheBeginningOfTheAnswer)
{
    const RefusalCase &c = GetParam();
    const UploadResult result = post(url(c.path), fields, wide(writeDump("dump")), c.timeout);
    EXPECT_EQ(result.failure.reason, R::ServerStatus) << result.failure.detail;
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.failure.status, c.status);
    EXPECT_EQ(result.failure.answer, c.answer);
    EXPECT_EQ(result.responseText, u"");
}

INSTANTIATE_TEST_SUITE_P(
    Table, Refusal,
    testing::Values(
        RefusalCase{"tooLarge",
                    "/reply/413/Report%20too%20large%0Amax%20100%20MB",
                    {},
                    413,
                    "Report too large\nmax 100 MB"},
        RefusalCase{"json",
                    "/reply/413/%7B%22detail%22%3A%22Too%20big%22%7D",
                    {},
                    413,
                    "{\"detail\":\"Too big\"}"},
        RefusalCase{"noBody", "/reply/503", {}, 503, ""},
        RefusalCase{
            "noLength", "/nolength/500/Down%20for%20maintenance", {}, 500, "Down for maintenance"},
        // At most the bound is read, however much comes.
        RefusalCase{"endless", "/endless/404", {}, 404, std::string(maximumRefusalSize, 'x')},
        RefusalCase{"cutShort", "/short/413/100/Too%20la", {}, 413, "Too la"},
        RefusalCase{"stallsInBody", "/hold/413/100/Too%20la", 300, 413, "Too la"}),
    [](const auto &info) { return info.param.label; });

TEST_F(ScriptedServerTest, ConnectionRefused)
{
    const std::string target =
        "http://127.0.0.1:" + std::to_string(unusedLoopbackPort()) + "/upload.php";
    const UploadResult result = post(wide(target), fields, wide(writeDump("d")));
    EXPECT_EQ(result.failure.reason, R::ConnectionRefused) << result.failure.detail;
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.responseText, u"");
}

TEST_F(ScriptedServerTest, MissingFileSendsNothing)
{
    const UploadResult result =
        post(url("/record/missing"), fields, wide(temporary.file("absent.dmp")));
    EXPECT_EQ(result.failure.reason, R::ReportUnreadable);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.responseText, u"");
    EXPECT_FALSE(std::filesystem::exists(recorded("missing.head")));
}

std::string headerValue(const std::string &head, const std::string &name)
{
    std::istringstream lines(head);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.compare(0, name.size() + 1, name + ":") == 0) {
            std::string value = line.substr(name.size() + 1);
            value.erase(0, value.find_first_not_of(' '));
            if (!value.empty() && value.back() == '\r')
                value.pop_back();
            return value;
        }
    }
    return "(absent)";
}

// What goes over the wire: one POST, the announced boundary, a Content-Length equal to the body,
// which is sent whole and unchanged.
TEST_F(ScriptedServerTest, SendsOneExactRequest)
{
    ByteString content(2 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < content.size(); i += 3)
        content[i] = static_cast<char>(i);
    const std::string dump = writeDump(content);
    const UploadResult result = post(url("/record/wire?x=1"), fields, wide(dump));
    ASSERT_TRUE(result.succeeded()) << result.failure.detail;
    EXPECT_EQ(result.responseText, u"recorded wire");

    const std::string head = readWholeFile(recorded("wire.head"));
    const std::string body = readWholeFile(recorded("wire.body"));
    EXPECT_EQ(head.substr(0, head.find("\r\n")), "POST /record/wire?x=1 HTTP/1.1");
    EXPECT_EQ(headerValue(head, "User-Agent"),
              "VistrelCrashReporter/1.0 (" + narrow(platformName()) + ")");
    EXPECT_EQ(headerValue(head, "Content-Length"), std::to_string(body.size()));
    EXPECT_EQ(headerValue(head, "Transfer-Encoding"), "(absent)");
    EXPECT_EQ(headerValue(head, "Expect"), "(absent)");
    EXPECT_EQ(headerValue(head, "Cookie"), "(absent)");

    const std::string contentType = headerValue(head, "Content-Type");
    const std::string prefix = "multipart/form-data; boundary=";
    ASSERT_EQ(contentType.compare(0, prefix.size(), prefix), 0) << contentType;
    const WideString boundary = wide(contentType.substr(prefix.size()));
    EXPECT_EQ(boundary.size(), 43u);
    const Expected<ByteString> builtExpected =
        buildFormBody(fields, wide(dump), u"upload_file_minidump", boundary);
    ASSERT_TRUE(builtExpected) << builtExpected.failure().detail;
    const ByteString &expected = *builtExpected;
    EXPECT_TRUE(body == expected);
}

std::string percentEncoded(const std::string &text)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string encoded;
    for (const unsigned char c : text) {
        if (std::isalnum(c) || c == '.' || c == '-') {
            encoded += static_cast<char>(c);
            continue;
        }
        encoded += '%';
        encoded += digits[c >> 4];
        encoded += digits[c & 15];
    }
    return encoded;
}

struct TargetCase {
    const char *label;
    std::string given; // UTF-8, after the host
    std::string sent;  // the request line's target
};

void PrintTo(const TargetCase &c, std::ostream *out)
{
    *out << c.label;
}

class RequestTarget : public ScriptedServerTest, public testing::WithParamInterface<TargetCase>
{
};

// The request line carries the URL's path and query, however long, as both transports send them:
// what cannot stand in it percent-encoded, the fragment left out.
TEST_P(RequestTarget, CarriesThePathAndQuery)
{
    const TargetCase &c = GetParam();
    const UploadResult result =
        post(fromUtf8(Scripted::instance().server.url(c.given)), fields, wide(writeDump("MDMP")));
    ASSERT_TRUE(result.succeeded()) << result.failure.detail;
    EXPECT_EQ(result.responseText, fromUtf8(std::string("recorded ") + c.label));
    const std::string head = readWholeFile(recorded(std::string(c.label) + ".head"));
    EXPECT_EQ(head.substr(0, head.find("\r\n")), "POST " + c.sent + " HTTP/1.1");
}

// Past every limit of a URL's length that a client has been known to keep (255 units, 2,048,
// 2,083), and within the 64 KiB head of the recording server.
std::string longSegments()
{
    std::string segments;
    for (int i = 0; segments.size() < 6000; ++i)
        segments += "segment-" + std::to_string(i) + "/";
    return segments;
}

const std::string longQuery = "?key=" + std::string(2500, 'k') + "&next=%23x";

INSTANTIATE_TEST_SUITE_P(
    Table, RequestTarget,
    testing::Values(TargetCase{"long", "/record/long/" + longSegments() + longQuery,
                               "/record/long/" + longSegments() + longQuery},
                    TargetCase{"fragment", "/record/fragment?x=1#part", "/record/fragment?x=1"},
                    TargetCase{"escaped", "/record/escaped/a b\xC3\xA9?q=\"1\"",
                               "/record/escaped/a%20b%C3%A9?q=\"1\""}),
    [](const auto &info) { return info.param.label; });

// Each upload stands alone: a redirect is not followed, a cookie is neither kept nor sent.
TEST_F(ScriptedServerTest, FollowsNoRedirectAndKeepsNoCookie)
{
    const WideString dump = wide(writeDump("MDMP"));
    const std::string redirect = "HTTP/1.1 302 Found\r\nLocation: /record/redirected\r\n"
                                 "Set-Cookie: session=1; Path=/\r\nContent-Length: 0\r\n\r\n";
    const UploadResult redirected = post(url("/raw/" + percentEncoded(redirect)), fields, dump);
    EXPECT_FALSE(redirected.succeeded());
    EXPECT_EQ(redirected.status, 302);
    EXPECT_FALSE(std::filesystem::exists(recorded("redirected.head")));

    ASSERT_TRUE(post(url("/record/after-cookie"), fields, dump).succeeded());
    EXPECT_EQ(headerValue(readWholeFile(recorded("after-cookie.head")), "Cookie"), "(absent)");
}

// The proxy named in the environment carries the request; the scripted server plays the proxy.
TEST_F(ScriptedServerTest, GoesThroughTheProxyOfTheEnvironment)
{
    const std::string proxy =
        "http://127.0.0.1:" + std::to_string(Scripted::instance().server.port());
    useProxy(proxy);
    const bool sent =
        post(u"http://reports.invalid/record/proxied", fields, wide(writeDump("MDMP"))).succeeded();
    useProxy("");
    ASSERT_TRUE(sent);
    const std::string head = readWholeFile(recorded("proxied.head"));
    // The absolute target may name the default port (Wine's WinINet writes it).
    const std::string requestLine = head.substr(0, head.find("\r\n"));
    EXPECT_TRUE(requestLine == "POST http://reports.invalid/record/proxied HTTP/1.1" ||
                requestLine == "POST http://reports.invalid:80/record/proxied HTTP/1.1")
        << requestLine;
}

std::size_t occurrences(const std::string &text, const std::string &pattern)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(pattern); at != std::string::npos;
         at = text.find(pattern, at + 1))
        ++count;
    return count;
}

// The generator is never seeded, so its first boundary can be known in advance and planted in
// a description or a dump; the upload must then announce another one.
TEST_F(ScriptedServerTest, BoundaryHeldByContentIsDrawnAgain)
{
    std::srand(4242);
    const ByteString first = toUtf8(makeBoundary());
    const ByteString second = toUtf8(makeBoundary());
    ParameterMap planted = fields;
    planted[u"comments_"] = wide("see\r\n--" + first + "\r\nContent-Disposition: form-data");
    // Also inside a longer run of hyphens, as a dump of text memory may hold.
    const std::string dump =
        writeDump("MDMP " + second + second + std::string(100, '-') + second.substr(27));

    std::srand(4242);
    ASSERT_TRUE(post(url("/record/collision"), planted, wide(dump)).succeeded());
    const std::string head = readWholeFile(recorded("collision.head"));
    const std::string body = readWholeFile(recorded("collision.body"));
    const std::string announced = headerValue(head, "Content-Type")
                                      .substr(std::string("multipart/form-data; boundary=").size());
    EXPECT_NE(announced, first);
    EXPECT_NE(announced, second);
    EXPECT_EQ(occurrences(body, announced), planted.size() + 2);
    const Expected<ByteString> builtExpected =
        buildFormBody(planted, wide(dump), u"upload_file_minidump", wide(announced));
    ASSERT_TRUE(builtExpected) << builtExpected.failure().detail;
    const ByteString &expected = *builtExpected;
    EXPECT_EQ(body, expected);
}

// A server that accepts as soon as it has the request's head, while the report is still going
// out, has not stored the report that was announced: that is no success. (libcurl stops sending
// once it has the whole answer of a server that closes the connection; WinINet reads no answer
// before its body is out, so there the report stalls instead.)
TEST_F(ScriptedServerTest, AcceptanceBeforeTheWholeReportIsNoSuccess)
{
    const UploadResult result = post(url("/early/200/Thanks"), fields,
                                     wide(writeDump(ByteString(beyondSocketBuffers, 'e'))), 2000);
    EXPECT_FALSE(result.succeeded());
    EXPECT_EQ(result.responseText, u"");
    EXPECT_TRUE(result.failure.reason == R::ConnectionLost || result.failure.reason == R::TimedOut)
        << result.failure.detail;
}

// The report's path goes out as the file part's filename, so the boundary may stand there too.
TEST_F(ScriptedServerTest, BoundaryInTheReportsPathIsDrawnAgain)
{
    std::srand(4243);
    const std::string first = toUtf8(makeBoundary());
    std::filesystem::create_directories(std::filesystem::u8path(temporary.file(first)));
    const std::string dump = writeDump("MDMP", first + "/report.dmp");

    std::srand(4243);
    ASSERT_TRUE(post(url("/record/path-collision"), fields, wide(dump)).succeeded());
    const std::string head = readWholeFile(recorded("path-collision.head"));
    const std::string announced = headerValue(head, "Content-Type")
                                      .substr(std::string("multipart/form-data; boundary=").size());
    EXPECT_NE(announced, first);
    const Expected<ByteString> builtExpected =
        buildFormBody(fields, wide(dump), u"upload_file_minidump", wide(announced));
    ASSERT_TRUE(builtExpected) << builtExpected.failure().detail;
    const ByteString &expected = *builtExpected;
    EXPECT_EQ(readWholeFile(recorded("path-collision.body")), expected);
}

// Memory that another thread of the process takes while the answer is awaited (as the
// compression of a report does) is no part of the answer: a well-formed 200 that comes after it
// is a success. The memory is taken once the whole request has gone, and held until the answer
// has come; the server answers only once it is taken.
TEST_F(ScriptedServerTest, MemoryTakenElsewhereMeanwhileIsNoPartOfTheAnswer)
{
    const std::string signal = recorded("memory-taken");
    std::mutex lock;
    std::condition_variable changed;
    bool sent = false, answered = false;
    std::thread other([&] {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return sent; });
        guard.unlock();
        std::vector<char> memory(40 * 1024 * 1024);
        for (std::size_t i = 0; i < memory.size(); i += 4096)
            memory[i] = static_cast<char>(i);
        // Taken: the server may answer now.
        writeWholeFile(signal, "taken");
        guard.lock();
        changed.wait(guard, [&] { return answered; });
    });
    const UploadProgress progress = [&](std::uint64_t done, std::uint64_t total) {
        std::lock_guard<std::mutex> guard(lock);
        if (total > 0 && done == total && !sent) {
            sent = true;
            changed.notify_all();
        }
        return true;
    };
    const UploadResult result = post(url("/awaited/memory-taken/200/Thanks"), fields,
                                     wide(writeDump("MDMP")), std::nullopt, progress);
    {
        std::lock_guard<std::mutex> guard(lock);
        sent = answered = true;
        changed.notify_all();
    }
    other.join();
    EXPECT_TRUE(result.succeeded()) << result.failure.detail;
    EXPECT_EQ(result.responseText, u"Thanks");
}

// A dump that holds the first hundred boundaries every process draws: the first draw is kept;
// the ones after a hit differ between processes, and the report goes out (gzipformbody_test sends
// the same dump every way a form goes out, compressed too).
TEST_F(ScriptedServerTest, ReportHoldingTheFirstDrawsOfEveryProcessGoesOut)
{
    std::vector<std::string> draws;
    const std::string dump = writeDump(reportHoldingFirstDraws(100, draws));
    const auto announcedIn = [](const std::string &head) {
        return headerValue(head, "Content-Type")
            .substr(std::string("multipart/form-data; boundary=").size());
    };

    const UploadResult sent = post(url("/record/firstdraws"), fields, wide(dump));
    ASSERT_TRUE(sent.succeeded()) << sent.failure.detail;
    const std::string announced = announcedIn(readWholeFile(recorded("firstdraws.head")));
    EXPECT_EQ(std::count(draws.begin(), draws.end(), announced), 0) << announced;
    const Expected<ByteString> builtExpected =
        buildFormBody(fields, wide(dump), u"upload_file_minidump", wide(announced));
    ASSERT_TRUE(builtExpected) << builtExpected.failure().detail;
    const ByteString &expected = *builtExpected;
    EXPECT_TRUE(readWholeFile(recorded("firstdraws.body")) == expected);

    std::srand(1);
    ASSERT_TRUE(
        post(url("/record/firstdraw"), fields, wide(writeDump("MDMP", "plain.dmp"))).succeeded());
    EXPECT_EQ(announcedIn(readWholeFile(recorded("firstdraw.head"))), draws[0]);
}

// The exchange writes nothing to the standard error stream, with a time-out or without.
TEST_F(ScriptedServerTest, WritesNothingToStandardError)
{
    testing::internal::CaptureStderr();
    const bool sent = post(url("/reply/200/ok"), fields, wide(writeDump("d"))).succeeded();
    const bool sentWithTimeout =
        post(url("/reply/200/ok"), fields, wide(writeDump("d")), 5000).succeeded();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(sent);
    EXPECT_TRUE(sentWithTimeout);
}

// What a failure before the exchange, or of the connection, is put down to.
struct EarlyCase {
    const char *label;
    std::string url; // {P}: the scripted server's port; {U}: a port where nothing listens
    ParameterMap parameters;
    bool fileExists;
    FailureReason reason;
};

void PrintTo(const EarlyCase &c, std::ostream *out)
{
    *out << c.label;
}

class EarlyFailure : public ScriptedServerTest, public testing::WithParamInterface<EarlyCase>
{
};

TEST_P(EarlyFailure, SaysWhy)
{
    const EarlyCase &c = GetParam();
    std::string target = c.url;
    for (const auto &[marker, port] :
         {std::pair<std::string, int>{"{P}", Scripted::instance().server.port()},
          std::pair<std::string, int>{"{U}", unusedLoopbackPort()}}) {
        const std::size_t at = target.find(marker);
        if (at != std::string::npos)
            target.replace(at, marker.size(), std::to_string(port));
    }
    const std::string dump = c.fileExists ? writeDump("MDMP") : temporary.file("absent.dmp");
    const UploadResult result = post(wide(target), c.parameters, wide(dump));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.failure.reason, c.reason) << result.failure.detail;
    EXPECT_FALSE(std::filesystem::exists(recorded(std::string(c.label) + ".head")));
}

const ParameterMap oneField{{u"os", u"x"}};

INSTANTIATE_TEST_SUITE_P(
    Table, EarlyFailure,
    testing::Values(EarlyCase{"fieldName",
                              "http://127.0.0.1:{P}/record/fieldName",
                              {{u"a\"", u""}},
                              true,
                              R::InvalidField},
                    EarlyCase{"otherScheme", "ftp://127.0.0.1:{P}/record/otherScheme", oneField,
                              true, R::InvalidUrl},
                    EarlyCase{"noHost", "http:///record/noHost", oneField, true, R::InvalidUrl},
                    EarlyCase{"missingReport", "http://127.0.0.1:{P}/record/missingReport",
                              oneField, false, R::ReportUnreadable},
                    EarlyCase{"refused", "http://127.0.0.1:{U}/record/refused", oneField, true,
                              R::ConnectionRefused},
                    EarlyCase{"nameNotFound", "http://no-such-host.invalid/record/nameNotFound",
                              oneField, true, R::HostNotFound}),
    [](const auto &info) { return info.param.label; });

// Waits for the recording server to store what it received of a request.
ByteString recordedBody(const std::string &name)
{
    const std::string body = Scripted::instance().records.file(name + ".body");
    eventually([&] { return std::filesystem::exists(body); }, std::chrono::seconds(10));
    return readWholeFile(Scripted::instance().records.file(name + ".body"));
}

ByteString patterned(std::size_t size)
{
    ByteString content(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        content[i] = static_cast<char>((i * 7 + i / 4099) & 0xFF);
    return content;
}

struct StreamCase {
    const char *label;
    std::size_t size;
    bool withFields;
};

void PrintTo(const StreamCase &c, std::ostream *out)
{
    *out << c.label;
}

class StreamedBody : public ScriptedServerTest, public testing::WithParamInterface<StreamCase>
{
};

// The file is read as it is sent, in the pieces the transport asks for; what arrives is
// buildFormBody's body for the announced boundary, byte for byte, with its Content-Length.
TEST_P(StreamedBody, EqualsTheBuiltBody)
{
    const StreamCase &c = GetParam();
    const ParameterMap parameters = c.withFields ? fields : ParameterMap{};
    const std::string dump = writeDump(patterned(c.size));
    const std::string name = std::string("stream-") + c.label;
    ASSERT_TRUE(post(url("/record/" + name), parameters, wide(dump)).succeeded());
    const ByteString body = recordedBody(name);
    const std::string head = readWholeFile(recorded(name + ".head"));
    const std::string contentType = headerValue(head, "Content-Type");
    const WideString boundary =
        wide(contentType.substr(std::string("multipart/form-data; boundary=").size()));
    const Expected<ByteString> builtExpected =
        buildFormBody(parameters, wide(dump), u"upload_file_minidump", boundary);
    ASSERT_TRUE(builtExpected) << builtExpected.failure().detail;
    const ByteString &expected = *builtExpected;
    EXPECT_EQ(headerValue(head, "Content-Length"), std::to_string(expected.size()));
    EXPECT_TRUE(body == expected) << body.size() << " of " << expected.size();
}

constexpr std::size_t piece = 512 * 1024; // as large as the transports' pieces, or larger

INSTANTIATE_TEST_SUITE_P(Table, StreamedBody,
                         testing::Values(StreamCase{"emptyFile", 0, true},
                                         StreamCase{"fieldsOnly", 0, false},
                                         StreamCase{"oneByte", 1, true},
                                         StreamCase{"onePiece", piece, true},
                                         StreamCase{"onePieceAndOneByte", piece + 1, true},
                                         StreamCase{"manyPieces", 9 * piece + 17, false}),
                         [](const auto &info) { return info.param.label; });

// A delimiter in the file that two pieces of the read share is found as well: the request is
// abandoned, and the one that follows is whole under another boundary.
TEST(StreamedBodyThroughFake, BoundaryAcrossTwoPiecesIsDrawnAgain)
{
    TemporaryDirectory temporary;
    for (const std::size_t pullSize : {7, 100, 4096}) {
        std::srand(99);
        const ByteString first = toUtf8(makeBoundary());
        ByteString content = patterned(3 * pullSize + 200);
        // Wherever the head ends, some piece boundary falls inside one of these copies.
        for (std::size_t at = 0; at + first.size() < content.size(); at += first.size() + 1)
            content.replace(at, first.size(), first);
        const std::string dump = temporary.file("straddle.dmp");
        writeWholeFile(dump, content);

        FakeHttpTransport transport;
        transport.pullSize = pullSize;
        transport.chunks = {"Thanks"};
        std::srand(99);
        ASSERT_TRUE(postForm(transport, u"http://h/", oneField, wide(dump), u"f").succeeded());
        const WideString &line = transport.lastRequest.headerLines.at(0);
        const WideString announced = line.substr(line.find(u"=") + 1);
        EXPECT_NE(narrow(announced), first) << pullSize;
        const Expected<ByteString> builtExpected =
            buildFormBody(oneField, wide(dump), u"f", announced);
        ASSERT_TRUE(builtExpected) << builtExpected.failure().detail;
        const ByteString &expected = *builtExpected;
        EXPECT_TRUE(transport.sentBody == expected) << pullSize;
        EXPECT_EQ(transport.exchanges, 2) << pullSize;
    }
}

struct ChangeCase {
    const char *label;
    void (*change)(const std::string &dump);
    FailureReason reason;
};

void PrintTo(const ChangeCase &c, std::ostream *out)
{
    *out << c.label;
}

class ChangingReport : public ScriptedServerTest, public testing::WithParamInterface<ChangeCase>
{
};

constexpr std::size_t changedDumpSize = 32 * 1024 * 1024;

// The dump changes while it goes out (the host may still be writing it): the upload fails before
// the body is whole, so that the server never holds a truncated or padded report as complete.
TEST_P(ChangingReport, IsAbandonedBeforeTheBodyIsWhole)
{
    const ChangeCase &c = GetParam();
    const std::string dump = writeDump(ByteString(changedDumpSize, 'z'));
    // Written an hour ago, as a host's dump usually is: a change now gets a later time stamp even
    // on a file system whose clock ticks coarsely.
    std::filesystem::last_write_time(std::filesystem::u8path(dump),
                                     std::filesystem::file_time_type::clock::now() -
                                         std::chrono::hours(1));
    const std::string name = std::string("changed-") + c.label;
    bool changed = false;
    const UploadProgress progress = [&](std::uint64_t sent, std::uint64_t) {
        if (!changed && sent >= 1024 * 1024) {
            c.change(dump);
            changed = true;
        }
        return true;
    };
    const UploadResult result = post(url("/record/" + name), fields, wide(dump), {}, progress);
    EXPECT_TRUE(changed);
    EXPECT_EQ(result.failure.reason, c.reason) << result.failure.detail;
    const ByteString body = recordedBody(name + ".partial");
    const std::string head = readWholeFile(recorded(name + ".partial.head"));
    EXPECT_LT(body.size(), std::stoull("0" + headerValue(head, "Content-Length")));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChangingReport,
    testing::Values(ChangeCase{"shrunk",
                               [](const std::string &dump) {
                                   std::filesystem::resize_file(std::filesystem::u8path(dump),
                                                                changedDumpSize / 2);
                               },
                               R::ReportChanged},
                    ChangeCase{"grown",
                               [](const std::string &dump) {
                                   std::ofstream(dump, std::ios::binary | std::ios::app) << "more";
                               },
                               R::ReportChanged},
                    // The same size, other bytes: the host wrote the dump again over the old one.
                    ChangeCase{"rewrittenInPlace",
                               [](const std::string &dump) {
                                   std::fstream file(dump, std::ios::binary | std::ios::in |
                                                               std::ios::out);
                                   file << ByteString(changedDumpSize, 'n');
                               },
                               R::ReportChanged}),
    [](const auto &info) { return info.param.label; });

// Bytes sent never go down and end at the body's size; the totals are that size throughout.
TEST_F(ScriptedServerTest, ProgressRisesToTheWholeBody)
{
    std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
    const UploadProgress progress = [&](std::uint64_t sent, std::uint64_t total) {
        seen.emplace_back(sent, total);
        return true;
    };
    ASSERT_TRUE(
        post(url("/record/progress"), fields, wide(writeDump(patterned(3 * piece))), {}, progress)
            .succeeded());
    const ByteString body = recordedBody("progress");
    ASSERT_FALSE(seen.empty());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].second, body.size());
        if (i > 0) {
            EXPECT_GE(seen[i].first, seen[i - 1].first);
        }
    }
    EXPECT_EQ(seen.back().first, body.size());
}

struct CancelCase {
    const char *label;
    const char *path;
    std::size_t dumpSize;
    bool whenAllSent; // cancel once the body is out, while waiting for the answer
};

void PrintTo(const CancelCase &c, std::ostream *out)
{
    *out << c.label;
}

class Cancel : public ScriptedServerTest, public testing::WithParamInterface<CancelCase>
{
};

// The callback's false ends the exchange, whatever the server does meanwhile; without it these
// servers would hold the upload until the default limits end it, as a time-out.
TEST_P(Cancel, EndsTheExchange)
{
    const CancelCase &c = GetParam();
    int calls = 0;
    const UploadProgress progress = [&](std::uint64_t sent, std::uint64_t total) {
        return !(c.whenAllSent ? sent == total : ++calls > 3);
    };
    const UploadResult result =
        post(url(c.path), fields, wide(writeDump(ByteString(c.dumpSize, 'c'))), {}, progress);
    EXPECT_EQ(result.failure.reason, R::Cancelled) << result.failure.detail;
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.responseText, u"");
}

INSTANTIATE_TEST_SUITE_P(
    Table, Cancel,
    testing::Values(CancelCase{"whileSending", "/deaf", beyondSocketBuffers, false},
                    CancelCase{"whileWaitingForTheAnswer", "/silent", 100, true},
                    CancelCase{"whileTheAnswerTrickles", "/header-trickle", 100, true}),
    [](const auto &info) { return info.param.label; });

// A report path that names a FIFO would block an open for reading until a writer comes.
TEST_F(ScriptedServerTest, FifoAsReportFailsWithoutBlocking)
{
    const std::string fifo = temporary.file("fifo.dmp");
    if (!makeFifo(fifo))
        GTEST_SKIP() << "no FIFO on this platform";
    EXPECT_EQ(post(url("/record/fifo"), fields, wide(fifo)).failure.reason, R::ReportUnreadable);
    EXPECT_FALSE(std::filesystem::exists(recorded("fifo.head")));
}

// A full-memory dump can pass 4 GiB, beyond what 32 bits can count (WinINet's dwBufferTotal).
TEST_F(ScriptedServerTest, ReportBeyondFourGibibytesGoesOutWhole)
{
    const std::string dump = temporary.file("large.dmp");
    ASSERT_TRUE(makeSparseFile(dump, (4ull << 30) + 1));
    const UploadResult result = post(url("/sink"), fields, wide(dump));
    EXPECT_TRUE(result.succeeded()) << result.failure.detail;
    EXPECT_EQ(result.responseText, u"OK");
}

// A body larger than the transport can announce fails before anything is sent.
TEST(TooLargeForTheTransport, FailsBeforeSending)
{
    TemporaryDirectory temporary;
    writeWholeFile(temporary.file("r.dmp"), "MDMP");
    FakeHttpTransport transport;
    transport.maximumBody = 100;
    const UploadResult result =
        postForm(transport, u"http://h/", oneField, wide(temporary.file("r.dmp")), u"f");
    EXPECT_EQ(result.failure.reason, R::ReportTooLarge);
    EXPECT_EQ(transport.exchanges, 0);
}

struct UrlCase {
    const char *label;
    const char16_t *url;
    bool parsed;
    bool secure = false;
    const char16_t *host = u"";
    const char16_t *path = u"";
    std::uint16_t port = 0;
    const char *address = nullptr;
};

void PrintTo(const UrlCase &c, std::ostream *out)
{
    *out << c.label;
}

class UploadUrlParsing : public testing::TestWithParam<UrlCase>
{
};

// One reading of the upload URL for every transport.
TEST_P(UploadUrlParsing, FollowsTheLimits)
{
    const UrlCase &c = GetParam();
    const std::optional<UploadUrl> url = parseUploadUrl(c.url);
    ASSERT_EQ(url.has_value(), c.parsed);
    if (!c.parsed)
        return;
    EXPECT_EQ(url->secure, c.secure);
    EXPECT_EQ(narrow(url->host), narrow(c.host));
    EXPECT_EQ(narrow(url->path), narrow(c.path));
    EXPECT_EQ(url->port, c.port);
    if (c.address) {
        EXPECT_EQ(url->address(), c.address);
    }
}

const WideString host255(255, u'h');
const WideString longHostUrl = u"http://" + WideString(255, u'h') + u"/";
const WideString tooLongHostUrl = u"http://" + WideString(256, u'h') + u"/";
const WideString longPathUrl = u"http://h/" + WideString(70000, u'p');

INSTANTIATE_TEST_SUITE_P(
    Table, UploadUrlParsing,
    testing::Values(
        UrlCase{"httpDefaultPort", u"http://reports.example/upload.php", true, false,
                u"reports.example", u"/upload.php", 80, "http://reports.example:80/upload.php"},
        UrlCase{"httpsDefaultPort", u"https://reports.example", true, true, u"reports.example", u"",
                443, "https://reports.example:443/"},
        UrlCase{"portAsWritten", u"https://h:8443/a?b=c&d", true, true, u"h", u"/a?b=c&d", 8443,
                "https://h:8443/a?b=c&d"},
        UrlCase{"credentialsDropped", u"http://user:pw@h:81/p", true, false, u"h", u"/p", 81,
                "http://h:81/p"},
        UrlCase{"ipv6", u"http://[::1]:8080/p", true, false, u"[::1]", u"/p", 8080,
                "http://[::1]:8080/p"},
        UrlCase{"pathEscaped", u"http://h/a b\u00e9", true, false, u"h", u"/a b\u00e9", 80,
                "http://h:80/a%20b%C3%A9"},
        UrlCase{"queryWithoutPath", u"http://h?x=1", true, false, u"h", u"?x=1", 80,
                "http://h:80/?x=1"},
        UrlCase{"host255", longHostUrl.c_str(), true, false, host255.c_str(), u"/", 80, nullptr},
        UrlCase{"host256", tooLongHostUrl.c_str(), false},
        UrlCase{"longPath", longPathUrl.c_str(), true, false, u"h", longPathUrl.c_str() + 8, 80,
                nullptr},
        // A fragment is the client's own: it is never sent.
        UrlCase{"fragmentDropped", u"http://h/a?b=c#d/e?f", true, false, u"h", u"/a?b=c", 80,
                "http://h:80/a?b=c"},
        UrlCase{"fragmentOnly", u"http://h#top", true, false, u"h", u"", 80, "http://h:80/"},
        UrlCase{"escapedNumberSign", u"http://h/a%23b", true, false, u"h", u"/a%23b", 80,
                "http://h:80/a%23b"},
        UrlCase{"capitalScheme", u"HTTPS://h/", false}, UrlCase{"otherScheme", u"ftp://h/", false},
        UrlCase{"noScheme", u"reports.example/upload.php", false},
        UrlCase{"noHost", u"http:///upload.php", false},
        UrlCase{"spaceInHost", u"http://a b/", false},
        UrlCase{"portTooLarge", u"http://h:65536/", false},
        UrlCase{"portZero", u"http://h:0/", false}, UrlCase{"portEmpty", u"http://h:/", false},
        UrlCase{"portNotANumber", u"http://h:8o/", false}),
    [](const auto &info) { return info.param.label; });

// PHP's own multipart parser reads back what was sent.
class PhpParser : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        php = std::make_unique<LoopbackServer>();
        if (!php->start({"php", "-d", "upload_max_filesize=64M", "-d", "post_max_size=64M", "-S",
                         "127.0.0.1:0", supportDirectory() + "/multipart_echo.php"},
                        LoopbackServer::PortStream::Stderr))
            php.reset();
    }
    static void TearDownTestSuite() { php.reset(); }

    static std::unique_ptr<LoopbackServer> php;
    TemporaryDirectory temporary;
};
std::unique_ptr<LoopbackServer> PhpParser::php;

std::string fromHex(const std::string &hex)
{
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

TEST_F(PhpParser, ReadsTheFieldsAndTheFileByteForByte)
{
    ASSERT_TRUE(php) << "php -S did not start";
    std::filesystem::create_directories(temporary.file("dumps/app"));
    const std::string dump = temporary.file("dumps/app/crash-7.dmp");
    ByteString content(1024 * 1024 + 13, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>((i * 7919) >> 5);
    content.replace(100, 4, "\r\n--");
    writeWholeFile(dump, content);

    const ParameterMap fields{
        {u"comments_", u"me@example.org\nIt said \"Saving\u2026\" and then froze\r\n\u00E9"},
        {u"os", u"Debian 12"},
        {u"prod", u"Orvel"},
        {u"ver", u""}};
    const UploadResult result = post(wide(php->url("/upload.php")), fields, wide(dump));
    ASSERT_TRUE(result.succeeded()) << result.failure.detail;
    EXPECT_EQ(result.status, 200);
    const WideString &text = result.responseText;

    std::map<std::string, std::string> parsedFields;
    std::istringstream lines(narrow(text));
    bool fileSeen = false;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string kind, name, value, filename, size, error, bytes;
        words >> kind >> name;
        if (kind == "field") {
            words >> value;
            parsedFields[fromHex(name)] = fromHex(value);
        } else {
            words >> filename >> size >> error >> bytes;
            fileSeen = true;
            EXPECT_EQ(fromHex(name), "upload_file_minidump");
            EXPECT_EQ(fromHex(filename), "crash-7.dmp");
            EXPECT_EQ(error, "0");
            EXPECT_EQ(size, std::to_string(content.size()));
            EXPECT_TRUE(fromHex(bytes) == content);
        }
    }
    EXPECT_TRUE(fileSeen);
    std::map<std::string, std::string> sent;
    for (const auto &field : fields)
        sent[narrow(field.first)] = narrow(field.second);
    EXPECT_EQ(parsedFields, sent);
}

// A host name by which the TLS servers' own certificates are valid for the platform's check.
std::string tlsHost()
{
    return certificateCheckMatchesIpAddresses() ? "127.0.0.1" : "localhost";
}

// HTTPS against servers whose certificates the test makes; the transport is made to trust the
// test's own authority.
class Tls : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        certificates = std::make_unique<TemporaryDirectory>();
        made = runHelper({supportDirectory() + "/make_test_certificates.sh", certificates->path()});
        if (made)
            transport = makeTrustingTransport(readWholeFile(certificates->file("ca.pem")));
    }
    static void TearDownTestSuite()
    {
        servers.clear();
        transport.reset();
        certificates.reset();
    }

    static LoopbackServer *server(const std::string &certificate)
    {
        auto &slot = servers[certificate];
        if (!slot) {
            slot = std::make_unique<LoopbackServer>();
            if (!startScriptedServer(*slot, {"--tls", certificates->file(certificate + ".pem"),
                                             certificates->file(certificate + ".key")}))
                return nullptr;
        }
        return slot.get();
    }

    UploadResult postTo(const std::string &certificate, const std::string &host)
    {
        LoopbackServer *tlsServer = server(certificate);
        EXPECT_TRUE(tlsServer);
        if (!tlsServer)
            return {};
        writeWholeFile(temporary.file("r.dmp"), "MDMP");
        const std::string target =
            "https://" + host + ":" + std::to_string(tlsServer->port()) + "/reply/200/secure";
        return postForm(*transport, wide(target), {{u"os", u"x"}}, wide(temporary.file("r.dmp")),
                        u"f");
    }

    void SetUp() override
    {
        ASSERT_TRUE(made);
        ASSERT_TRUE(transport);
    }

    static std::unique_ptr<TemporaryDirectory> certificates;
    static std::map<std::string, std::unique_ptr<LoopbackServer>> servers;
    static std::unique_ptr<HttpTransport> transport;
    static bool made;
    TemporaryDirectory temporary;
};
std::unique_ptr<TemporaryDirectory> Tls::certificates;
std::map<std::string, std::unique_ptr<LoopbackServer>> Tls::servers;
std::unique_ptr<HttpTransport> Tls::transport;
bool Tls::made = false;

TEST_F(Tls, TrustedCertificateSucceeds)
{
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        if (host == "127.0.0.1" && !certificateCheckMatchesIpAddresses())
            continue;
        const UploadResult result = postTo("server", host);
        EXPECT_TRUE(result.succeeded()) << host << ": " << result.failure.detail;
        EXPECT_EQ(result.status, 200);
        EXPECT_EQ(result.responseText, u"secure");
    }
}

TEST_F(Tls, CertificateForAnotherHostFails)
{
    const UploadResult result = postTo("wronghost", tlsHost());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.failure.reason, R::CertificateRefused) << result.failure.detail;
    EXPECT_EQ(result.responseText, u"");
}

// Not even the variables that name trusted certificates to other programs make it pass.
TEST_F(Tls, UntrustedCertificateFails)
{
    const std::string rogue = certificates->file("rogue-ca.pem");
    const std::pair<const char *, std::string> variables[] = {
        {"SSL_CERT_FILE", rogue},
        {"CURL_CA_BUNDLE", rogue},
        {"SSL_CERT_DIR", certificates->path()}};
    for (const auto &variable : variables)
        setEnvironment(variable.first, variable.second.c_str());
    const UploadResult result = postTo("untrusted", tlsHost());
    for (const auto &variable : variables)
        setEnvironment(variable.first, nullptr);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.responseText, u"");
    EXPECT_EQ(result.failure.reason, R::CertificateRefused) << result.failure.detail;
}

// The program's own transport trusts the system's store only, not the test's authority.
TEST_F(Tls, TheProgramsTransportDoesNotTrustTheTestAuthority)
{
    if (trustReachesEveryTransport())
        GTEST_SKIP() << "the test authority is in this installation's own store";
    LoopbackServer *tlsServer = server("server");
    ASSERT_TRUE(tlsServer);
    writeWholeFile(temporary.file("r.dmp"), "MDMP");
    const std::string target =
        "https://" + tlsHost() + ":" + std::to_string(tlsServer->port()) + "/reply/200/secure";
    const UploadResult result = post(wide(target), {{u"os", u"x"}}, wide(temporary.file("r.dmp")));
    EXPECT_EQ(result.failure.reason, R::CertificateRefused) << result.failure.detail;
}

TEST_F(Tls, PlainHttpToTlsServerFails)
{
    LoopbackServer *tlsServer = server("server");
    ASSERT_TRUE(tlsServer);
    writeWholeFile(temporary.file("r.dmp"), "MDMP");
    const UploadResult result =
        post(wide(tlsServer->url("/reply/200/x")), {}, wide(temporary.file("r.dmp")), 2000);
    EXPECT_FALSE(result.succeeded());
    EXPECT_EQ(result.status, 0);
}

// TLS session secrets go nowhere: the file that SSLKEYLOGFILE names is neither made nor written.
// The variable is set before this process's first exchange, as a user's environment would be.
TEST_F(Tls, SessionKeysAreNotLoggedWhereTheEnvironmentSays)
{
    const std::string keyLog = temporary.file("keys.log");
    setEnvironment("SSLKEYLOGFILE", keyLog.c_str());
    const std::unique_ptr<HttpTransport> fresh =
        makeTrustingTransport(readWholeFile(certificates->file("ca.pem")));
    LoopbackServer *tlsServer = server("server");
    ASSERT_TRUE(tlsServer);
    writeWholeFile(temporary.file("r.dmp"), "MDMP");
    const std::string target =
        "https://" + tlsHost() + ":" + std::to_string(tlsServer->port()) + "/reply/200/secure";
    const UploadResult result =
        postForm(*fresh, wide(target), {{u"os", u"x"}}, wide(temporary.file("r.dmp")), u"f");
    setEnvironment("SSLKEYLOGFILE", nullptr);
    EXPECT_TRUE(result.succeeded()) << result.failure.detail;
    EXPECT_FALSE(std::filesystem::exists(keyLog));
}

// The failures that cannot be caused for real, and the rules that a real server cannot show on
// every platform, go through the stand-in of the platform's transport.
class ThroughFake : public testing::Test
{
protected:
    void SetUp() override { writeWholeFile(temporary.file("r.dmp"), ByteString(300000, 'r')); }
    UploadResult post(const UploadProgress &progress = {})
    {
        return postForm(transport, u"http://h/", oneField, wide(temporary.file("r.dmp")), u"f",
                        ExchangeSettings::withProgress(progress));
    }

    TemporaryDirectory temporary;
    FakeHttpTransport transport;
};

// A platform that cannot set up its client, connection or request says so, and why.
TEST_F(ThroughFake, TransportThatCannotStartKeepsItsReason)
{
    transport.failBeforeSending =
        UploadFailure{FailureReason::HostNotFound, 0, "scripted: the request cannot be opened"};
    const UploadResult result = post();
    EXPECT_EQ(result.failure.reason, R::HostNotFound);
    EXPECT_EQ(result.failure.detail, "scripted: the request cannot be opened");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(transport.exchanges, 1);
}

// A 200 that comes before the whole report was sent is no success: the server cannot have
// stored the report that was announced.
TEST_F(ThroughFake, AcceptanceBeforeTheWholeReportIsNoSuccess)
{
    transport.answerAfter = 64 * 1024;
    transport.chunks = {"Thanks"};
    const UploadResult result = post();
    EXPECT_FALSE(transport.bodyComplete);
    EXPECT_EQ(result.failure.reason, R::ConnectionLost) << result.failure.detail;
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.responseText, u"");
}

// Once the exchange is over, the progress callback hears the final count, even from a transport
// that moved everything before it asked once; after a cancel it hears nothing more.
TEST_F(ThroughFake, ProgressEndsWithTheFinalCountUnlessCancelled)
{
    transport.chunks = {"Thanks"};
    std::vector<std::uint64_t> seen;
    std::uint64_t total = 0;
    ASSERT_TRUE(post([&](std::uint64_t sent, std::uint64_t whole) {
                    seen.push_back(sent);
                    total = whole;
                    return true;
                }).succeeded());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen.back(), total);
    EXPECT_EQ(transport.sentBody.size(), total);

    // A real server that never answers: the cancel is the last call the callback gets.
    seen.clear();
    const UploadResult cancelled =
        postForm(platformTransport(), wide(Scripted::instance().server.url("/silent")), oneField,
                 wide(temporary.file("r.dmp")), u"f",
                 ExchangeSettings::withProgress([&](std::uint64_t sent, std::uint64_t whole) {
                     seen.push_back(sent);
                     return sent < whole;
                 }));
    EXPECT_EQ(cancelled.failure.reason, R::Cancelled);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(std::count(seen.begin(), seen.end(), transport.sentBody.size()), 1);
}

struct ReadCase {
    const char *label;
    std::optional<ByteString> contentLength;
    ByteString body;
    bool result;
};

void PrintTo(const ReadCase &c, std::ostream *out)
{
    *out << c.label;
}

class ResponseReading : public testing::TestWithParam<ReadCase>
{
};

// What a server claims in its Content-Length is checked against what arrives, never trusted for
// memory; bodies above 16 MiB are refused.
TEST_P(ResponseReading, ChecksTheLength)
{
    const ReadCase &c = GetParam();
    TemporaryDirectory temporary;
    writeWholeFile(temporary.file("r.dmp"), "MDMP");
    FakeHttpTransport transport;
    transport.contentLength = c.contentLength;
    transport.chunks = {c.body};
    const UploadResult result =
        postForm(transport, u"http://h/", oneField, wide(temporary.file("r.dmp")), u"f");
    EXPECT_EQ(result.succeeded(), c.result) << result.failure.detail;
    EXPECT_EQ(result.responseText.size(), c.result ? fromUtf8(c.body).size() : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ResponseReading,
    testing::Values(
        ReadCase{"lengthMatches", "6", "Thanks", true},
        ReadCase{"lengthWithSpaceAndSign", " +6", "Thanks", true},
        ReadCase{"noLength", std::nullopt, "Thanks", true},
        ReadCase{"shorterThanClaimed", "10", "Thanks", false},
        ReadCase{"longerThanClaimed", "3", "Thanks", false}, ReadCase{"negative", "-1", "", false},
        ReadCase{"notANumberMeansZero", "abc", "", true},
        ReadCase{"notANumberWithBody", "abc", "Thanks", false},
        ReadCase{"largest32Bit", "2147483647", "Thanks", false},
        ReadCase{"beyond32Bits", "99999999999999999999", "Thanks", false},
        ReadCase{"exactlyTheLimit", std::nullopt, ByteString(16 * 1024 * 1024, 'a'), true},
        ReadCase{"pastTheLimit", std::nullopt, ByteString(16 * 1024 * 1024 + 1, 'a'), false}),
    [](const auto &info) { return info.param.label; });

} // namespace
