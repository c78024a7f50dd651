/*
 * Puts the calling thread below normal priority through Win32.
 */
#include "threadpriority.h"

#include <windows.h>

bool lowerCurrentThreadPriority()
{
    // The pseudo-handle needs no closing.
    return SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL) != 0;
}
