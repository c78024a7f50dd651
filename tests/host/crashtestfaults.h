#pragma once

// What the fault cases' host (crashtesthost.cpp) takes from its platform's file
// (crashtesthost_posix.cpp, crashtesthost_win.cpp): the faults that each platform sets up its own
// way. The scenarios are named in crashtesthost.cpp.

#include <crashhandler/crashhandler.h>

#include <string>

namespace faults
{

// The address of every null write: volatile, so that no compiler sees the crash coming.
extern int *volatile nowhere;

// Writes 42 to target: the crash every scenario ends in.
__attribute__((noinline)) void crashByNullWrite(int *target);

// Sets up what must be in place before the install (a handler of the host's own, a page no one
// can read) and the settings the scenario installs with. 0 to go on; else the host's exit code
// (4: the platform cannot make the fault).
int beforeInstall(const std::string &scenario, crashhandler::Settings &settings);

enum class Setup {
    Ready,   // the fault is in place, or the scenario needs nothing after the install
    Failed,  // it could not be made
    Unknown, // no scenario of this platform's
};

// Sets up the scenario's fault after the install (another thread holding the allocator's lock,
// the dump folder or the reporter gone, a file-size limit).
Setup afterInstall(const std::string &scenario);

} // namespace faults
