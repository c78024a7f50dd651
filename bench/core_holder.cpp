// A process holding resident memory that, when sent SIGUSR1, crashes and writes its own core the
// way the crash handler does (the handler forks, the child calls writeCore on its parent), and
// prints how long that took. bench/core_bench.py runs gcore against it first for comparison.
// Usage: core_holder MIB small|full OUTPUT
#include "elfcore.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace crashhandler;

namespace
{

CoreScratch *gScratch;
CrashedThread gCrashed;
CoreKind gKind;
const char *gOutput;
volatile sig_atomic_t gCrashNow;

double seconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

void onCrash(int signal, siginfo_t *info, void *context)
{
    const double start = seconds();
    captureCrashedThread(gCrashed, gettid(), *info, context);
    pid_t child = _Fork();
    if (child == 0) {
        int fd = open(gOutput, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        CoreRequest request;
        request.pid = getppid();
        request.crashed = &gCrashed;
        request.kind = gKind;
        request.outputFd = fd;
        const double begun = seconds();
        CoreResult result = writeCore(request, *gScratch);
        char line[64];
        int n = std::snprintf(line, sizeof line, "writecore %.3f\n", seconds() - begun);
        (void)!write(1, line, static_cast<std::size_t>(n));
        _exit(result ? 0 : 1);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    // Not async-signal-safe, and not needed to be: this is a benchmark, and the core is written.
    std::printf("written %s %.3f\n", WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "yes" : "no",
                seconds() - start);
    std::fflush(stdout);
    std::signal(signal, SIG_DFL);
}

__attribute__((noinline)) void holderCrashes()
{
    int *volatile target = nullptr;
    asm volatile("movl $1, (%0)" ::"r"(target) : "memory");
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4)
        return 2;
    const std::size_t bytes = std::strtoull(argv[1], nullptr, 10) << 20;
    gKind = std::strcmp(argv[2], "full") == 0 ? CoreKind::Full : CoreKind::Small;
    gOutput = argv[3];
    static CoreScratch scratch;
    gScratch = &scratch;

    // Half pseudo-random bytes, half text-like repetition: a mixed, resident heap.
    auto *memory = static_cast<std::uint64_t *>(std::malloc(bytes));
    std::uint64_t state = 0x9e3779b97f4a7c15ull;
    const std::size_t words = bytes / 8;
    for (std::size_t i = 0; i < words / 2; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        memory[i] = state;
    }
    static const char kText[] = "struct Document { std::vector<Page> pages; } // saved 2026-12-21 ";
    auto *text = reinterpret_cast<char *>(memory + words / 2);
    for (std::size_t i = 0; i < bytes - words / 2 * 8; ++i)
        text[i] = kText[i % (sizeof kText - 1)];

    struct sigaction action {
    };
    action.sa_sigaction = onCrash;
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGSEGV, &action, nullptr);
    std::signal(SIGUSR1, [](int) { gCrashNow = 1; });
    std::printf("ready %d\n", getpid());
    std::fflush(stdout);
    while (!gCrashNow)
        pause();
    holderCrashes();
    return memory[words - 1] == 0;
}
