/*
 * Converts texts between UTF-8 and UTF-16, finds the default places, tests the reporter and the
 * dump folder, and builds command lines. The two tests return false with a reason worded to follow
 * the name of what was tested, ending in systemMessage's text where a system call failed.
 * defaultDumpFolder signals a missing LOCALAPPDATA by an empty path, which makeWritableFolder
 * turns into its reason. Nothing is kept between calls.
 */
#include "windowspaths.h"

#include <windows.h>

#include <vector>

namespace crashhandler
{

std::wstring wideFromUtf8(const char *text)
{
    // A length of -1 reads up to the terminating zero and counts it: "abc" gives 4, an empty text
    // 1, a failure 0. Hence the test for 1 or less, and the resize that drops the zero.
    const int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (length <= 1)
        return std::wstring();
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), length);
    wide.resize(static_cast<size_t>(length - 1));
    return wide;
}

std::string utf8FromWide(const std::wstring &text)
{
    // Reads from c_str() to the first zero, so whatever follows a zero inside the text is dropped.
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1)
        return std::string();
    std::string narrow(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, narrow.data(), length, nullptr, nullptr);
    narrow.resize(static_cast<size_t>(length - 1));
    return narrow;
}

std::string systemMessage(unsigned long error)
{
    wchar_t *text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::wstring message = length ? std::wstring(text, length) : std::wstring();
    LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                                message.back() == L' ' || message.back() == L'.'))
        message.pop_back();
    return message.empty() ? "error " + std::to_string(error) : utf8FromWide(message);
}

std::string fileNameSafe(const std::string &product)
{
    std::string safe = product;
    // Works on single bytes. Those of a multi-byte UTF-8 character are 0x80 or more and stay;
    // without the unsigned cast, a signed char would make them negative and so below 0x20. "A/B:
    // C" becomes "A_B_ C".
    for (char &c : safe)
        if (static_cast<unsigned char>(c) < 0x20 ||
            std::string("<>:\"/\\|?*").find(c) != std::string::npos)
            c = '_';
    return safe;
}

std::wstring besideExecutable(const std::wstring &name)
{
    // Long paths: grow until the whole name fits.
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        // When the system does not give the executable's path, the bare name is returned, which is
        // a relative path.
        if (length == 0)
            return name;
        if (length < path.size()) {
            std::wstring executable(path.data(), length);
            const size_t separator = executable.find_last_of(L"\\/");
            return separator == std::wstring::npos ? name
                                                   : executable.substr(0, separator + 1) + name;
        }
        path.resize(path.size() * 2);
    }
}

std::wstring defaultDumpFolder(const std::wstring &product)
{
    std::wstring base;
    const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", nullptr, 0);
    if (length > 1) {
        base.resize(length);
        base.resize(GetEnvironmentVariableW(L"LOCALAPPDATA", base.data(), length));
    }
    if (base.empty())
        return std::wstring();
    return withoutTrailingSeparator(base) + L"\\" + product + L"\\crashes";
}

std::wstring withoutTrailingSeparator(std::wstring path)
{
    // A drive's root keeps its separator: "C:\".
    while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/'))
        path.pop_back();
    return path;
}

bool isRunnableFile(const std::wstring &path, std::string &why)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        why = "cannot be found: " + systemMessage(GetLastError());
        return false;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        why = "is a folder";
        return false;
    }
    return true;
}

bool makeWritableFolder(const std::wstring &folder, std::string &why)
{
    if (folder.empty()) {
        why = "has no name (no LOCALAPPDATA)";
        return false;
    }
    // Each missing folder from the top down.
    for (size_t at = folder.find_first_of(L"\\/", 3);; at = folder.find_first_of(L"\\/", at + 1)) {
        const std::wstring part = folder.substr(0, at);
        if (!CreateDirectoryW(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
            why = "cannot be made: " + systemMessage(GetLastError());
            return false;
        }
        if (at == std::wstring::npos)
            break;
    }
    // A file made and gone again: the folder takes new files.
    const std::wstring probe =
        folder + L"\\.crashhandler-" + std::to_wstring(GetCurrentProcessId());
    // This also catches a plain file standing at the folder's path, which the loop lets pass as
    // ERROR_ALREADY_EXISTS: no file can be made below it.
    const HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        why = "cannot be written: " + systemMessage(GetLastError());
        return false;
    }
    CloseHandle(file);
    return true;
}

std::wstring systemText()
{
    using GetVersion = LONG(WINAPI *)(RTL_OSVERSIONINFOW *);
    RTL_OSVERSIONINFOW version = {};
    version.dwOSVersionInfoSize = sizeof version;
    const auto get = reinterpret_cast<GetVersion>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
    if (!get || get(&version) != 0)
        return L"Windows x64";
    return L"Windows " + std::to_wstring(version.dwMajorVersion) + L"." +
           std::to_wstring(version.dwMinorVersion) + L"." + std::to_wstring(version.dwBuildNumber) +
           L" x64";
}

std::wstring quotedCommandLine(std::initializer_list<std::wstring> arguments, bool firstIsProgram)
{
    std::wstring line;
    bool first = true;
    for (const std::wstring &argument : arguments) {
        if (!line.empty() || !first)
            line += L' ';
        if (first && firstIsProgram) {
            // Nothing is escaped here, since the program's name is read up to its closing quote.
            // It must therefore contain no quote, and Windows allows none in a file name.
            line += L'"' + argument + L'"';
            first = false;
            continue;
        }
        first = false;
        if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
            line += argument;
            continue;
        }
        // Backslashes are literal except before a quote, where each pair stands for one.
        line += L'"';
        size_t backslashes = 0;
        for (const wchar_t c : argument) {
            if (c == L'\\') {
                ++backslashes;
                continue;
            }
            // The backslashes held back are written now that the next character is known. Before a
            // quote they double, and one more escapes the quote: a\"b has one, so 2 * 1 + 1 = 3,
            // giving "a\\\"b". Before any other character their number stays.
            line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
            line += c;
            backslashes = 0;
        }
        line.append(2 * backslashes, L'\\');
        line += L'"';
    }
    return line;
}

} // namespace crashhandler
