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
// Where the platform reads a head whole and tells its size only at the end, the head is bounded
// by the work of reading it: the processor time that the reading thread may spend on one head. A
// collector's head takes microseconds; a head that floods in at loopback speed reaches it after
// some 12 MiB (measured with Wine's WinINet: 64 MiB of memory per 530 ms on an idle machine, and
// over twice as much per processor second on two busy cores, where the reads take larger pieces);
// one that trickles in a line every 20 ms reaches it after some 1,400 lines (27 s), still a
// failure, as at the answer's deadline.
constexpr std::uint32_t maximumHeadWorkMilliseconds = 100;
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
