// The fault cases' host on Windows (crashtesthost.cpp has the scenarios and their words): it
// installs the handler with its defaults, then crashes with a null write, but first sets up the
// fault:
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
//
// It prints "installed" on its standard error once the handler is in place, or why it is not.

#include <crashhandler/crashhandler.h>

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

int *volatile nowhere = nullptr;

__attribute__((noinline)) void crashByNullWrite(int *target)
{
    asm volatile("movl $42, (%0)" : : "r"(target) : "memory");
}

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
        crashByNullWrite(nowhere);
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

void twoThreadsAtOnce()
{
    std::atomic<int> ready{0};
    const auto crash = [&ready] {
        ++ready;
        while (ready < 2) {
        }
        crashByNullWrite(nowhere);
    };
    std::thread first(crash);
    std::thread second(crash);
    first.join();
    second.join();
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

int main(int argc, char **argv)
{
    const std::string scenario = argc == 2 ? argv[1] : "";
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
    crashhandler::Settings settings;
    settings.product = "Crash Test Host";
    settings.version = "3.1.4";
    settings.language = "de";
    const crashhandler::InstallResult installed = crashhandler::install(settings);
    std::fprintf(stderr, "%s\n", installed ? "installed" : installed.reason.c_str());
    std::fflush(stderr);
    if (scenario == "allocator-lock") {
        holdAllocatorLock();
    } else if (scenario == "two-threads") {
        twoThreadsAtOnce();
    } else if (scenario == "folder-gone") {
        const std::wstring folder = dumpFolder(L"Crash Test Host");
        if (!MoveFileW(folder.c_str(), (folder + L".gone").c_str()))
            return 3;
        const HANDLE file = CreateFileW(folder.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return 3;
        CloseHandle(file);
    } else if (scenario == "reporter-gone") {
        if (!DeleteFileW((folderOfExecutable() + L"\\crashreporter.exe").c_str()))
            return 3;
    } else if (scenario != "previous-handler" && scenario != "previous-handler-crashes") {
        std::fprintf(stderr, "unknown scenario %s\n", scenario.c_str());
        return 2;
    }
    crashByNullWrite(nowhere);
    return 0;
}
