#pragma once

// What the Windows crash handler prepares at install: texts in UTF-16, the default places, and the
// checks of the reporter and the dump folder. Not for the crash path (they use the heap).

#include <initializer_list>
#include <string>

namespace crashhandler
{

std::wstring wideFromUtf8(const char *text);
std::string utf8FromWide(const std::wstring &text);
// The system's words for an error code.
std::string systemMessage(unsigned long error);

// The product as it goes into a file name: the characters Windows forbids in one (and controls)
// become '_'. So the base name has no quote and no backslash.
std::string fileNameSafe(const std::string &product);

// A file of this name beside the host's executable.
std::wstring besideExecutable(const std::wstring &name);
// %LOCALAPPDATA%\PRODUCT\crashes.
std::wstring defaultDumpFolder(const std::wstring &product);
std::wstring withoutTrailingSeparator(std::wstring path);
// False, with why, when the path is no file that can be started.
bool isRunnableFile(const std::wstring &path, std::string &why);
// Makes the folder and those above it where missing, and checks that a file can be made in it.
bool makeWritableFolder(const std::wstring &folder, std::string &why);

// "Windows MAJOR.MINOR.BUILD x64", from the system's own version (RtlGetVersion: not what a
// compatibility shim tells GetVersionEx).
std::wstring systemText();

// One command line of these arguments, each quoted so that CommandLineToArgvW and the C runtime
// split it into exactly these strings again. firstIsProgram: the first is the program's name,
// which ends at the first space unless quoted and knows no escapes.
std::wstring quotedCommandLine(std::initializer_list<std::wstring> arguments,
                               bool firstIsProgram = true);

} // namespace crashhandler
