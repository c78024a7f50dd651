#pragma once

#include <cstdint>
#include <functional>
#include <vector>

// Work done in child processes, forked from the test (POSIX only: Windows has no fork).

enum class ChildEnd { Unsupported, Exited, CrashedAtLimit };

// Runs work in a child process whose files may grow to at most limit bytes, so that the write
// which crosses the limit kills it mid-write (SIGXFSZ), as a crash would.
ChildEnd runCrashingAtFileSizeLimit(std::uint64_t limit, const std::function<void()> &work);

// Runs each piece of work in a child process of its own, all of them at the same time; the number
// of children whose work returned true, or -1 where the platform cannot.
int runInChildProcesses(const std::vector<std::function<bool()>> &works);
