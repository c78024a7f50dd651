/*
 * Asks the Linux kernel for a socket's send backlog.
 */
#include "sendqueue.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>

std::optional<std::uint64_t> sendQueueLength(std::intptr_t socket)
{
    int queued = 0;
    // Zero is a valid count, so failure returns no value.
    if (ioctl(static_cast<int>(socket), SIOCOUTQ, &queued) != 0 || queued < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(queued);
}
