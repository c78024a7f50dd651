// PROVISIONAL sample host until the portable one lands.
#include "crashhandler/crashhandler.h"
#include "crashkinds.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace
{

__attribute__((noinline)) void crashByNullWrite(int *volatile p)
{
    *p = 42;
}
void nullWrite()
{
    crashByNullWrite(nullptr);
}

__attribute__((noinline)) void crashByAbort()
{
    std::abort();
}

__attribute__((noinline)) int crashByStackOverflow(volatile int depth)
{
    volatile char frame[256];
    frame[0] = static_cast<char>(depth);
    return crashByStackOverflow(depth + 1) + frame[0];
}
void stackOverflow()
{
    crashByStackOverflow(0);
}

__attribute__((noinline)) void crashByDivideByZero()
{
    volatile int zero = 0;
    int result;
    int dividend = 1;
    __asm__ volatile("cltd\n\tidivl %2"
                     : "=a"(result)
                     : "a"(dividend), "r"(static_cast<int>(zero))
                     : "edx");
    (void)result;
}

__attribute__((noinline)) void crashByIllegalInstruction()
{
    __asm__ volatile("ud2");
}

__attribute__((noinline)) void crashInThread()
{
    crashByNullWrite(nullptr);
}
void thread()
{
    std::thread t(crashInThread);
    t.join();
}

__attribute__((noinline)) void crashByHeapCorruption()
{
    void *volatile p = std::malloc(64);
    std::free(p);
    std::free(p);
}

__attribute__((noinline)) void crashByTerminate()
{
    throw std::runtime_error("nobody catches this");
}

const CrashKind kinds[] = {
    {"null-write", nullWrite},
    {"abort", crashByAbort},
    {"stack-overflow", stackOverflow},
    {"divide-by-zero", crashByDivideByZero},
    {"illegal-instruction", crashByIllegalInstruction},
    {"thread", thread},
    {"heap-corruption", crashByHeapCorruption},
    {"terminate", crashByTerminate},
};

} // namespace

int main(int argc, char **argv)
{
    crashhandler_settings settings;
    crashhandler_default_settings(&settings);
    settings.product = "Crashing Host";
    settings.version = "1.0.0.101";
    settings.language = "en";
    const char *folder = std::getenv("CRASHING_HOST_DUMP_FOLDER");
    settings.dump_folder = folder;
    const char *full = std::getenv("CRASHING_HOST_FULL");
    if (full && *full == '1')
        settings.dump_kind = CRASHHANDLER_DUMP_FULL;
    char why[512];
    if (crashhandler_install(&settings, why, sizeof why) != 0) {
        std::fprintf(stderr, "crashing-host: %s\n", why);
        return 2;
    }
    if (argc < 2)
        return 1;
    for (const CrashKind &kind : kinds)
        if (!std::strcmp(kind.name, argv[1]))
            kind.crash();
    for (std::size_t i = 0; i < platformCrashKindCount; ++i)
        if (!std::strcmp(platformCrashKinds[i].name, argv[1]))
            platformCrashKinds[i].crash();
    std::fprintf(stderr, "crashing-host: no crash\n");
    return 3;
}
