// The compressed upload's figures for one dump: compression time on N threads and the size it
// makes, the time from the click to the first byte of the body once the dump is compressed, and
// the peak resident memory above the idle process while compressing and while sending. With a
// URL the body goes to it (bench/sink) through the platform's HTTP client; without one it is
// read as a client would read it. Prints "name value" pairs on one line.
#include "formbodyfactory.h"
#include "httptransport.h"
#include "reportpreparation.h"
#include "residentpeak.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

WideString widen(const char *text)
{
    WideString wide;
    for (; *text; ++text)
        wide.push_back(static_cast<unsigned char>(*text));
    return wide;
}

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The body pulled as a client pulls it, in 64 KiB writes; the time to the first byte.
bool drain(BodySource &body, Clock::time_point click, double &firstByteMs)
{
    std::vector<char> buffer(64 * 1024);
    bool first = true;
    for (;;) {
        std::size_t count = 0;
        if (!body.read(buffer.data(), buffer.size(), count))
            return false;
        if (first) {
            firstByteMs = millisecondsSince(click);
            first = false;
        }
        if (count == 0)
            return true;
    }
}

// First-byte time here is to the first byte the client took from the body.
class TimedBody final : public BodySource
{
public:
    TimedBody(BodySource &body, Clock::time_point click) : body(body), click(click) {}
    std::uint64_t size() const override { return body.size(); }
    bool read(char *buffer, std::size_t capacity, std::size_t &count) override
    {
        if (firstByteMs < 0)
            firstByteMs = millisecondsSince(click);
        return body.read(buffer, capacity, count);
    }
    UploadFailure failure() const override { return body.failure(); }
    double firstByteMs = -1;

private:
    BodySource &body;
    Clock::time_point click;
};

bool post(const char *url, BodySource &body, const std::vector<WideString> &headerLines)
{
    const std::optional<UploadUrl> target = parseUploadUrl(widen(url));
    if (!target)
        return false;
    const std::unique_ptr<HttpTransport> transport = makePlatformTransport();
    const HttpRequest request{*target, u"VistrelCrashReporter/1.0 (bench)", headerLines, &body};
    const HttpResult result = transport->send(request);
    return result.status == 200 && result.failure.reason == FailureReason::None;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s DUMP THREADS [URL]\n", argv[0]);
        return 2;
    }
    const long idleKiB = residentPeakKiB();
    CompressionOptions options;
    options.threads = unsigned(std::atoi(argv[2]));
    ReportPreparation preparation(widen(argv[1]), options);

    const Clock::time_point start = Clock::now();
    preparation.start();
    UploadFailure why;
    const auto dump = preparation.waitUntilReady({}, why);
    const double compressMs = millisecondsSince(start);
    if (!dump) {
        std::fprintf(stderr, "compression failed: %s\n", why.detail.c_str());
        return 1;
    }
    const long compressPeakKiB = residentPeakKiB();
    if (dump->asIs) {
        // No scratch file could be made: the report would go as is, nothing compressed is kept.
        std::printf("dump_bytes %llu as_is 1 compress_ms %.1f idle_kib %ld compress_peak_kib %ld\n",
                    static_cast<unsigned long long>(dump->size()), compressMs, idleKiB,
                    compressPeakKiB);
        return 0;
    }
    resetResidentPeak();
    const long beforeSendKiB = residentPeakKiB();

    const ParameterMap parameters = {
        {u"comments_", u"user@example.com\nIt crashed while saving a large project."},
        {u"os", u"Linux 6.1 x86_64"},
        {u"prod", u"Vistrel Studio"},
        {u"ver", u"1.0.0.101"},
    };
    const Clock::time_point click = Clock::now();
    FormBodyFactory bodies(parameters, dump->path, u"upload_file_minidump", dump);
    Expected<FormBody> opened = bodies.open();
    if (!opened) {
        std::fprintf(stderr, "no body: %s\n", opened.failure().detail.c_str());
        return 1;
    }
    BodySource &body = opened->source();
    double firstByteMs = -1;
    bool sent = false;
    if (argc > 3) {
        TimedBody timed(body, click);
        sent = post(argv[3], timed, opened->headerLines());
        firstByteMs = timed.firstByteMs;
    } else {
        sent = drain(body, click, firstByteMs);
    }
    const double sendMs = millisecondsSince(click);
    if (!sent) {
        std::fprintf(stderr, "the body was not sent\n");
        return 1;
    }
    std::printf("dump_bytes %llu compressed_bytes %llu body_bytes %llu compress_ms %.1f "
                "first_byte_ms %.2f send_ms %.1f idle_kib %ld compress_peak_kib %ld "
                "send_base_kib %ld send_peak_kib %ld on_disk %d\n",
                static_cast<unsigned long long>(dump->size()),
                static_cast<unsigned long long>(dump->deflated.size()),
                static_cast<unsigned long long>(body.size()), compressMs, firstByteMs, sendMs,
                idleKiB, compressPeakKiB, beforeSendKiB, residentPeakKiB(),
                dump->deflated.onDisk() ? 1 : 0);
    return 0;
}
