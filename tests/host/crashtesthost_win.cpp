// The fault cases' host's faults on Windows (crashtesthost.cpp has the scenarios and their words;
// these are Windows' own):
//
//   previous-handler  an unhandled-exception filter installed before the crash handler; it
//                     writes "previous handler: exception 0xc0000005" to the file
//                     previous-handler in the working directory
//   previous-handler-crashes  the same, and then it crashes itself: a crash inside the handler
//   allocator-lock    another thread holds the C runtime heap's lock, for good, at the crash
//   two-threads       two threads crash at the same moment
//   folder-gone       the dump folder is replaced by a file after the install
//   reporter-gone     the reporter beside the host is removed after the install
//   writer-hangs      exits with 4: Windows has no page whose reads wait for good (its
//                     ReadProcessMemory fails on a guard page instead)

#include "crashtestfaults.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace
{

HANDLE previousLog = INVALID_HANDLE_VALUE;
bool previousCrashes = false;

LONG WINAPI previousFilter(EXCEPTION_POINTERS *pointers)
{
    char line[] = "previous handler: exception 0x00000000\n";
    const unsigned long code = pointers->ExceptionRecord->ExceptionCode;
    for (int digit = 0; digit < 8; ++digit)
        line[30 + digit] = "0123456789abcdef"[(code >> (28 - 4 * digit)) & 0xf];
    DWORD written = 0;
    WriteFile(previousLog, line, sizeof line - 1, &written, nullptr);
    if (previousCrashes)
        faults::crashByNullWrite(faults::nowhere);
    return EXCEPTION_CONTINUE_SEARCH;
}

std::atomic<bool> holdingLock{false};

void holdAllocatorLock()
{
    std::thread([] {
        HeapLock(reinterpret_cast<HANDLE>(_get_heap_handle()));
        holdingLock = true;
        for (;;)
            Sleep(INFINITE);
    }).detach();
    while (!holdingLock)
        Sleep(1);
}

std::wstring folderOfExecutable()
{
    wchar_t self[32768];
    const DWORD length = GetModuleFileNameW(nullptr, self, sizeof self / sizeof *self);
    const std::wstring path(self, length);
    return path.substr(0, path.find_last_of(L"\\/"));
}

std::wstring dumpFolder(const wchar_t *product)
{
    wchar_t base[32768];
    const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", base, sizeof base / sizeof *base);
    return std::wstring(base, length) + L'\\' + product + L"\\crashes";
}

} // namespace

namespace faults
{

int beforeInstall(const std::string &scenario, crashhandler::Settings &)
{
    // Lines end in "\n" alone, as on Linux.
    _setmode(_fileno(stderr), _O_BINARY);
    if (scenario == "writer-hangs") {
        std::fprintf(stderr, "Windows has no page whose reads wait for good\n");
        return 4;
    }
    if (scenario == "previous-handler" || scenario == "previous-handler-crashes") {
        previousCrashes = scenario == "previous-handler-crashes";
        previousLog = CreateFileW(L"previous-handler", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        SetUnhandledExceptionFilter(previousFilter);
    }
    return 0;
}

Setup afterInstall(const std::string &scenario)
{
    if (scenario == "allocator-lock") {
        holdAllocatorLock();
    } else if (scenario == "folder-gone") {
        const std::wstring folder = dumpFolder(L"Crash Test Host");
        if (!MoveFileW(folder.c_str(), (folder + L".gone").c_str()))
            return Setup::Failed;
        const HANDLE file = CreateFileW(folder.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return Setup::Failed;
        CloseHandle(file);
    } else if (scenario == "reporter-gone") {
        if (!DeleteFileW((folderOfExecutable() + L"\\crashreporter.exe").c_str()))
            return Setup::Failed;
    } else if (scenario != "previous-handler" && scenario != "previous-handler-crashes") {
        return Setup::Unknown;
    }
    return Setup::Ready;
}

} // namespace faults
