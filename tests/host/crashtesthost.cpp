// A host for the crash handler's fault cases, each named by the first argument; like the sample
// host it installs the handler with its defaults (the reporter beside it, the per-user folder),
// then crashes with a null write, but first sets up the fault (Linux's words;
// crashtesthost_win.cpp has Windows' own):
//
//   previous-handler  a SIGSEGV handler installed before the crash handler; it writes
//                     "previous handler: signal N" to the file previous-handler in the working
//                     directory
//   previous-handler-crashes  the same, and then it crashes itself: a crash inside the handler
//   allocator-lock    another thread holds the allocator's main lock, for good, at the crash
//   two-threads       two threads crash at the same moment
//   folder-gone       the dump folder is replaced by a file after the install
//   reporter-gone     the reporter beside the host is removed after the install
//   file-limit        files may grow to 64 KiB only, so the dump's write fails part of the way
//   writer-hangs      full dumps, and a page whose every read waits for good (a userfaultfd
//                     range nobody serves): the dump writer hangs on it; exits with 4 before the
//                     install where the system does not let it make one
//
// It prints "installed" on its standard error once the handler is in place, or why it is not.

#include "crashtestfaults.h"

#include <atomic>
#include <cstdio>
#include <thread>

namespace faults
{

int *volatile nowhere = nullptr;

void crashByNullWrite(int *target)
{
    asm volatile("movl $42, (%0)" : : "r"(target) : "memory");
}

} // namespace faults

namespace
{

void twoThreadsAtOnce()
{
    std::atomic<int> ready{0};
    const auto crash = [&ready] {
        ++ready;
        while (ready < 2) {
        }
        faults::crashByNullWrite(faults::nowhere);
    };
    std::thread first(crash);
    std::thread second(crash);
    first.join();
    second.join();
}

} // namespace

int main(int argc, char **argv)
{
    const std::string scenario = argc == 2 ? argv[1] : "";
    crashhandler::Settings settings;
    settings.product = "Crash Test Host";
    settings.version = "3.1.4";
    settings.language = "de";
    if (const int exitCode = faults::beforeInstall(scenario, settings))
        return exitCode;
    const crashhandler::InstallResult installed = crashhandler::install(settings);
    std::fprintf(stderr, "%s\n", installed ? "installed" : installed.reason.c_str());
    std::fflush(stderr);

    if (scenario == "two-threads") {
        twoThreadsAtOnce();
    } else {
        switch (faults::afterInstall(scenario)) {
        case faults::Setup::Ready:
            break;
        case faults::Setup::Failed:
            return 3;
        case faults::Setup::Unknown:
            std::fprintf(stderr, "unknown scenario %s\n", scenario.c_str());
            return 2;
        }
    }
    faults::crashByNullWrite(faults::nowhere);
    return 0;
}
