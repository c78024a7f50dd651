// POSIX systems have no crash kinds beyond those of every platform.
#include "crashkinds.h"

const CrashKind *platformCrashKinds(std::size_t &count)
{
    count = 0;
    return nullptr;
}
