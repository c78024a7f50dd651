// A host holding resident memory that installs the crash handler and crashes, for the
// crash-to-dialog benchmark (bench/crash_to_dialog_bench.py): it prints "crash SECONDS"
// (CLOCK_MONOTONIC) just before the fault.
// Usage: crashtodialog_host MIB small|full DUMP_FOLDER REPORTER [REPORTER_PRELOAD]
#include <crashhandler/crashhandler.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace
{

__attribute__((noinline)) void benchHostCrashes()
{
    int *volatile target = nullptr;
    asm volatile("movl $1, (%0)" ::"r"(target) : "memory");
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 5)
        return 2;
    // Only the reporter, started later with this environment, is to load the module.
    if (argc > 5)
        setenv("LD_PRELOAD", argv[5], 1);
    crashhandler::Settings settings;
    settings.reporterPath = argv[4];
    settings.product = "Crash Bench";
    settings.version = "1.0";
    settings.language = "en";
    settings.dumpFolder = argv[3];
    settings.dumpKind = std::strcmp(argv[2], "full") == 0 ? crashhandler::DumpKind::Full
                                                          : crashhandler::DumpKind::Small;
    crashhandler::InstallResult installed = crashhandler::install(settings);
    if (!installed) {
        std::fprintf(stderr, "install: %s\n", installed.reason.c_str());
        return 2;
    }
    // Half pseudo-random, half repeated text: a mixed, resident heap.
    const std::size_t bytes = std::strtoull(argv[1], nullptr, 10) << 20;
    auto *memory = static_cast<std::uint64_t *>(std::malloc(bytes));
    std::uint64_t state = 0x9e3779b97f4a7c15ull;
    for (std::size_t i = 0; i < bytes / 16; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        memory[i] = state;
    }
    std::memset(memory + bytes / 16, 'x', bytes / 2);
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::printf("crash %.6f\n", now.tv_sec + now.tv_nsec / 1e9);
    std::fflush(stdout);
    benchHostCrashes();
    return memory[1] == 0;
}
