// The checkpoint reader on any file content. The submitter is given a fake transport that accepts
// or refuses, and a clock whose day is fixed, so the outcome is known: a refused upload leaves the
// file byte for byte; an accepted one rewrites it as a valid checkpoint for today, and every
// further success, from the same submitter or from a new one reading the file, adds exactly one.
#include "fakehttptransport.h"
#include "reportsubmitter.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace
{

FakeHttpTransport &fakeServer()
{
    static FakeHttpTransport transport;
    return transport;
}

constexpr int today = 20261220;

UtcDate fixedDay()
{
    return {today / 10000, today / 100 % 100, today % 100};
}

ReportSubmitter makeSubmitter(const WideString &checkpoint)
{
    return ReportSubmitter(checkpoint, fakeServer(), fixedDay);
}

const std::string &workDirectory()
{
    static const std::string directory = [] {
        char pattern[] = "/tmp/fuzz-checkpoint-XXXXXX";
        const char *made = mkdtemp(pattern);
        if (!made)
            std::abort();
        const std::string report = std::string(made) + "/report.dmp";
        std::FILE *file = std::fopen(report.c_str(), "wb");
        if (!file)
            std::abort();
        std::fputs("MDMP", file);
        std::fclose(file);
        return std::string(made);
    }();
    return directory;
}

ByteString readFile(const std::string &path)
{
    ByteString content;
    if (std::FILE *file = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        std::size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            content.append(buffer, got);
        std::fclose(file);
    }
    return content;
}

void writeFile(const std::string &path, const ByteString &content)
{
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file || std::fwrite(content.data(), 1, content.size(), file) != content.size())
        std::abort();
    std::fclose(file);
}

// The count of a checkpoint as this program writes it for today; aborts on any other form.
long long writtenCount(const ByteString &content)
{
    const ByteString head = "GBP1\r\n" + std::to_string(today) + "\r\n";
    if (content.compare(0, head.size(), head) != 0 || content.size() < head.size() + 3 ||
        content.compare(content.size() - 2, 2, "\r\n") != 0)
        std::abort();
    const ByteString number = content.substr(head.size(), content.size() - head.size() - 2);
    const std::size_t sign = number[0] == '-' ? 1 : 0;
    if (number.size() == sign || number.size() > 11 ||
        number.find_first_not_of("0123456789", sign) != ByteString::npos)
        std::abort();
    return std::stoll(number);
}

SubmitResult submitOnce(ReportSubmitter &submitter, std::int32_t status)
{
    FakeHttpTransport &server = fakeServer();
    server.status = status;
    server.contentLength = "2";
    server.chunks = {"ok"};
    const std::string report = workDirectory() + "/report.dmp";
    const SubmitOutcome outcome =
        submitter.submit(u"http://collector.test/upload.php", {{u"prod", u"Vistrel Studio"}},
                         WideString(report.begin(), report.end()));
    if (outcome.responseText != (outcome.result == SubmitResult::Succeeded ? u"ok" : u""))
        std::abort();
    return outcome.result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string path = workDirectory() + "/checkpoint";
    const ByteString original(reinterpret_cast<const char *>(data), size);
    writeFile(path, original);
    const WideString widePath(path.begin(), path.end());

    ReportSubmitter submitter = makeSubmitter(widePath);
    for (const std::int32_t status : {500, 404}) {
        const SubmitResult result = submitOnce(submitter, status);
        if (result == SubmitResult::Succeeded || result == SubmitResult::Throttled ||
            readFile(path) != original)
            std::abort();
    }
    if (submitOnce(submitter, 200) != SubmitResult::Succeeded)
        std::abort();
    const long long first = writtenCount(readFile(path));
    if (first < INT_MAX) {
        if (submitOnce(submitter, 200) != SubmitResult::Succeeded ||
            writtenCount(readFile(path)) != first + 1)
            std::abort();
        ReportSubmitter next = makeSubmitter(widePath);
        if (first + 1 < INT_MAX && (submitOnce(next, 200) != SubmitResult::Succeeded ||
                                    writtenCount(readFile(path)) != first + 2))
            std::abort();
    }
    return 0;
}
