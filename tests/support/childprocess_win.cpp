/*
 * Without fork both functions report that they cannot run, and never call the work.
 */
#include "childprocess.h"

ChildEnd runCrashingAtFileSizeLimit(std::uint64_t, const std::function<void()> &)
{
    return ChildEnd::Unsupported;
}

int runInChildProcesses(const std::vector<std::function<bool()>> &)
{
    return -1;
}
