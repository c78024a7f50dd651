// A host application that installs the crash handler and crashes as its first argument says, so
// that the whole chain can be seen: the dump, the dialog, the upload, the debugger.
//
//     crashing-host null-write [small|full]
//
// The second argument is the kind of dump: small (the default) or full, all the process's memory.
//
// Each crash happens in a function of its own that the compiler must keep as it is written: the
// faulting instructions are inline assembly (a C++ null write or division by zero is undefined
// behaviour, which the optimiser may drop or turn into something else).

#include "crashkinds.h"

#include <crashhandler/crashhandler.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace
{

// Reads as null to the compiler only at run time.
int *volatile nowhere = nullptr;
volatile int zero = 0;

__attribute__((noinline)) void crashByNullWrite(int *target)
{
    asm volatile("movl $42, (%0)" : : "r"(target) : "memory");
}

void nullWrite()
{
    crashByNullWrite(nowhere);
}

__attribute__((noinline)) void crashByAbort()
{
    std::abort();
}

// Frames well under a page, so that the overflow faults in this function and not in a stack probe.
__attribute__((noinline)) int crashByStackOverflow(int depth)
{
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    // Never true; it keeps the compiler from calling the recursion endless.
    if (depth == zero - 1)
        return 0;
    const int deeper = crashByStackOverflow(depth + 1);
    return frame[0] + deeper;
}

void stackOverflow()
{
    std::printf("%d\n", crashByStackOverflow(0));
}

__attribute__((noinline)) int crashByDivideByZero(int divisor)
{
    unsigned value = 42;
    asm volatile("xorl %%edx, %%edx\n\tdivl %1" : "+a"(value) : "r"(divisor) : "rdx", "cc");
    return static_cast<int>(value);
}

void divideByZero()
{
    std::printf("%d\n", crashByDivideByZero(zero));
}

__attribute__((noinline)) void crashByIllegalInstruction()
{
    asm volatile("ud2");
}

// A second thread crashes while the main thread waits for it.
void crashOnSecondThread()
{
    std::thread second([] {
        crashhandler_prepare_thread();
        crashByNullWrite(nowhere);
    });
    second.join();
}

// Freed twice: the C runtime's allocator sees it and ends the process.
__attribute__((noinline)) void crashByDoubleFree()
{
    void *volatile block = std::malloc(64);
    std::free(block);
    std::free(block);
    // Not a tail call: this function's frame stays on the stack for the debuggers.
    asm volatile("" : : : "memory");
}

__attribute__((noinline)) void crashByUncaughtException()
{
    throw std::runtime_error("nobody catches this");
}

const CrashKind everyPlatform[] = {
    {"null-write", nullWrite},
    {"abort", crashByAbort},
    {"stack-overflow", stackOverflow},
    {"divide-by-zero", divideByZero},
    {"illegal-instruction", crashByIllegalInstruction},
    {"thread", crashOnSecondThread},
    {"heap-corruption", crashByDoubleFree},
    {"terminate", crashByUncaughtException},
};

// A platform's own kind of a name takes the place of the one every platform has.
const CrashKind *findKind(const char *name)
{
    std::size_t count = 0;
    const CrashKind *own = platformCrashKinds(count);
    for (std::size_t i = 0; i < count; ++i)
        if (std::strcmp(own[i].name, name) == 0)
            return &own[i];
    for (const CrashKind &kind : everyPlatform)
        if (std::strcmp(kind.name, name) == 0)
            return &kind;
    return nullptr;
}

int usage()
{
    std::fprintf(stderr, "Usage: crashing-host KIND [small|full]\nKIND:");
    for (const CrashKind &kind : everyPlatform)
        std::fprintf(stderr, " %s", kind.name);
    std::size_t count = 0;
    const CrashKind *own = platformCrashKinds(count);
    for (std::size_t i = 0; i < count; ++i)
        std::fprintf(stderr, " %s", own[i].name);
    std::fprintf(stderr, "\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    const CrashKind *kind = argc == 2 || argc == 3 ? findKind(argv[1]) : nullptr;
    const char *dumpKind = argc == 3 ? argv[2] : "small";
    if (!kind || (std::strcmp(dumpKind, "small") != 0 && std::strcmp(dumpKind, "full") != 0))
        return usage();

    crashhandler_settings settings;
    crashhandler_default_settings(&settings);
    settings.product = "Crashing Host";
    settings.version = CRASHING_HOST_VERSION;
    settings.language = "en";
    settings.dump_kind =
        std::strcmp(dumpKind, "full") == 0 ? CRASHHANDLER_DUMP_FULL : CRASHHANDLER_DUMP_SMALL;
    char why[1024];
    if (crashhandler_install(&settings, why, sizeof why) != CRASHHANDLER_INSTALLED)
        std::fprintf(stderr, "crashing-host: no crash reports: %s\n", why);

    kind->crash();
    return 0;
}
