// Run once by scripts/test-windows.sh in the fresh Wine prefix before the tests: writes one
// minidump of itself and removes it, so that the crash cases' first dump is not also the
// prefix's first use of dbghelp. Wine's MiniDumpWriteDump reads the debug information of every
// module first, and the first time in a new prefix it takes about twice as long, which a loaded
// machine adds to the first case's writer.

#include <windows.h>

#include <dbghelp.h>

#include <cstdio>
#include <string>

int main()
{
    wchar_t folder[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH) {
        std::fprintf(stderr, "prefixwarmup: no temporary folder\n");
        return 1;
    }
    const std::wstring path = std::wstring(folder, length) + L"prefixwarmup.dmp";
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "prefixwarmup: cannot create the dump: error %lu\n", GetLastError());
        return 1;
    }
    const bool written = MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file,
                                           MiniDumpWithDataSegs, nullptr, nullptr, nullptr);
    const DWORD error = GetLastError();
    CloseHandle(file);
    DeleteFileW(path.c_str());
    if (!written) {
        std::fprintf(stderr, "prefixwarmup: no dump written: error %lu\n", error);
        return 1;
    }
    return 0;
}
