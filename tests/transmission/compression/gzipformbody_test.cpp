#include "compressedformupload.h"
#include "formrequest.h"
#include "httptransport.h"
#include "reportpreparation.h"
#include "textconversion.h"

#include "announcedboundary.h"
#include "compressiontesting.h"
#include "firstdraws.h"
#include "gunzip.h"
#include "loopbackserver.h"
#include "sha256.h"
#include "testservers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace
{

// Text with long repeats, so that it compresses well, as most of a dump does.
ByteString repetitive(std::size_t size)
{
    ByteString bytes;
    for (int i = 0; bytes.size() < size; ++i)
        bytes += "frame " + std::to_string(i % 977) + " of QApplication::exec\n";
    bytes.resize(size);
    return bytes;
}

// The loopback server that records each request's head and body.
struct Recorder {
    TemporaryDirectory records;
    LoopbackServer server;
    bool started = false;

    static Recorder &instance()
    {
        static Recorder shared;
        return shared;
    }

private:
    Recorder()
    {
        started = !records.path().empty() &&
                  startScriptedServer(server, {"--record-dir", records.path()});
    }
};

const ParameterMap fields = {
    {u"comments_", u"user@example.com\nIt crashed \"while saving\" \u00e9t\u00e9."},
    {u"os", u"Linux 6.1 x86_64"},
    {u"prod", u"Vistrel Studio"},
    {u"ver", u"1.0.0.101"},
};

HttpTransport &transport()
{
    static const std::unique_ptr<HttpTransport> platform = makePlatformTransport();
    return *platform;
}

struct Sent {
    ByteString head;
    ByteString body; // as it arrived, compressed
    WideString boundary;
};

// Prepares the dump, opens the body at the "click" and sends it to /record/name.
Sent prepareAndSend(const std::string &name, const std::string &dumpPath,
                    const ParameterMap &parameters, const CompressionOptions &options,
                    ReportPreparation *given = nullptr)
{
    std::unique_ptr<ReportPreparation> own;
    ReportPreparation &preparation =
        given ? *given : *(own = std::make_unique<ReportPreparation>(wide(dumpPath), options));
    preparation.start();
    Sent sent;
    Recorder &recorder = Recorder::instance();
    EXPECT_TRUE(recorder.started) << "the recording server did not start";
    if (!recorder.started)
        return sent;
    UploadFailure why;
    const auto dump = preparation.waitUntilReady({}, why);
    EXPECT_TRUE(dump) << why.detail;
    if (!dump)
        return sent;
    const UploadResult result =
        postCompressedForm(transport(), wide(recorder.server.url("/record/" + name)), parameters,
                           dump, dump->path, u"upload_file_minidump");
    EXPECT_TRUE(result.succeeded()) << result.failure.detail;
    // The answer names what the server stored: a body cut short goes under another name.
    EXPECT_EQ(result.responseText, fromUtf8("recorded " + name));
    const std::string stored = recorder.records.file(name);
    sent.head = readWholeFile(stored + ".head");
    sent.body = readWholeFile(stored + ".body");
    sent.boundary = announcedBoundary(sent.head);
    return sent;
}

// The decoded body is buildFormBody's under the boundary that was announced, and the request
// says how it is coded and how long it is.
void expectFormOf(const Sent &sent, const std::string &dumpPath, const ParameterMap &parameters)
{
    EXPECT_NE(sent.head.find("\r\nContent-Encoding: gzip\r\n"), ByteString::npos);
    EXPECT_NE(sent.head.find("\r\nContent-Length: " + std::to_string(sent.body.size()) + "\r\n"),
              ByteString::npos);
    EXPECT_NE(sent.head.find(toUtf8(contentTypeHeaderLine(sent.boundary)) + "\r\n"),
              ByteString::npos);
    ByteString decoded;
    ASSERT_TRUE(gunzip(sent.body, decoded));
    const Expected<ByteString> builtExpected =
        buildFormBody(parameters, wide(dumpPath), u"upload_file_minidump", sent.boundary);
    ASSERT_TRUE(builtExpected) << builtExpected.failure().detail;
    const ByteString &expected = *builtExpected;
    EXPECT_EQ(decoded.size(), expected.size());
    EXPECT_TRUE(decoded == expected);
}

// The file part's bytes of a decoded body.
ByteString filePartOf(const ByteString &decoded, const WideString &boundary)
{
    const std::size_t start = decoded.find("application/octet-stream\r\n\r\n");
    const std::size_t end = decoded.rfind("\r\n--" + toUtf8(boundary) + "--\r\n");
    if (start == ByteString::npos || end == ByteString::npos)
        return {};
    return decoded.substr(start + 28, end - start - 28);
}

TEST(GzipFormBody, TheDecodedBodyIsTheFormAndTheDumpArrivesWhole)
{
    struct Case {
        const char *name;
        ByteString dump;
        ParameterMap parameters;
        std::size_t pieceSize;
        std::uint64_t memoryLimit;
    };
    const Case cases[] = {
        {"empty-dump", "", fields, 1 << 20, 8 << 20},
        {"one-piece", repetitive(300000), fields, 1 << 20, 8 << 20},
        {"many-pieces", repetitive(3 << 20) + randomBytes(1 << 20, 2), fields, 1 << 16, 8 << 20},
        {"many-pieces-on-disk", randomBytes(2 << 20, 3) + repetitive(2 << 20), fields, 1 << 18,
         1 << 16},
        {"fields-only",
         "",
         {{u"comments_", u"\nnothing typed"}, {u"prod", u"Vistrel"}},
         1 << 20,
         8 << 20},
        {"no-fields", repetitive(100000), {}, 1 << 20, 8 << 20},
    };
    TemporaryDirectory work;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = work.file(std::string(c.name) + ".dmp");
        writeWholeFile(path, c.dump);
        CompressionOptions options;
        options.pieceSize = c.pieceSize;
        options.memoryLimit = c.memoryLimit;
        const Sent sent = prepareAndSend(c.name, path, c.parameters, options);
        expectFormOf(sent, path, c.parameters);

        ByteString decoded;
        ASSERT_TRUE(gunzip(sent.body, decoded));
        EXPECT_EQ(sha256Hex(filePartOf(decoded, sent.boundary)), sha256Hex(readWholeFile(path)));
    }
}

// How a form goes out: as is, gzip-coded, or gzip-coded to a server that takes no coded bodies
// and then as is.
enum class Way { AsIs, Gzip, RefusedThenAsIs };

struct WayCase {
    const char *label;
    Way way;
};

// A dump for every way, made afresh before each upload: rand() is seeded as a fresh process has it
// when the content is made, so that the boundaries it holds are the ones that upload draws first.
struct HeldCase {
    const char *label;
    // The content, with boundaries it holds that no upload may go out under.
    std::function<ByteString(std::vector<std::string> &held)> content;
};

// The boundary every process draws first; rand() is then seeded as a fresh process has it.
std::string firstDraw()
{
    std::srand(1);
    const std::string first = toUtf8(makeBoundary());
    std::srand(1);
    return first;
}

const HeldCase heldCases[] = {
    {"no-boundary",
     [](std::vector<std::string> &held) {
         held.clear();
         return repetitive(300000);
     }},
    // The first hundred boundaries every process draws, the first inside a run of hyphens.
    {"first-draws",
     [](std::vector<std::string> &held) { return reportHoldingFirstDraws(100, held); }},
    // The first boundary drawn, across the edge of two pieces of the compression.
    {"first-draw-across-pieces",
     [](std::vector<std::string> &held) {
         held = {firstDraw()};
         ByteString bytes = repetitive(3 << 16);
         bytes.replace((1 << 16) - 20, held[0].size(), held[0]);
         return bytes;
     }},
};

// One way sends the dump whole, under a boundary that neither the fields nor the dump hold, as
// buildFormBody's body for that boundary.
void expectSentWhole(const HeldCase &held, const WayCase &way, TemporaryDirectory &work)
{
    const std::string name = std::string(held.label) + "." + way.label;
    SCOPED_TRACE(name);
    Recorder &recorder = Recorder::instance();
    ASSERT_TRUE(recorder.started) << "the recording server did not start";
    const std::string path = work.file(name + ".dmp");
    std::vector<std::string> holds;
    writeWholeFile(path, held.content(holds));

    UploadResult result;
    int toldAsIs = 0;
    if (way.way == Way::AsIs) {
        result = postForm(transport(), wide(recorder.server.url("/record/" + name)), fields,
                          wide(path), u"upload_file_minidump");
    } else {
        CompressionOptions options;
        options.pieceSize = 1 << 16;
        ReportPreparation preparation(wide(path), options);
        if (!holds.empty())
            EXPECT_EQ(toUtf8(preparation.boundary()), holds[0]);
        preparation.start();
        UploadFailure why;
        const auto dump = preparation.waitUntilReady({}, why);
        ASSERT_TRUE(dump) << why.detail;
        const std::string scenario = way.way == Way::Gzip ? "/record/" : "/identity-only/";
        result =
            postCompressedForm(transport(), wide(recorder.server.url(scenario + name)), fields,
                               dump, wide(path), u"upload_file_minidump", {}, [&] { ++toldAsIs; });
    }
    ASSERT_TRUE(result.succeeded()) << result.failure.detail;
    EXPECT_EQ(result.responseText, fromUtf8("recorded " + name));
    EXPECT_EQ(toldAsIs, way.way == Way::RefusedThenAsIs ? 1 : 0);

    Sent sent;
    sent.head = readWholeFile(recorder.records.file(name + ".head"));
    sent.body = readWholeFile(recorder.records.file(name + ".body"));
    sent.boundary = announcedBoundary(sent.head);
    EXPECT_EQ(std::count(holds.begin(), holds.end(), toUtf8(sent.boundary)), 0)
        << toUtf8(sent.boundary);
    if (way.way == Way::Gzip)
        return expectFormOf(sent, path, fields);
    EXPECT_EQ(sent.head.find("Content-Encoding"), ByteString::npos);
    const Expected<ByteString> expected =
        buildFormBody(fields, wide(path), u"upload_file_minidump", sent.boundary);
    ASSERT_TRUE(expected) << expected.failure().detail;
    EXPECT_TRUE(sent.body == *expected);
}

// The same dumps every way a form goes out: the one body factory draws and opens both bodies.
TEST(FormBodies, EveryWaySendsTheDumpUnderABoundaryItDoesNotHold)
{
    const WayCase ways[] = {
        {"as-is", Way::AsIs},
        {"gzip", Way::Gzip},
        {"refused-then-as-is", Way::RefusedThenAsIs},
    };
    TemporaryDirectory work;
    for (const HeldCase &held : heldCases)
        for (const WayCase &way : ways)
            expectSentWhole(held, way, work);
}

// The compressed form frames the file's part as the form sent as is does: a quote, CR or LF in
// the path goes out escaped.
TEST(GzipFormBody, TheFilenameIsEscapedAsInTheFormAsIs)
{
    if (!fileNamesMayHoldQuotes())
        GTEST_SKIP() << "no file name here holds a quote, CR or LF";
    TemporaryDirectory work;
    std::filesystem::create_directories(work.file("a\"b'c"));
    const std::string path = work.file("a\"b'c/na\"me\r\n;x=y.dmp");
    writeWholeFile(path, repetitive(100000));
    CompressionOptions options;
    const Sent sent = prepareAndSend("quoted-name", path, fields, options);
    expectFormOf(sent, path, fields);
    ByteString decoded;
    ASSERT_TRUE(gunzip(sent.body, decoded));
    const ByteString attribute =
        "; filename=\"" + work.path() + "/a%22b'c/na%22me%0D%0A;x=y.dmp\"\r\nContent-Type: ";
    EXPECT_NE(decoded.find(attribute), ByteString::npos) << decoded.substr(0, 1000);
}

TEST(GzipFormBody, ADumpChangedBeforeTheClickIsSentAsItIsNow)
{
    TemporaryDirectory work;
    const std::string path = work.file("report.dmp");
    writeWholeFile(path, repetitive(500000));
    CompressionOptions options;
    options.pieceSize = 1 << 16;
    ReportPreparation preparation(wide(path), options);
    preparation.start();
    UploadFailure why;
    ASSERT_TRUE(preparation.waitUntilReady({}, why)) << why.detail;

    // Rewritten after it was compressed: same size, later time of writing.
    const auto written = std::filesystem::last_write_time(path);
    ByteString changed = randomBytes(500000, 11);
    writeWholeFile(path, changed);
    std::filesystem::last_write_time(path, written + std::chrono::seconds(1));

    const Sent sent = prepareAndSend("changed-dump", path, fields, options, &preparation);
    expectFormOf(sent, path, fields);
    ByteString decoded;
    ASSERT_TRUE(gunzip(sent.body, decoded));
    EXPECT_TRUE(filePartOf(decoded, sent.boundary) == changed);
}

TEST(GzipFormBody, A415IsAnsweredWithTheSameReportUncompressed)
{
    TemporaryDirectory records;
    LoopbackServer server;
    ASSERT_TRUE(startScriptedServer(
        server, {"--record-dir", records.path(), "--request-log", records.file("requests.log")}));
    TemporaryDirectory work;
    const std::string path = work.file("report.dmp");
    writeWholeFile(path, repetitive(400000));
    ReportPreparation preparation(wide(path));
    preparation.start();
    UploadFailure why;
    const auto dump = preparation.waitUntilReady({}, why);
    ASSERT_TRUE(dump) << why.detail;

    int toldAsIs = 0;
    const UploadResult result =
        postCompressedForm(transport(), wide(server.url("/identity-only/refused")), fields, dump,
                           dump->path, u"upload_file_minidump", {}, [&] { ++toldAsIs; });
    EXPECT_TRUE(result.succeeded()) << result.failure.detail;
    EXPECT_EQ(result.responseText, u"recorded refused");
    EXPECT_EQ(toldAsIs, 1);
    const ByteString head = readWholeFile(records.file("refused.head"));
    EXPECT_EQ(head.find("Content-Encoding"), ByteString::npos);
    const Expected<ByteString> builtExpected =
        buildFormBody(fields, wide(path), u"upload_file_minidump", announcedBoundary(head));
    ASSERT_TRUE(builtExpected) << builtExpected.failure().detail;
    const ByteString &expected = *builtExpected;
    EXPECT_TRUE(readWholeFile(records.file("refused.body")) == expected);
    // The compressed request, then the same report as is: two requests, no more.
    const std::string log = readWholeFile(records.file("requests.log"));
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2);
}

// The compressed upload of path sends it as is, in one request, under the name name, and tells
// its caller before it goes.
void expectSentAsIs(const std::string &name, const std::shared_ptr<const CompressedDump> &dump,
                    const std::string &path)
{
    Recorder &recorder = Recorder::instance();
    int toldAsIs = 0;
    const UploadResult result =
        postCompressedForm(transport(), wide(recorder.server.url("/record/" + name)), fields, dump,
                           wide(path), u"upload_file_minidump", {}, [&] { ++toldAsIs; });
    EXPECT_TRUE(result.succeeded()) << result.failure.detail;
    EXPECT_EQ(toldAsIs, 1);
    const ByteString head = readWholeFile(recorder.records.file(name + ".head"));
    EXPECT_EQ(head.find("Content-Encoding"), ByteString::npos);
    const Expected<ByteString> builtExpected =
        buildFormBody(fields, wide(path), u"upload_file_minidump", announcedBoundary(head));
    ASSERT_TRUE(builtExpected) << builtExpected.failure().detail;
    const ByteString &expected = *builtExpected;
    EXPECT_TRUE(readWholeFile(recorder.records.file(name + ".body")) == expected);
}

// After a 415 the form as is goes out under the same progress and the same Cancel: the progress
// counts its bytes to its end, and a progress that says stop abandons it, here while its answer
// is awaited from a server that never gives one.
TEST(GzipFormBody, AfterA415TheFormAsIsKeepsProgressAndCancel)
{
    TemporaryDirectory records;
    LoopbackServer server;
    ASSERT_TRUE(startScriptedServer(server, {"--record-dir", records.path()}));
    TemporaryDirectory work;
    const std::string path = work.file("report.dmp");
    writeWholeFile(path, repetitive(400000));
    ReportPreparation preparation(wide(path));
    preparation.start();
    UploadFailure why;
    const auto dump = preparation.waitUntilReady({}, why);
    ASSERT_TRUE(dump) << why.detail;

    bool asIs = false;
    std::uint64_t done = 0, total = 0;
    // Without a cancel the deaf server would hold the request until this.
    ExchangeSettings settings = ExchangeSettings::withTimeout(10000);
    settings.progress = [&](std::uint64_t sent, std::uint64_t of) {
        if (asIs) {
            done = sent;
            total = of;
        }
        return true;
    };
    const UploadResult result =
        postCompressedForm(transport(), wide(server.url("/identity-only/counted")), fields, dump,
                           wide(path), u"upload_file_minidump", settings, [&] { asIs = true; });
    ASSERT_TRUE(result.succeeded()) << result.failure.detail;
    const Expected<ByteString> builtForm =
        buildFormBody(fields, wide(path), u"upload_file_minidump",
                      announcedBoundary(readWholeFile(records.file("counted.head"))));
    ASSERT_TRUE(builtForm) << builtForm.failure().detail;
    const ByteString &form = *builtForm;
    EXPECT_EQ(total, form.size());
    EXPECT_EQ(done, form.size());

    asIs = false;
    settings.progress = [&](std::uint64_t, std::uint64_t) { return !asIs; };
    const UploadResult cancelled =
        postCompressedForm(transport(), wide(server.url("/identity-deaf")), fields, dump,
                           wide(path), u"upload_file_minidump", settings, [&] { asIs = true; });
    EXPECT_TRUE(asIs);
    EXPECT_EQ(cancelled.failure.reason, FailureReason::Cancelled) << cancelled.failure.detail;
}

// A dump whose compressed bytes could not be kept (no private place took a scratch file) goes out
// as is, in one request, and the caller is told before it goes.
TEST(GzipFormBody, ADumpNotKeptGoesAsIs)
{
    TemporaryDirectory work;
    const std::string path = work.file("report.dmp");
    writeWholeFile(path, randomBytes(3 << 20, 9));
    CompressionOptions options;
    options.memoryLimit = 1 << 20;
    options.scratchFolders = {wide(work.file("missing")), wide(work.file("also missing"))};
    ReportPreparation preparation(wide(path), options);
    preparation.start();
    UploadFailure why;
    const auto dump = preparation.waitUntilReady({}, why);
    ASSERT_TRUE(dump) << why.detail;
    ASSERT_TRUE(dump->asIs);
    EXPECT_EQ(dump->deflated.size(), 0u);

    expectSentAsIs("as-is", dump, path);
}

// The report the upload is handed goes out, as is, when the dump was made of another file.
TEST(GzipFormBody, AReportOtherThanTheCompressedDumpGoesAsIs)
{
    TemporaryDirectory work;
    writeWholeFile(work.file("compressed.dmp"), repetitive(100000));
    writeWholeFile(work.file("handed.dmp"), repetitive(50000));
    ReportPreparation preparation(wide(work.file("compressed.dmp")));
    preparation.start();
    UploadFailure why;
    const auto dump = preparation.waitUntilReady({}, why);
    ASSERT_TRUE(dump) << why.detail;
    ASSERT_FALSE(dump->asIs);
    expectSentAsIs("handed", dump, work.file("handed.dmp"));
}

TEST(GzipFormBody, ASubmissionSendsCompressedAndCountsTheReport)
{
    TemporaryDirectory work;
    const std::string path = work.file("report.dmp");
    writeWholeFile(path, repetitive(200000));
    ReportPreparation preparation(wide(path));
    preparation.start();
    UploadFailure why;
    const auto dump = preparation.waitUntilReady({}, why);
    ASSERT_TRUE(dump) << why.detail;

    ReportSubmitter submitter(wide(work.file("checkpoint")), transport());
    const SubmitOutcome outcome =
        submitter.submit(wide(Recorder::instance().server.url("/record/submitted")), fields,
                         wide(path), {}, compressedFormPoster(dump));
    EXPECT_EQ(outcome.result, SubmitResult::Succeeded) << outcome.failure.detail;
    Sent sent;
    sent.head = readWholeFile(Recorder::instance().records.file("submitted.head"));
    sent.body = readWholeFile(Recorder::instance().records.file("submitted.body"));
    sent.boundary = announcedBoundary(sent.head);
    expectFormOf(sent, path, fields);
    EXPECT_NE(readWholeFile(work.file("checkpoint")).find("\r\n1\r\n"), std::string::npos);
}

TEST(GzipFormBody, TheReferenceCollectorStoresTheDumpByteForByte)
{
    TemporaryDirectory data;
    TemporaryDirectory folder;
    LoopbackServer collector;
    ASSERT_TRUE(startReferenceCollector(collector, data.path())) << "the collector did not start";
    const std::string path = folder.file("crash 1.dmp");
    const ByteString content = repetitive(3 << 20) + randomBytes(300000, 5);
    writeWholeFile(path, content);

    CompressionOptions options;
    options.pieceSize = 1 << 18;
    ReportPreparation preparation(wide(path), options);
    preparation.start();
    UploadFailure why;
    const auto dump = preparation.waitUntilReady({}, why);
    ASSERT_TRUE(dump) << why.detail;
    const UploadResult result =
        postCompressedForm(transport(), wide(collector.url("/upload.php")), fields, dump,
                           dump->path, u"upload_file_minidump");
    EXPECT_TRUE(result.succeeded()) << result.failure.detail;

    std::vector<std::filesystem::path> reports;
    for (const auto &entry : std::filesystem::directory_iterator(data.path()))
        reports.push_back(entry.path());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(sha256Hex(readWholeFile((reports[0] / "report.dmp").string())), sha256Hex(content));
    const std::string record = readWholeFile((reports[0] / "report.json").string());
    for (const char *stored : {"\"encoding\": \"gzip\"", "\"prod\": \"Vistrel Studio\""})
        EXPECT_NE(record.find(stored), std::string::npos) << stored << " not in\n" << record;
}

} // namespace
