// The crash handler on Linux (platform.h): signal handlers on an alternate stack; at a crash a
// writer process forked from the crashing thread writes the ELF core (elfcore.h) while the
// crashing thread waits for it, within a bound; then the reporter is started detached, the
// handler that was there before is called, and the signal is raised again with its default
// action so that the parent sees it.
//
// The crash path makes only async-signal-safe calls and touches only memory mapped at install:
// the crashed code may hold the allocator's locks or have broken its heap.

#include "platform.h"

#include "dumpname.h"
#include "elfcore.h"
#include "reporterarguments.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

extern char **environ;

namespace crashhandler
{
namespace
{

constexpr int handledSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
constexpr int handledCount = sizeof handledSignals / sizeof handledSignals[0];
// The writer's share of the bound; the rest is for starting the reporter and the chained handler.
constexpr int writerSeconds = 25;
// How long a second crashing thread waits for the first to end the process.
constexpr int secondCrashSeconds = 30;
// The alternate signal stack: the handler and, in the writer, the core writer run on it.
constexpr std::size_t signalStackBytes = 256 * 1024;

// What the crash path reads and writes, in one mapping made at install.
struct CrashState {
    CoreKind kind = CoreKind::Small;
    const char *reporterPath = nullptr;
    char **reporterArgv = nullptr; // its seventh entry is `name`
    const char *dumpFolder = nullptr;
    const char *safeProduct = nullptr;
    int goAhead[2] = {-1, -1}; // the writer waits on [0] until it may attach
    struct sigaction previous[handledCount];
    alignas(CoreScratch) unsigned char scratchStorage[sizeof(CoreScratch)];
    CoreScratch *scratch = nullptr;

    // Filled at the crash.
    char name[256];
    char *dumpPath = nullptr;     // FOLDER/NAME.dmp
    char *partialPath = nullptr;  // FOLDER/NAME.dmp.part, renamed when whole
    std::size_t pathCapacity = 0; // of each of the two
    CrashedThread crashed;
};

// Named so that it can be value-initialised like any other type.
using SignalAction = struct sigaction;

CrashState *state = nullptr;
std::atomic<pid_t> crashingThread{0};

pid_t currentThread()
{
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

long long monotonicMilliseconds()
{
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

void sleepMilliseconds(long milliseconds)
{
    struct timespec pause = {0, milliseconds * 1000000L};
    ::nanosleep(&pause, nullptr);
}

// Copies text after out[at]; returns the new length. Stops at the capacity.
std::size_t append(char *out, std::size_t at, std::size_t capacity, const char *text)
{
    while (*text && at + 1 < capacity)
        out[at++] = *text++;
    out[at] = '\0';
    return at;
}

// Waits for the child to end, at most until deadline (monotonic milliseconds), then kills it.
// Another part of the host may reap it first (SIGCHLD ignored, a waitpid(-1) of its own): then it
// has ended too.
void waitBounded(pid_t child, long long deadline)
{
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child || (done < 0 && errno != EINTR))
            return;
        if (monotonicMilliseconds() >= deadline) {
            ::kill(child, SIGKILL);
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            return;
        }
        sleepMilliseconds(5);
    }
}

// In the writer process: the core of the crashed parent into the partial file, renamed when
// whole. Its exit status says nothing the parent needs: the file's name does.
[[noreturn]] void runWriter(CrashState &s, pid_t crashed)
{
    // The writer's own bound, for the time the crashed threads are stopped under it and so
    // cannot count: the alarm ends it, which detaches them; whatever the host did with SIGALRM.
    SignalAction standard{};
    standard.sa_handler = SIG_DFL;
    ::sigaction(SIGALRM, &standard, nullptr);
    sigset_t alarmOnly;
    ::sigemptyset(&alarmOnly);
    ::sigaddset(&alarmOnly, SIGALRM);
    ::sigprocmask(SIG_UNBLOCK, &alarmOnly, nullptr);
    ::alarm(writerSeconds);
    SignalAction ignore{};
    ignore.sa_handler = SIG_IGN;
    // A file-size limit makes write fail with EFBIG rather than end the writer unseen.
    ::sigaction(SIGXFSZ, &ignore, nullptr);
    ::close(s.goAhead[1]);
    char go = 0;
    while (::read(s.goAhead[0], &go, 1) < 0 && errno == EINTR) {
    }
    if (go != 1)
        ::_exit(2);
    const int out =
        ::open(s.partialPath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out < 0)
        ::_exit(3);
    CoreRequest request;
    request.pid = crashed;
    request.crashed = &s.crashed;
    request.kind = s.kind;
    request.outputFd = out;
    const CoreResult result = writeCore(request, *s.scratch);
    // Only a core that reached the disk whole gets the name the reporter is given.
    const bool whole = result && ::fsync(out) == 0;
    if (::close(out) != 0 || !whole || ::rename(s.partialPath, s.dumpPath) != 0) {
        ::unlink(s.partialPath);
        ::_exit(4);
    }
    ::_exit(0);
}

// Writes the dump; on return s.name holds its base name, or is empty when there is none.
void writeDump(CrashState &s)
{
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    const pid_t self = ::getpid();
    if (formatDumpName(s.name, sizeof s.name, s.safeProduct, now.tv_sec,
                       static_cast<unsigned long long>(self)) == 0)
        return;
    std::size_t length = append(s.dumpPath, 0, s.pathCapacity, s.dumpFolder);
    length = append(s.dumpPath, length, s.pathCapacity, "/");
    length = append(s.dumpPath, length, s.pathCapacity, s.name);
    append(s.dumpPath, length, s.pathCapacity, ".dmp");
    length = append(s.partialPath, 0, s.pathCapacity, s.dumpPath);
    append(s.partialPath, length, s.pathCapacity, ".part");

    const long long deadline = monotonicMilliseconds() + writerSeconds * 1000LL + 500;
    // _Fork: no atfork handlers, so none of the allocator's locks that the crashed code may hold.
    const pid_t writer = ::_Fork();
    if (writer == 0)
        runWriter(s, self);
    if (writer > 0) {
        // Where Yama limits ptrace to a process's ancestors, name the writer as ours.
        ::prctl(PR_SET_PTRACER, static_cast<unsigned long>(writer), 0, 0, 0);
        const char go = 1;
        if (::write(s.goAhead[1], &go, 1) == 1)
            waitBounded(writer, deadline);
        else
            waitBounded(writer, 0);
        ::prctl(PR_SET_PTRACER, 0, 0, 0, 0);
    }
    if (::access(s.dumpPath, F_OK) != 0) {
        // A writer that was killed or failed leaves no file the reporter could take as whole.
        ::unlink(s.partialPath);
        s.name[0] = '\0';
    }
}

// The reporter, detached: in a session of its own, its streams on /dev/null, no descriptor of
// the host's, no blocked or ignored signal, the host's environment.
void startReporter(CrashState &s)
{
    const pid_t middle = ::_Fork();
    if (middle == 0) {
        ::setsid();
        const pid_t reporter = ::_Fork();
        if (reporter != 0)
            ::_exit(reporter > 0 ? 0 : 1);
        SignalAction standard{};
        standard.sa_handler = SIG_DFL;
        for (int signal = 1; signal < NSIG; ++signal)
            ::sigaction(signal, &standard, nullptr);
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        const int null = ::open("/dev/null", O_RDWR);
        for (int stream = 0; stream <= 2; ++stream)
            if (null >= 0 && null != stream)
                ::dup2(null, stream);
        ::close_range(3, ~0U, 0);
        ::execve(s.reporterPath, s.reporterArgv, environ);
        ::_exit(127);
    }
    if (middle > 0)
        waitBounded(middle, monotonicMilliseconds() + 2000);
}

void callPrevious(CrashState &s, int signal, siginfo_t *info, void *context)
{
    for (int i = 0; i < handledCount; ++i) {
        if (handledSignals[i] != signal)
            continue;
        const struct sigaction &previous = s.previous[i];
        if (previous.sa_flags & SA_SIGINFO) {
            if (previous.sa_sigaction)
                previous.sa_sigaction(signal, info, context);
        } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
            previous.sa_handler(signal);
        }
    }
}

// Ends the process with the signal's default action, from the thread that got it.
[[noreturn]] void endAsTheCrash(int signal)
{
    SignalAction standard{};
    standard.sa_handler = SIG_DFL;
    ::sigemptyset(&standard.sa_mask);
    ::sigaction(signal, &standard, nullptr);
    ::syscall(SYS_tgkill, ::getpid(), currentThread(), signal);
    sigset_t only;
    ::sigemptyset(&only);
    ::sigaddset(&only, signal);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    // Every handled signal's default action ends the process; should it not have:
    ::_exit(128 + signal);
}

void onCrash(int signal, siginfo_t *info, void *context)
{
    CrashState &s = *state;
    const pid_t self = currentThread();
    pid_t first = 0;
    if (!crashingThread.compare_exchange_strong(first, self)) {
        // A second crashing thread waits for the first to end the process; a crash inside the
        // handler (first == self) ends it at once.
        if (first != self) {
            const long long deadline = monotonicMilliseconds() + secondCrashSeconds * 1000LL;
            while (monotonicMilliseconds() < deadline)
                sleepMilliseconds(100);
        }
        endAsTheCrash(signal);
    }
    captureCrashedThread(s.crashed, self, *info, context);
    writeDump(s);
    startReporter(s);
    callPrevious(s, signal, info, context);
    endAsTheCrash(signal);
}

// A mapping for the crash path's memory, of at least bytes.
void *mapMemory(std::size_t bytes)
{
    void *memory =
        ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return memory == MAP_FAILED ? nullptr : memory;
}

// Copies the strings into memory after the state; returns where the next one goes.
char *place(char *&at, const std::string &text)
{
    char *placed = at;
    std::memcpy(placed, text.c_str(), text.size() + 1);
    at += text.size() + 1;
    return placed;
}

InstallResult refused(const std::string &what, int error)
{
    InstallResult result;
    result.failure = InstallFailure::PlatformRefused;
    result.reason = what + ": " + std::strerror(error);
    return result;
}

// The calling thread's alternate signal stack, with a guard page below it; kept for the thread's
// life and unmapped when it ends.
struct SignalStack {
    void *mapping = nullptr;
    ~SignalStack()
    {
        if (!mapping)
            return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
        ::munmap(mapping, signalStackBytes + static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)));
    }
};
thread_local SignalStack signalStack;

} // namespace

namespace platform
{

int prepareThread()
{
    if (signalStack.mapping)
        return 0;
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    void *mapping = mapMemory(signalStackBytes + page);
    if (!mapping)
        return errno;
    ::mprotect(mapping, page, PROT_NONE);
    stack_t stack{};
    stack.ss_sp = static_cast<char *>(mapping) + page;
    stack.ss_size = signalStackBytes;
    if (::sigaltstack(&stack, nullptr) != 0) {
        const int error = errno;
        ::munmap(mapping, signalStackBytes + page);
        return error;
    }
    signalStack.mapping = mapping;
    return 0;
}

InstallResult installHandler(const Prepared &prepared)
{
    // The state, then the strings and the reporter's argument vector.
    std::size_t strings =
        prepared.reporterPath.size() + prepared.dumpFolder.size() + prepared.safeProduct.size() + 3;
    for (const std::string &argument : prepared.arguments)
        strings += argument.size() + 1;
    const std::size_t pathCapacity = prepared.dumpFolder.size() + sizeof(CrashState::name) + 16;
    const std::size_t vectorBytes = (prepared.arguments.size() + 2) * sizeof(char *);
    const std::size_t bytes = sizeof(CrashState) + vectorBytes + 2 * pathCapacity + strings;
    void *memory = mapMemory(bytes);
    if (!memory)
        return refused("the crash handler's memory could not be mapped", errno);
    auto *s = new (memory) CrashState();
    auto *at = static_cast<char *>(memory) + sizeof(CrashState);
    s->reporterArgv = reinterpret_cast<char **>(at);
    at += vectorBytes;
    s->dumpPath = at;
    at += pathCapacity;
    s->partialPath = at;
    at += pathCapacity;
    s->pathCapacity = pathCapacity;
    s->reporterPath = place(at, prepared.reporterPath);
    s->dumpFolder = place(at, prepared.dumpFolder);
    s->safeProduct = place(at, prepared.safeProduct);
    s->reporterArgv[0] = const_cast<char *>(s->reporterPath);
    for (std::size_t i = 0; i < prepared.arguments.size(); ++i)
        s->reporterArgv[i + 1] = i == baseNameArgument ? s->name : place(at, prepared.arguments[i]);
    s->reporterArgv[prepared.arguments.size() + 1] = nullptr;
    s->kind = prepared.dumpKind == DumpKind::Full ? CoreKind::Full : CoreKind::Small;

    const auto undo = [&](const std::string &what, int error) {
        const InstallResult result = refused(what, error);
        if (s->scratch)
            s->scratch->~CoreScratch();
        if (s->goAhead[0] >= 0) {
            ::close(s->goAhead[0]);
            ::close(s->goAhead[1]);
        }
        ::munmap(memory, bytes);
        return result;
    };
    s->scratch = new (s->scratchStorage) CoreScratch();
    if (!s->scratch->ready())
        return undo("the dump writer's memory could not be mapped", s->scratch->error());
    if (::pipe2(s->goAhead, O_CLOEXEC) != 0)
        return undo("the dump writer's pipe could not be made", errno);
    const int stackError = prepareThread();
    if (stackError != 0)
        return undo("the alternate signal stack could not be set up", stackError);

    state = s;
    SignalAction action{};
    action.sa_sigaction = onCrash;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    // Another crash signal in the same thread while it is handled ends the process at once.
    ::sigemptyset(&action.sa_mask);
    for (const int signal : handledSignals)
        ::sigaddset(&action.sa_mask, signal);
    for (int i = 0; i < handledCount; ++i) {
        if (::sigaction(handledSignals[i], &action, &s->previous[i]) != 0) {
            const int error = errno;
            for (int j = 0; j < i; ++j)
                ::sigaction(handledSignals[j], &s->previous[j], nullptr);
            state = nullptr;
            return undo("the signal handlers could not be installed", error);
        }
    }
    return InstallResult();
}

} // namespace platform
} // namespace crashhandler
