// buildFormBody on fuzzed fields and file content. A small multipart reader takes the body apart
// again and checks every part against what went in: names and values in map order, then the
// file part with its name, filename (escaped), type and exact bytes, then the closing delimiter.
// The same fields and file then go through postForm to the fake transport, which pulls the streamed
// body in pieces of a fuzzed size: what it receives is buildFormBody's body under the announced
// boundary. The file is also compressed in pieces of a fuzzed size, as the compressed upload does:
// the boundary-shaped texts found are exactly those in the file, and the gzip body under the
// announced boundary, gunzipped, is buildFormBody's body again.
#include "boundaryscan.h"
#include "dumpcompressor.h"
#include "fakehttptransport.h"
#include "formrequest.h"
#include "gunzip.h"
#include "gzipformbodysource.h"
#include "httpformupload.h"
#include "textconversion.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

struct Part {
    ByteString headers;
    ByteString content;
};

// A folder of its own, and in it one whose name holds a quote, CR and LF, which the filename
// attribute carries as %22, %0D and %0A.
const std::string &workDirectory()
{
    static const std::string directory = [] {
        char pattern[] = "/tmp/fuzz-formbody-XXXXXX";
        const char *made = mkdtemp(pattern);
        if (!made)
            std::abort();
        return std::string(made);
    }();
    return directory;
}

const char *const reportFolder = "a\"b\r\nc";
const char *const reportFolderSent = "a%22b%0D%0Ac";

WideString consumeText(FuzzedDataProvider &input, std::size_t maxUnits)
{
    WideString text;
    const std::size_t length = input.ConsumeIntegralInRange<std::size_t>(0, maxUnits);
    for (std::size_t i = 0; i < length && input.remaining_bytes() > 0; ++i)
        text.push_back(input.ConsumeIntegral<char16_t>());
    return text;
}

// Splits a body into its parts; false when the framing is broken.
bool readParts(const ByteString &body, const ByteString &boundary, std::vector<Part> &parts)
{
    const ByteString first = "--" + boundary + "\r\n";
    const ByteString delimiter = "\r\n--" + boundary;
    if (body.compare(0, first.size(), first) != 0)
        return false;
    std::size_t position = first.size();
    for (;;) {
        const std::size_t next = body.find(delimiter, position);
        if (next == ByteString::npos)
            return false;
        const ByteString part = body.substr(position, next - position);
        const std::size_t headerEnd = part.find("\r\n\r\n");
        if (headerEnd == ByteString::npos)
            return false;
        parts.push_back({part.substr(0, headerEnd), part.substr(headerEnd + 4)});
        position = next + delimiter.size();
        if (body.compare(position, 2, "\r\n") == 0) {
            position += 2;
        } else {
            return body.compare(position, ByteString::npos, "--\r\n") == 0;
        }
    }
}

bool contains(const ByteString &haystack, const ByteString &needle)
{
    return haystack.find(needle) != ByteString::npos;
}

// Every boundary-shaped window of the bytes, found the slow way.
std::set<ByteString> boundaryTextsIn(const ByteString &bytes)
{
    std::set<ByteString> found;
    for (std::size_t i = 0; i + boundaryLength <= bytes.size(); ++i) {
        const ByteString window = bytes.substr(i, boundaryLength);
        if (isBoundaryShaped(window))
            found.insert(window);
    }
    return found;
}

// The compressed body of the same form under boundary, gunzipped, is expected.
void checkCompressedBody(const ParameterMap &parameters, const WideString &path,
                         const ByteString &fileBytes, const WideString &boundary,
                         std::size_t pieceSize, const ByteString &expected)
{
    CompressionOptions options;
    options.threads = 2;
    options.pieceSize = pieceSize;
    options.memoryLimit = pieceSize * 2;
    CompressionControl control;
    const auto made = compressDump(path, options, control);
    if (!made)
        std::abort();
    const std::shared_ptr<const CompressedDump> &dump = *made;
    if (dump->boundaryTextsOverflow || dump->boundaryTexts != boundaryTextsIn(fileBytes))
        std::abort();
    GzipFormBodySource body;
    if (!body.open(dump, parameters, u"upload_file_minidump", boundary) || body.holdsBoundary() ||
        body.uncompressedSize() != expected.size())
        std::abort();
    ByteString compressed;
    char buffer[4096];
    for (;;) {
        std::size_t count = 0;
        if (!body.read(buffer, 1 + pieceSize % sizeof buffer, count))
            std::abort();
        if (count == 0)
            break;
        compressed.append(buffer, count);
    }
    ByteString decoded;
    if (compressed.size() != body.size() || !gunzip(compressed, decoded) || decoded != expected)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const std::size_t pullSize = input.ConsumeIntegralInRange<std::size_t>(1, 70000);
    ParameterMap parameters;
    const int fieldCount = input.ConsumeIntegralInRange(0, 6);
    for (int i = 0; i < fieldCount; ++i) {
        WideString key = consumeText(input, 12);
        parameters[key] = consumeText(input, 64);
    }
    const ByteString fileBytes = input.ConsumeRemainingBytesAsString();
    if (!fieldNamesValid(parameters))
        return 0; // the upload refuses these before building anything

    const std::string folder = workDirectory() + "/" + reportFolder;
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        std::abort();
    const std::string path = folder + "/report.dmp";
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file || std::fwrite(fileBytes.data(), 1, fileBytes.size(), file) != fileBytes.size())
        std::abort();
    std::fclose(file);

    const WideString widePath(path.begin(), path.end());
    FakeHttpTransport transport;
    transport.pullSize = pullSize;
    transport.chunks = {"ok"};
    const UploadResult result = postForm(transport, u"http://collector.test/upload.php", parameters,
                                         widePath, u"upload_file_minidump");
    if (!result.succeeded() || result.responseText != u"ok" || !transport.bodyComplete)
        std::abort();
    const WideString &line = transport.lastRequest.headerLines.at(0);
    const WideString announced = line.substr(line.find(u'=') + 1);
    const Expected<ByteString> expected =
        buildFormBody(parameters, widePath, u"upload_file_minidump", announced);
    if (!expected || transport.sentBody != *expected)
        std::abort();
    checkCompressedBody(parameters, widePath, fileBytes, announced, pullSize % 5000 + 1, *expected);

    const WideString boundary = makeBoundary();
    const ByteString boundaryBytes = toUtf8(boundary);
    // The upload draws another boundary when this one occurs in the content.
    bool clash = contains(fileBytes, boundaryBytes);
    for (const auto &[key, value] : parameters)
        clash =
            clash || contains(toUtf8(key), boundaryBytes) || contains(toUtf8(value), boundaryBytes);
    if (clash)
        return 0;

    const Expected<ByteString> body =
        buildFormBody(parameters, widePath, u"upload_file_minidump", boundary);
    if (!body)
        std::abort();

    std::vector<Part> parts;
    if (!readParts(*body, boundaryBytes, parts) || parts.size() != parameters.size() + 1)
        std::abort();
    std::size_t index = 0;
    for (const auto &[key, value] : parameters) {
        const Part &part = parts[index++];
        if (part.headers != "Content-Disposition: form-data; name=\"" + toUtf8(key) + "\"" ||
            part.content != toUtf8(value))
            std::abort();
    }
    const Part &filePart = parts.back();
    if (filePart.headers != "Content-Disposition: form-data; name=\"upload_file_minidump\"; "
                            "filename=\"" +
                                workDirectory() + "/" + reportFolderSent +
                                "/report.dmp\"\r\nContent-Type: application/octet-stream" ||
        filePart.content != fileBytes)
        std::abort();

    // A file that is gone gives no body, and says so.
    std::remove(path.c_str());
    const Expected<ByteString> gone =
        buildFormBody(parameters, widePath, u"upload_file_minidump", boundary);
    if (gone || gone.failure().reason != FailureReason::ReportUnreadable)
        std::abort();
    return 0;
}
