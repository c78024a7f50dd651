#include "threadpriority.h"

#include <cerrno>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{

// A nice value well below the dialog's, not the lowest: the compression should still finish
// while the user types.
constexpr int backgroundNice = 10;

} // namespace

bool lowerCurrentThreadPriority()
{
    // On Linux a thread's nice value is its own, set through its thread id.
    const id_t thread = static_cast<id_t>(::syscall(SYS_gettid));
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, thread);
    if (current == -1 && errno != 0)
        return false;
    if (current >= backgroundNice)
        return true;
    return ::setpriority(PRIO_PROCESS, thread, backgroundNice) == 0;
}
