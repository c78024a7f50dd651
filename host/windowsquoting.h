// A Windows command line from separate arguments, quoted so that CommandLineToArgvW and the C
// runtime's startup code read back exactly these arguments. The rules are the same on UTF-8 and
// UTF-16 text (every character they treat specially is ASCII), so they are kept, and tested, here.
#pragma once

#include <string>
#include <vector>

namespace crashhandler
{

// One argument: as it is when it holds no space, tab, line feed or quote and is not empty; else
// in quotes, with the backslashes before a quote or the closing quote doubled and each quote
// escaped.
std::string quoteWindowsArgument(const std::string &argument);

// The program's name, the first word: read up to the next quote or space with no escapes, so it
// is always put in quotes (a Windows path cannot hold one).
std::string quoteWindowsProgram(const std::string &program);

// The command line around the dump's base name, filled in at the crash: beforeName + NAME +
// afterName. The name's slot is quoted; a base name made by formatDumpName holds no quote or
// backslash, so it needs no escapes of its own there.
struct WindowsCommandLine {
    std::string beforeName;
    std::string afterName;
};
WindowsCommandLine windowsCommandLine(const std::string &program,
                                      const std::vector<std::string> &arguments,
                                      std::size_t nameArgument);

} // namespace crashhandler
