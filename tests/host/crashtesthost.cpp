// A host for the crash handler's fault cases, each named by the first argument; like the sample
// host it installs the handler with its defaults (the reporter beside it, the per-user folder),
// then crashes with a null write, but first sets up the fault:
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

#include <crashhandler/crashhandler.h>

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

int *volatile nowhere = nullptr;

__attribute__((noinline)) void crashByNullWrite(int *target)
{
    asm volatile("movl $42, (%0)" : : "r"(target) : "memory");
}

int previousLog = -1;

bool previousCrashes = false;

__attribute__((noinline)) void crashByNullWriteInHandler(int *target)
{
    asm volatile("movl $43, (%0)" : : "r"(target) : "memory");
}

void previousHandler(int signal)
{
    char line[] = "previous handler: signal 00\n";
    line[25] = static_cast<char>('0' + signal / 10);
    line[26] = static_cast<char>('0' + signal % 10);
    if (::write(previousLog, line, sizeof line - 1) < 0) {
        // Nothing to tell it to.
    }
    if (previousCrashes)
        crashByNullWriteInHandler(nowhere);
}

// stderr's writes block for good, once the allocator's lock is taken around them.
std::atomic<bool> holdingLock{false};
ssize_t blockForGood(void *, const char *, size_t)
{
    holdingLock = true;
    for (;;)
        ::pause();
}

void holdAllocatorLock()
{
    cookie_io_functions_t io{};
    io.write = blockForGood;
    std::thread([io] {
        // malloc_stats takes the main arena's lock, then prints to stderr while it holds it.
        stderr = ::fopencookie(nullptr, "w", io);
        std::setvbuf(stderr, nullptr, _IONBF, 0);
        ::malloc_stats();
    }).detach();
    while (!holdingLock)
        ::usleep(1000);
}

void twoThreadsAtOnce()
{
    std::atomic<int> ready{0};
    const auto crash = [&ready] {
        ++ready;
        while (ready < 2) {
        }
        crashByNullWrite(nowhere);
    };
    std::thread first(crash);
    std::thread second(crash);
    first.join();
    second.join();
}

// A page registered with a userfaultfd whose faults nobody serves: a read of it by another
// process (process_vm_readv, /proc/PID/mem) waits until that process is killed.
bool makeUnreadablePage()
{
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
    range.mode = UFFDIO_REGISTER_MODE_MISSING;
    if (::ioctl(faults, UFFDIO_API, &api) != 0 || region == MAP_FAILED ||
        ::ioctl(faults, UFFDIO_REGISTER, &range) != 0) {
        std::fprintf(stderr, "no userfaultfd range: %s\n", std::strerror(errno));
        return false;
    }
    return true;
}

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

int main(int argc, char **argv)
{
    const std::string scenario = argc == 2 ? argv[1] : "";
    if (scenario == "previous-handler" || scenario == "previous-handler-crashes") {
        previousCrashes = scenario == "previous-handler-crashes";
        previousLog = ::open("previous-handler", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        struct sigaction action {
        };
        action.sa_handler = previousHandler;
        ::sigaction(SIGSEGV, &action, nullptr);
    }

    if (scenario == "writer-hangs" && !makeUnreadablePage())
        return 4;

    crashhandler::Settings settings;
    settings.product = "Crash Test Host";
    settings.version = "3.1.4";
    settings.language = "de";
    if (scenario == "writer-hangs")
        settings.dumpKind = crashhandler::DumpKind::Full;
    const crashhandler::InstallResult installed = crashhandler::install(settings);
    std::fprintf(stderr, "%s\n", installed ? "installed" : installed.reason.c_str());

    if (scenario == "allocator-lock") {
        holdAllocatorLock();
    } else if (scenario == "two-threads") {
        twoThreadsAtOnce();
    } else if (scenario == "folder-gone") {
        const std::string folder = dumpFolder("Crash Test Host");
        if (::rename(folder.c_str(), (folder + ".gone").c_str()) != 0 ||
            ::close(::open(folder.c_str(), O_WRONLY | O_CREAT, 0600)) != 0)
            return 3;
    } else if (scenario == "reporter-gone") {
        char self[4096] = {};
        if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0 ||
            ::unlink((folderOf(self) + "/crashreporter").c_str()) != 0)
            return 3;
    } else if (scenario == "file-limit") {
        const struct rlimit limit = {64 * 1024, 64 * 1024};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 3;
    } else if (scenario != "previous-handler" && scenario != "previous-handler-crashes" &&
               scenario != "writer-hangs") {
        std::fprintf(stderr, "unknown scenario %s\n", scenario.c_str());
        return 2;
    }
    crashByNullWrite(nowhere);
    return 0;
}
