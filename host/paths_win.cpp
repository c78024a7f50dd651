// Paths and the system's name on Windows (platform.h). Paths are UTF-8 in the library and UTF-16
// in every call to the system, so that any folder name works, whatever the code page.

#include "platform.h"
#include "utf16_win.h"

#include <windows.h>

#include <vector>

namespace crashhandler
{

std::wstring utf16(const std::string &text)
{
    // MultiByteToWideChar treats a source length of 0 as an error, so empty text returns before
    // it.
    if (text.empty())
        return std::wstring();
    // The text's own length is passed instead of -1, so neither size counts a terminating zero.
    // With flags of 0, malformed UTF-8 becomes replacement characters instead of failing the call.
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                        length);
    return wide;
}

std::string utf8(const std::wstring &text)
{
    if (text.empty())
        return std::string();
    // Measures first, then fills, as utf16 does. The default character and its flag, the last two
    // arguments, must be null for CP_UTF8 or the call fails.
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(),
                        length, nullptr, nullptr);
    return narrow;
}

// Turns an error code into text that can stand inside a longer reason: on an English system 5
// gives "Access is denied", without the full stop and line break Windows ends it with. A code
// without a text gives "error" and its number.
std::string systemMessage(unsigned long error)
{
    wchar_t *text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address through this
    // argument, hence the cast of a pointer to a pointer. IGNORE_INSERTS leaves placeholders such
    // as %1 alone, as no values are passed for them.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::wstring message = length ? std::wstring(text, length) : std::wstring();
    LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                                message.back() == L' ' || message.back() == L'.'))
        message.pop_back();
    return message.empty() ? "error " + std::to_string(error) : utf8(message);
}

namespace platform
{
namespace
{

bool isSeparator(char c)
{
    return c == '\\' || c == '/';
}

// To be called straight after the call that failed: a later call to the system may replace the
// thread's error code.
std::string lastError()
{
    return systemMessage(GetLastError());
}

} // namespace

std::string executablePath()
{
    // A long path: grow until the whole name fits.
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return std::string();
        // A name that does not fit is cut and the buffer's full size returned, so only a length
        // below the size means a whole name. The buffer goes from 260 units to 520, 1040 and so
        // on.
        if (length < path.size())
            return utf8(std::wstring(path.data(), length));
        path.resize(path.size() * 2);
    }
}

// Windows accepts both separators, so both count. C:\Host\host.exe gives C:\Host; C:\host.exe has
// its separator at index 2 and gives C:\, because C: alone would mean the drive's current folder.
std::string folderOf(const std::string &path)
{
    const std::size_t separator = path.find_last_of("\\/");
    if (separator == std::string::npos)
        return ".";
    // A drive's root keeps its separator: C:\.
    return separator == 2 && path[1] == ':' ? path.substr(0, 3) : path.substr(0, separator);
}

std::string reporterFileName()
{
    return "crashreporter.exe";
}

std::string joinPath(const std::string &folder, const std::string &name)
{
    if (!folder.empty() && isSeparator(folder.back()))
        return folder + name;
    return folder + '\\' + name;
}

std::string defaultDumpFolder(const std::string &safeProduct, std::string &why)
{
    // Asked without a buffer, the call returns the size with the terminating zero: 0 when the
    // variable is unset, 1 when it is set but empty. The second call returns the length without
    // that zero, and the string is cut to it.
    const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", nullptr, 0);
    std::wstring base(length, L'\0');
    if (length > 1)
        base.resize(GetEnvironmentVariableW(L"LOCALAPPDATA", base.data(), length));
    if (length <= 1 || base.empty()) {
        why = "LOCALAPPDATA is not set";
        return std::string();
    }
    return joinPath(joinPath(utf8(base), safeProduct), "crashes");
}

std::string operatingSystemText()
{
    // RtlGetVersion tells the system's own version; GetVersionEx what the executable's manifest
    // lets it see.
    using GetVersion = LONG(WINAPI *)(RTL_OSVERSIONINFOW *);
    const auto get = reinterpret_cast<GetVersion>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
    RTL_OSVERSIONINFOW version = {};
    version.dwOSVersionInfoSize = sizeof version;
    if (!get || get(&version) != 0)
        return "Windows x64";
    return "Windows " + std::to_string(version.dwMajorVersion) + '.' +
           std::to_string(version.dwMinorVersion) + '.' + std::to_string(version.dwBuildNumber) +
           " x64";
}

std::string checkExecutable(const std::string &path)
{
    const DWORD attributes = GetFileAttributesW(utf16(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return lastError();
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return "it is a folder";
    return std::string();
}

std::string makeWritableFolder(const std::string &path)
{
    const std::wstring folder = utf16(path);
    // An absolute path: a drive's (C:\...) or a share's (\\server\...).
    const bool drive =
        folder.size() >= 3 && folder[1] == L':' && (folder[2] == L'\\' || folder[2] == L'/');
    const bool share = folder.size() >= 3 && folder[0] == L'\\' && folder[1] == L'\\';
    if (!drive && !share)
        return "it is not an absolute path";
    // Each missing folder on the way, from the top down.
    for (std::size_t at = folder.find_first_of(L"\\/", 3);;
         at = folder.find_first_of(L"\\/", at + 1)) {
        const std::wstring part = folder.substr(0, at);
        if (!part.empty() && !isSeparator(static_cast<char>(part.back())) &&
            !CreateDirectoryW(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            return utf8(part) + ": " + lastError();
        if (at == std::wstring::npos)
            break;
    }
    // ERROR_ALREADY_EXISTS also comes back when a plain file has the name, so the loop alone does
    // not prove that the path ends in a folder.
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return lastError();
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return "it is not a folder";
    // A file made and gone again, as the crash will make one.
    const std::wstring probe =
        utf16(joinPath(path, ".crashhandler-probe-" + std::to_string(GetCurrentProcessId())));
    // CREATE_NEW fails instead of opening a file that is already there, and DELETE_ON_CLOSE has
    // the system remove the probe when its handle closes.
    const HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return lastError();
    CloseHandle(file);
    return std::string();
}

} // namespace platform
} // namespace crashhandler
