// A process that crashes in one of its four threads and has its own core written the way the
// crash handler does it: the handler copies the crash, forks, and the child writes the core of
// its parent with writeCore, then checks that no thread of the parent is still traced.
// Usage: elfcore-fixture OUTPUT small|full segv|abort [unreadable|tight]
#include "elfcore.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace crashhandler;

namespace
{

CoreScratch *gScratch;
CrashedThread gCrashed;
const char *gOutput;
CoreKind gKind;
bool gAbort;
std::atomic<int> gStarted{0};
std::atomic<bool> gGo{false};
std::atomic<unsigned long> gSpins{0};
pid_t gTids[4];
int gBlockPipe[2];

} // namespace

// Read by the tests through the debuggers: a heap block only a full core holds.
volatile unsigned *gHeapMarker;

namespace
{

void say(const char *text)
{
    (void)!write(2, text, std::strlen(text));
}

void sayNumber(long value)
{
    char digits[24];
    int n = 0;
    bool negative = value < 0;
    unsigned long v = negative ? -static_cast<unsigned long>(value) : value;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    if (negative)
        say("-");
    while (n)
        (void)!write(2, &digits[--n], 1);
}

// Whether any of the parent's threads still names a tracer, read as the crash path would.
bool parentStillTraced(pid_t parent)
{
    for (pid_t tid : gTids) {
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%d/task/%d/status", parent, tid);
        int fd = open(path, O_RDONLY);
        if (fd < 0)
            continue;
        char text[4096];
        ssize_t n = read(fd, text, sizeof text - 1);
        close(fd);
        if (n <= 0)
            continue;
        text[n] = 0;
        const char *tracer = std::strstr(text, "TracerPid:");
        if (tracer && std::strtol(tracer + 10, nullptr, 10) != 0)
            return true;
    }
    return false;
}

void onCrash(int signal, siginfo_t *info, void *context)
{
    asm volatile("pxor %%xmm15, %%xmm15" ::: "xmm15");
    captureCrashedThread(gCrashed, gettid(), *info, context);
    pid_t child = _Fork();
    if (child == 0) {
        pid_t parent = getppid();
        int fd = open(gOutput, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        CoreResult result{CoreStatus::WriteFailed, errno};
        if (fd >= 0) {
            CoreRequest request;
            request.pid = parent;
            request.crashed = &gCrashed;
            request.kind = gKind;
            request.outputFd = fd;
            result = writeCore(request, *gScratch);
            close(fd);
        }
        say("core: ");
        say(coreStatusText(result.status));
        say(" errno ");
        sayNumber(result.error);
        say(parentStillTraced(parent) ? "\ntracer: still attached\n" : "\ntracer: none\n");
        _exit(result ? 0 : 1);
    }
    int status = 0;
    while (child > 0 && waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Ends as the crash would: the fault again, or abort's own raise, with the default action.
    std::signal(signal, SIG_DFL);
}

// Not instrumented: the sanitizers' builds would move the local marker to a frame of their own
// that the debug information does not describe.
__attribute__((noinline, no_sanitize("address", "undefined"))) void fixtureFaults()
{
    volatile unsigned marker = 0x5eed1234u;
    // A vector register's value at the crash, which the handler's own code then overwrites.
    asm volatile("movq %0, %%xmm15" ::"r"(0x1122334455667788ull) : "xmm15");
    int *volatile target = nullptr;
    // The store itself in assembly: the compiler (and UBSan) must not see a null write.
    asm volatile("movl %0, (%1)" ::"r"(static_cast<unsigned>(marker)), "r"(target) : "memory");
    asm volatile("" ::: "memory");
}

__attribute__((noinline, no_sanitize("address", "undefined"))) void fixtureAborts()
{
    volatile unsigned marker = 0x5eed1234u;
    // Called through a pointer the compiler cannot see through, so that this frame's return
    // address stays inside this function for the debuggers.
    void (*volatile end)() = std::abort;
    end();
    (void)marker;
}

void *fixtureCrasherThread(void *)
{
    gTids[3] = gettid();
    while (!gGo.load()) {
    }
    if (gAbort)
        fixtureAborts();
    else
        fixtureFaults();
    asm volatile("" ::: "memory");
    return nullptr;
}

__attribute__((noinline)) void *fixtureWorkerBlocks(void *)
{
    gTids[1] = gettid();
    ++gStarted;
    char byte;
    while (read(gBlockPipe[0], &byte, 1) < 0) {
    }
    asm volatile("" ::: "memory");
    return nullptr;
}

__attribute__((noinline)) void *fixtureWorkerSpins(void *)
{
    gTids[2] = gettid();
    ++gStarted;
    for (;;)
        gSpins.fetch_add(1, std::memory_order_relaxed);
    return nullptr;
}

__attribute__((noinline)) void fixtureMainWaits(pthread_t crasher)
{
    pthread_join(crasher, nullptr);
    asm volatile("" ::: "memory");
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s OUTPUT small|full segv|abort [unreadable|tight]\n",
                     argv[0]);
        return 2;
    }
    gOutput = argv[1];
    gKind = std::strcmp(argv[2], "full") == 0 ? CoreKind::Full : CoreKind::Small;
    gAbort = std::strcmp(argv[3], "abort") == 0;
    // "tight": a scratch too small for this process, which must still give a core.
    CoreLimits limits;
    for (int i = 4; i < argc; ++i) {
        if (std::strcmp(argv[i], "tight") == 0) {
            limits.maxThreads = 2;
            limits.maxMappings = 12;
            limits.copyBufferBytes = 4096;
        }
    }
    static CoreScratch scratch(limits);
    if (!scratch.ready()) {
        std::fprintf(stderr, "scratch: %s\n", std::strerror(scratch.error()));
        return 2;
    }
    gScratch = &scratch;
    gTids[0] = gettid();

    auto *heap = new unsigned[1024];
    for (int i = 0; i < 1024; ++i)
        heap[i] = 0xc0ffee11u + static_cast<unsigned>(i);
    gHeapMarker = heap;

    if (argc > 4 && std::strcmp(argv[4], "unreadable") == 0) {
        // A shared mapping of a file cut short after mapping: its pages cannot be read at all.
        int fd = memfd_create("fixture-truncated", 0);
        if (fd < 0 || ftruncate(fd, 2 * 4096) != 0)
            return 2;
        void *cut = mmap(nullptr, 2 * 4096, PROT_READ, MAP_SHARED, fd, 0);
        if (cut == MAP_FAILED || ftruncate(fd, 0) != 0)
            return 2;
        std::printf("unreadable %p\n", cut);
        // Memory the program asked to keep out of its cores.
        void *secret =
            mmap(nullptr, 4 * 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (secret == MAP_FAILED || madvise(secret, 4 * 4096, MADV_DONTDUMP) != 0)
            return 2;
        std::memset(secret, 0xab, 4 * 4096);
        std::printf("dontdump %p\n", secret);
    }

    stack_t alternate{};
    alternate.ss_size = 64 * 1024;
    alternate.ss_sp = mmap(nullptr, alternate.ss_size, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    struct sigaction action {
    };
    action.sa_sigaction = onCrash;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    if (pipe(gBlockPipe) != 0 || sigaction(SIGSEGV, &action, nullptr) != 0 ||
        sigaction(SIGABRT, &action, nullptr) != 0)
        return 2;

    pthread_t blocker, spinner, crasher;
    pthread_create(&blocker, nullptr, fixtureWorkerBlocks, nullptr);
    pthread_create(&spinner, nullptr, fixtureWorkerSpins, nullptr);
    // The crashing thread's own alternate stack, as a host's prepared thread has.
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_create(
        &crasher, &attributes,
        [](void *arg) -> void * {
            stack_t *stack = static_cast<stack_t *>(arg);
            sigaltstack(stack, nullptr);
            return fixtureCrasherThread(nullptr);
        },
        &alternate);
    while (gStarted.load() < 2 || gTids[3] == 0) {
    }
    std::printf("crasher %d\n", gTids[3]);
    std::fflush(stdout);
    gGo = true;
    fixtureMainWaits(crasher);
    return 0;
}
