#pragma once

#include <cstddef>
#include <cstdint>

// The limits of one exchange, kept by the exchange's rules (exchangerules.h) whichever transport
// moves the bytes.

// Time to set up the connection (and TLS) before the first byte of the body goes out.
constexpr std::uint32_t connectTimeoutMilliseconds = 30000;
// Without a time-out from the caller an exchange in which nothing moves for this long is given
// up, so that a silent server cannot hold the program for ever; the whole answer, from its first
// byte, must come within the same time.
constexpr std::uint32_t defaultStallMilliseconds = 60000;
// A collector's head is a few hundred bytes; a head without end is not an answer.
constexpr std::size_t maximumHeadSize = 256 * 1024;
// The answer is a text for a message box; anything larger is not an answer of a collector.
constexpr std::size_t maximumResponseSize = 16 * 1024 * 1024;
// Of an answer with another status than 200 only this much of the beginning is read: enough for
// the server's own short reason, which the user is shown.
constexpr std::size_t maximumRefusalSize = 4 * 1024;
// A Content-Length is the server's claim, not a promise: no more than this is reserved on its word.
constexpr std::size_t maximumReservation = 1024 * 1024;
// The progress callback is called at least this often while an exchange runs, and a transport
// asks the rules whether to go on at least this often.
constexpr std::uint32_t progressIntervalMilliseconds = 50;
