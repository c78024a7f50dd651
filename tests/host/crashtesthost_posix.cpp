// The fault cases' host's faults on Linux (crashtesthost.cpp names the scenarios).

#include "crashtestfaults.h"

#include <fcntl.h>
#include <linux/userfaultfd.h>
#include <malloc.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace
{

// Opened by beforeInstall ahead of the sigaction call, so that the handler finds it ready and has
// nothing to open during a crash.
int previousLog = -1;

bool previousCrashes = false;

// Stores 43 where faults::crashByNullWrite stores 42, so that the two crashes differ in both
// function and value.
__attribute__((noinline)) void crashByNullWriteInHandler(int *target)
{
    asm volatile("movl $43, (%0)" : : "r"(target) : "memory");
}

void previousHandler(int signal)
{
    char line[] = "previous handler: signal 00\n";
    // Offsets 25 and 26 are the two zeros of the template. SIGSEGV is 11 on Linux, so both become
    // '1'. Patching a stack buffer and calling write keeps the handler to async-signal-safe work.
    line[25] = static_cast<char>('0' + signal / 10);
    line[26] = static_cast<char>('0' + signal % 10);
    if (::write(previousLog, line, sizeof line - 1) < 0) {
        // Nothing to tell it to.
    }
    if (previousCrashes)
        crashByNullWriteInHandler(faults::nowhere);
}

// stderr's writes block for good, once the allocator's lock is taken around them.
std::atomic<bool> holdingLock{false};
ssize_t blockForGood(void *, const char *, size_t)
{
    holdingLock = true;
    for (;;)
        ::pause();
}

// Returns only once the other thread is stuck inside its write with the lock held. stderr is
// replaced for the whole process, so main has to print "installed" before this runs, and anything
// printed there later would block too.
void holdAllocatorLock()
{
    cookie_io_functions_t io{};
    io.write = blockForGood;
    std::thread([io] {
        // malloc_stats takes the main arena's lock, then prints to stderr while it holds it.
        stderr = ::fopencookie(nullptr, "w", io);
        // Without a buffer the first text from malloc_stats goes straight to blockForGood; a
        // buffered stream could keep it and let the lock go again.
        std::setvbuf(stderr, nullptr, _IONBF, 0);
        ::malloc_stats();
    }).detach();
    while (!holdingLock)
        ::usleep(1000);
}

// A page registered with a userfaultfd whose faults nobody serves: a read of it by another
// process (process_vm_readv, /proc/PID/mem) waits until that process is killed.
bool makeUnreadablePage()
{
    // Stays open on success: closing the descriptor would unregister the range and end the
    // waiting.
    const int faults = static_cast<int>(::syscall(SYS_userfaultfd, O_CLOEXEC | O_NONBLOCK));
    if (faults < 0) {
        std::fprintf(stderr, "no userfaultfd: %s\n", std::strerror(errno));
        return false;
    }
    uffdio_api api{};
    api.api = UFFD_API;
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    void *region =
        ::mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    uffdio_register range{};
    range.range.start = reinterpret_cast<unsigned long>(region);
    range.range.len = page;
    // Missing mode traps the first touch of a page that has no memory yet, so this process must
    // not touch the page either.
    range.mode = UFFDIO_REGISTER_MODE_MISSING;
    // The UFFDIO_API handshake has to come before any other request on the descriptor, and a
    // failed mapping stops the chain before the range is registered.
    if (::ioctl(faults, UFFDIO_API, &api) != 0 || region == MAP_FAILED ||
        ::ioctl(faults, UFFDIO_REGISTER, &range) != 0) {
        std::fprintf(stderr, "no userfaultfd range: %s\n", std::strerror(errno));
        return false;
    }
    return true;
}

// "/opt/t/host" gives "/opt/t"; a path without a slash comes back whole.
std::string folderOf(const std::string &path)
{
    return path.substr(0, path.rfind('/'));
}

std::string dumpFolder(const char *product)
{
    const char *state = std::getenv("XDG_STATE_HOME");
    return std::string(state) + '/' + product + "/crashes";
}

} // namespace

namespace faults
{

int beforeInstall(const std::string &scenario, crashhandler::Settings &settings)
{
    if (scenario == "previous-handler" || scenario == "previous-handler-crashes") {
        previousCrashes = scenario == "previous-handler-crashes";
        previousLog = ::open("previous-handler", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        struct sigaction action {
        };
        action.sa_handler = previousHandler;
        ::sigaction(SIGSEGV, &action, nullptr);
    }
    if (scenario == "writer-hangs") {
        if (!makeUnreadablePage())
            return 4;
        settings.dumpKind = crashhandler::DumpKind::Full;
    }
    return 0;
}

Setup afterInstall(const std::string &scenario)
{
    if (scenario == "allocator-lock") {
        holdAllocatorLock();
    } else if (scenario == "folder-gone") {
        const std::string folder = dumpFolder("Crash Test Host");
        // If open fails, close gets -1 and fails as well, so the one comparison covers both calls.
        if (::rename(folder.c_str(), (folder + ".gone").c_str()) != 0 ||
            ::close(::open(folder.c_str(), O_WRONLY | O_CREAT, 0600)) != 0)
            return Setup::Failed;
    } else if (scenario == "reporter-gone") {
        // readlink adds no terminator; the zeroed array and the byte held back supply it.
        char self[4096] = {};
        if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0 ||
            ::unlink((folderOf(self) + "/crashreporter").c_str()) != 0)
            return Setup::Failed;
    } else if (scenario == "file-limit") {
        const struct rlimit limit = {64 * 1024, 64 * 1024};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return Setup::Failed;
    } else if (scenario != "previous-handler" && scenario != "previous-handler-crashes" &&
               scenario != "writer-hangs") {
        // An empty scenario, which main passes when it has no single argument, ends here too.
        return Setup::Unknown;
    }
    return Setup::Ready;
}

} // namespace faults
