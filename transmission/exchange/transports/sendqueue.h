#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

// Bytes handed to the system for a connected stream socket that have not left it yet: not sent,
// or sent and not acknowledged by the peer. Empty when the system cannot tell. The system may
// queue megabytes for one socket, more than a slow link moves in minutes, so the bytes handed
// over say little about how the link moves.
std::optional<std::uint64_t> sendQueueLength(std::intptr_t socket);

// What the link has moved of the bytes handed over to it: those handed over less those still
// queued, never going down (the queue also holds bytes that were not counted as handed over,
// such as a request's head or TLS's records).
class LinkMovement
{
public:
    std::uint64_t update(std::uint64_t handedOver, std::uint64_t stillQueued)
    {
        if (handedOver > stillQueued)
            moved = std::max(moved, handedOver - stillQueued);
        return moved;
    }

private:
    std::uint64_t moved = 0;
};
