/*
 * Without fork the work is not run, and the caller is told so.
 */
#include "crashingchild.h"

ChildEnd runCrashingAtFileSizeLimit(std::uint64_t, const std::function<void()> &)
{
    return ChildEnd::Unsupported;
}
