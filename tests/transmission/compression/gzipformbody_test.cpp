#include "formrequest.h"
#include "httpclient.h"
#include "reportpreparation.h"
#include "textconversion.h"

#include "compressiontesting.h"
#include "gunzip.h"
#include "loopbackserver.h"
#include "sha256.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>
#include <vector>

namespace
{

ByteString randomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    ByteString bytes(size, '\0');
    for (char &byte : bytes)
        byte = char(random());
    return bytes;
}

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

    static Recorder &instance()
    {
        static Recorder shared;
        return shared;
    }

private:
    Recorder()
    {
        server.start({"python3", supportDirectory() + "/scripted_http_server.py", "--record-dir",
                      records.path()});
    }
};

const ParameterMap fields = {
    {u"comments_", u"user@example.com\nIt crashed \"while saving\" \u00e9t\u00e9."},
    {u"os", u"Linux 6.1 x86_64"},
    {u"prod", u"Vistrel Studio"},
    {u"ver", u"1.0.0.101"},
};

// Sends body to url through the platform's client as the compressed upload does; the status,
// or 0.
int sendTo(const std::string &url, GzipFormBodySource &body, const WideString &boundary)
{
    HttpClient &client = platformHttpClient();
    HttpClient::UrlParts parts;
    if (!client.splitUrl(wide(url), parts))
        return 0;
    const auto session = client.openSession(u"VistrelCrashReporter/1.0 (test)");
    const auto connection = session ? session->connect(parts.host, parts.port) : nullptr;
    const auto request = connection ? connection->openRequest(u"POST", parts.path, false) : nullptr;
    if (!request || !request->addHeader(contentTypeHeaderLine(boundary)) ||
        !request->addHeader(u"Content-Encoding: gzip"))
        return 0;
    UploadFailure why;
    WideString status;
    if (!request->send(body, {}, why) || !request->queryStatusCode(status))
        return 0;
    return std::stoi(toUtf8(status));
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
    UploadFailure why;
    const auto dump = preparation.waitUntilReady({}, why);
    EXPECT_TRUE(dump) << why.detail;
    if (!dump)
        return sent;
    GzipFormBodySource body;
    sent.boundary = preparation.boundary();
    EXPECT_TRUE(ReportPreparation::openBody(dump, parameters, u"upload_file_minidump",
                                            sent.boundary, body, why))
        << why.detail;
    EXPECT_EQ(sendTo(Recorder::instance().server.url("/record/" + name), body, sent.boundary), 200);
    const std::string stored = Recorder::instance().records.file(name);
    sent.head = readWholeFile(stored + ".head");
    sent.body = readWholeFile(stored + ".body");
    EXPECT_EQ(sent.body.size(), body.size());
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
    ByteString expected;
    ASSERT_TRUE(buildFormBody(parameters, wide(dumpPath), u"upload_file_minidump", sent.boundary,
                              expected));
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

TEST(GzipFormBody, ABoundaryInTheDumpIsDrawnAgain)
{
    TemporaryDirectory work;
    const std::string path = work.file("report.dmp");
    writeWholeFile(path, "");
    CompressionOptions options;
    options.pieceSize = 1 << 16;
    ReportPreparation preparation(wide(path), options);
    // The boundary drawn before the compression lies across the edge of two pieces.
    ByteString bytes = repetitive(3 << 16);
    bytes.replace((1 << 16) - 20, 43, toUtf8(preparation.boundary()));
    writeWholeFile(path, bytes);

    const Sent sent = prepareAndSend("boundary-drawn-again", path, fields, options, &preparation);
    EXPECT_NE(sent.boundary, preparation.boundary());
    expectFormOf(sent, path, fields);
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

TEST(GzipFormBody, TheReferenceCollectorStoresTheDumpByteForByte)
{
    TemporaryDirectory data;
    TemporaryDirectory folder;
    LoopbackServer collector;
    ASSERT_TRUE(
        collector.start({supportDirectory() + "/../../scripts/run-collector.sh", "0", data.path()},
                        LoopbackServer::PortStream::Stderr))
        << "the collector did not start";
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
    WideString boundary = preparation.boundary();
    GzipFormBodySource body;
    ASSERT_TRUE(
        ReportPreparation::openBody(dump, fields, u"upload_file_minidump", boundary, body, why));
    EXPECT_EQ(sendTo(collector.url("/upload.php"), body, boundary), 200);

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
