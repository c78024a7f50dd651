#pragma once

// The sample host's ways to crash: the portable ones (crashinghost.cpp) and each platform's own
// (crashkinds_posix.cpp, crashkinds_win.cpp).

#include <cstddef>

struct CrashKind {
    const char *name;
    void (*crash)();
};

extern const CrashKind platformCrashKinds[];
extern const std::size_t platformCrashKindCount;
