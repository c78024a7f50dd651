#pragma once

#include <cstdint>
#include <functional>

enum class ChildEnd { Unsupported, Exited, CrashedAtLimit };

// Runs work in a child process whose files may grow to at most limit bytes, so that the write
// which crosses the limit kills it mid-write (SIGXFSZ), as a crash would. Unsupported where the
// platform cannot run work in a child (Windows has no fork).
ChildEnd runCrashingAtFileSizeLimit(std::uint64_t limit, const std::function<void()> &work);
