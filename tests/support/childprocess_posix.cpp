/*
 * Forks children to run a test's work and turns their wait statuses into results. The work changes
 * only the child's copy of memory, so it can report back only through files, its exit status or
 * the signal that ends it.
 */
#include "childprocess.h"

#include <cerrno>
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

int waitFor(pid_t child)
{
    int status = 0;
    // A signal caught by the parent can interrupt the wait, which then has to be taken up again.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

} // namespace

ChildEnd runCrashingAtFileSizeLimit(std::uint64_t limit, const std::function<void()> &work)
{
    const pid_t child = ::fork();
    if (child < 0)
        return ChildEnd::Exited;
    if (child == 0) {
        // No core file: the crash is the point, not its image.
        const rlimit noCore{0, 0};
        const rlimit fileSize{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
        // An ignored SIGXFSZ is inherited through fork and would turn the kill into a failed write
        // (EFBIG).
        std::signal(SIGXFSZ, SIG_DFL);
        if (::setrlimit(RLIMIT_CORE, &noCore) == 0 && ::setrlimit(RLIMIT_FSIZE, &fileSize) == 0)
            work();
        ::_exit(0);
    }
    const int status = waitFor(child);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ ? ChildEnd::CrashedAtLimit
                                                              : ChildEnd::Exited;
}

int runInChildProcesses(const std::vector<std::function<bool()>> &works)
{
    std::vector<pid_t> children;
    // All are forked before the first wait; waiting inside this loop would run them one after
    // another.
    for (const auto &work : works) {
        const pid_t child = ::fork();
        if (child == 0)
            ::_exit(work() ? 0 : 1);
        if (child > 0)
            children.push_back(child);
    }
    int succeeded = 0;
    for (const pid_t child : children) {
        const int status = waitFor(child);
        // A child killed by a signal does not count as succeeded.
        succeeded += WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return succeeded;
}
