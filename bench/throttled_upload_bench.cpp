// One click on Upload over a slow link, timed from the click to the server's answer, as the
// dialog sends it: a fresh ReportSubmitter with the four fields and the report file, either with
// the dump compressed beforehand (gzip, the compression finished before the click) or as it is
// (identity). Prints "name value" pairs on one line.
//
// With --body it writes instead the multipart/form-data body of the same fields and file under
// a fresh boundary to OUT and prints that boundary, for a reference client to send.
#include "compressedformupload.h"
#include "formbodysource.h"
#include "formrequest.h"
#include "reportpreparation.h"
#include "reportsubmitter.h"
#include "textconversion.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

const WideString filePartName = u"upload_file_minidump";

ParameterMap benchFields()
{
    return {
        {u"comments_", u"user@example.com\nIt crashed while saving a large project."},
        {u"os", u"Linux 6.1 x86_64"},
        {u"prod", u"Vistrel Studio"},
        {u"ver", u"1.0.0.101"},
    };
}

int writeBody(const char *dumpPath, const char *outPath)
{
    const WideString boundary = makeBoundary();
    FormBodySource body;
    if (!body.open(benchFields(), fromUtf8(dumpPath), filePartName, boundary) ||
        body.partsHoldBoundary() || body.fileHoldsBoundary()) {
        std::fprintf(stderr, "no body: %s\n", body.failure().detail.c_str());
        return 1;
    }
    std::FILE *out = std::fopen(outPath, "wb");
    if (!out)
        return 1;
    std::vector<char> buffer(512 * 1024);
    bool written = true;
    for (;;) {
        std::size_t count = 0;
        if (!body.read(buffer.data(), buffer.size(), count)) {
            written = false;
            break;
        }
        if (count == 0)
            break;
        written = written && std::fwrite(buffer.data(), 1, count, out) == count;
    }
    written = std::fclose(out) == 0 && written;
    if (!written) {
        std::fprintf(stderr, "the body was not written\n");
        return 1;
    }
    std::printf("%s\n", toUtf8(boundary).c_str());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--body") == 0)
        return writeBody(argv[2], argv[3]);
    const bool gzip = argc == 4 && std::strcmp(argv[3], "gzip") == 0;
    if (argc != 4 || (!gzip && std::strcmp(argv[3], "identity") != 0)) {
        std::fprintf(stderr, "usage: %s URL DUMP gzip|identity\n       %s --body DUMP OUT\n",
                     argv[0], argv[0]);
        return 2;
    }
    const WideString url = fromUtf8(argv[1]);
    const WideString dumpPath = fromUtf8(argv[2]);
    const std::unique_ptr<HttpTransport> transport = makePlatformTransport();

    // What the dialog has done by the time the user clicks: the dump compressed in the
    // background.
    FormPoster poster;
    std::unique_ptr<ReportPreparation> preparation;
    std::uint64_t compressedBytes = 0;
    if (gzip) {
        preparation = std::make_unique<ReportPreparation>(dumpPath);
        preparation->start();
        UploadFailure why;
        const std::shared_ptr<const CompressedDump> dump = preparation->waitUntilReady({}, why);
        if (!dump) {
            std::fprintf(stderr, "compression failed: %s\n", why.detail.c_str());
            return 1;
        }
        compressedBytes = dump->deflated.size();
        poster = compressedFormPoster(dump);
    }

    const Clock::time_point click = Clock::now();
    ReportSubmitter submitter(u"checkpoint", *transport);
    const SubmitOutcome outcome = submitter.submit(url, benchFields(), dumpPath, {}, poster);
    const double answerMs = std::chrono::duration<double, std::milli>(Clock::now() - click).count();

    std::printf("result %d click_to_answer_ms %.1f compressed_bytes %llu\n",
                static_cast<int>(outcome.result), answerMs,
                static_cast<unsigned long long>(compressedBytes));
    if (outcome.result != SubmitResult::Succeeded)
        std::fprintf(stderr, "upload failed: %s\n", outcome.failure.detail.c_str());
    return outcome.result == SubmitResult::Succeeded ? 0 : 1;
}
