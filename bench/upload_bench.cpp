// One upload as the dialog's Upload button makes it: the four fields, the report file, a fresh
// ReportSubmitter with the checkpoint "checkpoint" in the current directory. Prints the result
// and the process's peak resident size before and after, from /proc/self/status (a parent's
// rusage would start from the parent's own peak).
#include "reportsubmitter.h"
#include "residentpeak.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace
{

// The benchmark passes ASCII only.
WideString widen(const char *text)
{
    WideString wide;
    for (; *text; ++text)
        wide.push_back(static_cast<unsigned char>(*text));
    return wide;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s URL REPORT_FILE PROD VER OS COMMENTS\n", argv[0]);
        return 2;
    }
    const long idleKiB = residentPeakKiB();

    const std::unique_ptr<HttpTransport> transport = makePlatformTransport();
    ReportSubmitter submitter(u"checkpoint", *transport);
    ParameterMap parameters;
    parameters[u"prod"] = widen(argv[3]);
    parameters[u"ver"] = widen(argv[4]);
    parameters[u"os"] = widen(argv[5]);
    parameters[u"comments_"] = widen(argv[6]);
    const SubmitResult result = submitter.submit(widen(argv[1]), parameters, widen(argv[2])).result;

    std::printf("result %d idle_hwm_kib %ld peak_hwm_kib %ld\n", static_cast<int>(result), idleKiB,
                residentPeakKiB());
    return result == SubmitResult::Succeeded ? 0 : 1;
}
