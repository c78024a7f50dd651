// The dump's base name, PRODUCT-YYYYMMDD-HHMMSS-PID: unique per crash, sorted by time, and a
// file name on every platform. The product part is made at install; the rest is formatted at the
// crash, into a fixed buffer, with no heap, no locks and no time-zone data.
#pragma once

#include <cstddef>
#include <string>

namespace crashhandler
{

// The product as it may stand in a file name on Windows and Linux: characters either refuses
// (\ / : * ? " < > | and the control characters) become '_', as does a leading '.', which would
// hide the file; spaces and non-ASCII letters stay. Cut at a character's boundary to at most
// maxProductBytes, so the whole name fits a file system's 255 bytes. Empty: "crash".
constexpr std::size_t maxProductBytes = 128;
std::string fileNameSafe(const std::string &product);

struct UtcTime {
    long long year;
    unsigned month, day, hour, minute, second;
};
// The proleptic Gregorian calendar's date and time of seconds since 1970-01-01 00:00:00 UTC.
UtcTime utcTime(long long seconds);

// Room for the longest name: the product part, the date, the time and a 20-digit process id.
constexpr std::size_t dumpNameCapacity = maxProductBytes + 48;
// Writes safeProduct-YYYYMMDD-HHMMSS-PID and a terminating zero into out; returns its length, or
// 0 (and an empty string) when it does not fit in capacity. Async-signal-safe.
std::size_t formatDumpName(char *out, std::size_t capacity, const char *safeProduct,
                           long long utcSeconds, unsigned long long pid);

} // namespace crashhandler
