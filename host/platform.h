// What the portable install (crashhandler.cpp) needs of the platform; one implementation per
// platform, chosen in CMake: paths_linux.cpp and handler_linux.cpp, paths_win.cpp and
// handler_win.cpp. No platform header here.
#pragma once

#include "crashhandler/crashhandler.h"

#include <string>
#include <vector>

namespace crashhandler
{

// Everything the crash path needs, resolved at install.
struct Prepared {
    std::string reporterPath;
    std::vector<std::string> arguments; // the eight positional ones; the base name's slot empty
    std::string dumpFolder;
    std::string safeProduct; // the dump name's first part (fileNameSafe)
    DumpKind dumpKind = DumpKind::Small;
};

namespace platform
{

// This process's executable, absolute; empty when the system does not say.
std::string executablePath();
// The folder of a path, without its last separator.
std::string folderOf(const std::string &path);
// The reporter's file name on this platform.
std::string reporterFileName();
// Joins a folder and a name with the platform's separator.
std::string joinPath(const std::string &folder, const std::string &name);
// The per-user folder for this product's dumps; empty, with why, when there is none.
std::string defaultDumpFolder(const std::string &safeProduct, std::string &why);
// The operating system's text for the reporter's argument 3.
std::string operatingSystemText();

// Empty when the program at path can be started; else why not, in the system's words.
std::string checkExecutable(const std::string &path);
// Makes the folder and its parents if missing, and checks that a file can be made in it. Empty
// when it can; else why not.
std::string makeWritableFolder(const std::string &path);

// Installs the handlers and prepares their memory, processes and threads.
InstallResult installHandler(const Prepared &prepared);
// crashhandler_prepare_thread's work on this platform.
int prepareThread();

} // namespace platform
} // namespace crashhandler
