#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>

// How much to hand over in one write to a client that counts a write as sent only once it has
// taken all of it (WinINet). Larger writes cost less time per byte on a fast link; on a slow link,
// behind a send queue that has filled, a write keeps the count still for as long as the link
// takes to move it, which must stay well inside a stall. So a write is never larger than an
// eighth of what the link has lately taken quickly, and never larger than what a link of 2 kB/s
// moves in about half a minute: on a slow link every write that waits for it is small.
class WriteSizing
{
public:
    static constexpr std::size_t smallest = 16 * 1024;
    static constexpr std::size_t largest = 64 * 1024;
    // A write that took longer waited for the link.
    static constexpr std::chrono::milliseconds quick{50};

    std::size_t next() const
    {
        return static_cast<std::size_t>(
            std::clamp<std::uint64_t>(takenQuickly / 8, smallest, largest));
    }
    void taken(std::size_t size, std::chrono::steady_clock::duration took)
    {
        // A write that waited halves what counts as taken quickly: one wait on a fast link (the
        // machine was busy) costs little, a link that keeps waiting soon gets the smallest writes.
        if (took <= quick)
            takenQuickly = std::min<std::uint64_t>(takenQuickly + size, 8 * std::uint64_t(largest));
        else
            takenQuickly /= 2;
    }

private:
    std::uint64_t takenQuickly = 0;
};
