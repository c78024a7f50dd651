#pragma once

#include <cstddef>
#include <cstdint>

// The limits that every platform's client keeps for one exchange, so that an upload ends the same
// way whichever client sends it.

// Time to set up the connection (and TLS) before the first byte of the body goes out.
constexpr std::uint32_t connectTimeoutMilliseconds = 30000;
// Without a time-out from the caller an exchange in which nothing moves for this long is given
// up, so that a silent server cannot hold the program for ever; the whole answer, from its first
// byte, must come within the same time.
constexpr std::uint32_t defaultStallMilliseconds = 60000;
// The answer is a text for a message box; anything larger is not an answer of a collector.
constexpr std::uint32_t maximumResponseSize = 16 * 1024 * 1024;
// Clients keep one byte more than the reader takes, so that it can tell an answer too large.
constexpr std::size_t responseLimit = std::size_t(maximumResponseSize) + 1;
// Bytes of the answer handed to the reader at a time.
constexpr std::uint32_t readChunk = 64 * 1024;
// The progress callback is called at least this often while an exchange runs.
constexpr std::uint32_t progressIntervalMilliseconds = 50;
