// The ways the sample host crashes: one function each, which the debuggers name in the dump.
#pragma once

#include <cstddef>

struct CrashKind {
    const char *name; // the host's first argument
    void (*crash)();
};

// The kinds of this platform alone (crashkinds_posix.cpp, crashkinds_win.cpp); count set.
const CrashKind *platformCrashKinds(std::size_t &count);
