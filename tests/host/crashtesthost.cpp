// A host for the crash handler's fault cases, each named by the first argument; like the sample
// host it installs the handler with its defaults (the reporter beside it, the per-user folder),
// then crashes with a null write, but first sets up the fault:
//
//   previous-handler  a SIGSEGV handler installed before the crash handler; it writes
//                     "previous handler: signal N" to the file previous-handler in the working
//                     directory
//   allocator-lock    another thread holds the allocator's main lock, for good, at the crash
//   two-threads       two threads crash at the same moment
//   folder-gone       the dump folder is replaced by a file after the install
//   reporter-gone     the reporter beside the host is removed after the install
//   file-limit        files may grow to 64 KiB only, so the dump's write fails part of the way
//
// It prints "installed" on its standard error once the handler is in place, or why it is not.

#include <crashhandler/crashhandler.h>

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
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

void previousHandler(int signal)
{
    char line[] = "previous handler: signal 00\n";
    line[25] = static_cast<char>('0' + signal / 10);
    line[26] = static_cast<char>('0' + signal % 10);
    if (::write(previousLog, line, sizeof line - 1) < 0) {
        // Nothing to tell it to.
    }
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
    if (scenario == "previous-handler") {
        previousLog = ::open("previous-handler", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        struct sigaction action {
        };
        action.sa_handler = previousHandler;
        ::sigaction(SIGSEGV, &action, nullptr);
    }

    crashhandler::Settings settings;
    settings.product = "Crash Test Host";
    settings.version = "3.1.4";
    settings.language = "de";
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
    } else if (scenario != "previous-handler") {
        std::fprintf(stderr, "unknown scenario %s\n", scenario.c_str());
        return 2;
    }
    crashByNullWrite(nowhere);
    return 0;
}
