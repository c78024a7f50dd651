#pragma once

// UTF-8 to and from the UTF-16 of Windows' wide functions (paths_win.cpp). Not for the crash path:
// they use the heap.

#include <string>

namespace crashhandler
{

std::wstring utf16(const std::string &text);
std::string utf8(const std::wstring &text);
// The system's words for an error code.
std::string systemMessage(unsigned long error);

} // namespace crashhandler
