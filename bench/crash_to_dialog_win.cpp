// Crash to dialog shown on Windows (under Wine): a host that holds 1 GiB of resident memory
// installs the crash handler with the small or the full dump kind and crashes; the time from the
// crash to the reporter's dialog on the screen, and the dump's size. Figures only.
//
//     crash_to_dialog_win REPORTER [RUNS]
//
// REPORTER: the test build of crashreporter.exe (its driver logs "shown Dialog" and closes it).
// The program starts itself as the host ("host KIND FOLDER"): the crash's time is the moment the
// host writes in FOLDER\crashing, read beside the driver's log when the dialog is shown.

#include <crashhandler/crashhandler.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{

std::string narrow(const std::wstring &text)
{
    std::string out(text.size() * 4 + 1, '\0');
    out.resize(static_cast<std::size_t>(
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(),
                            static_cast<int>(out.size()), nullptr, nullptr)));
    return out;
}

long long nowMicroseconds()
{
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    return static_cast<long long>(
        ((static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime) / 10);
}

int *volatile nowhere = nullptr;

int runHost(const char *kind, const std::wstring &folder)
{
    // 1 GiB, every page written: resident.
    const std::size_t bytes = std::size_t(1) << 30;
    auto *memory =
        static_cast<char *>(VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (!memory)
        return 3;
    for (std::size_t at = 0; at < bytes; at += 4096)
        memory[at] = static_cast<char>(at >> 12);

    wchar_t reporter[32768];
    GetEnvironmentVariableW(L"BENCH_REPORTER", reporter, 32768);
    const std::string reporterPath = narrow(reporter);
    const std::string dumps = narrow(folder + L"\\dumps");
    crashhandler_settings settings;
    crashhandler_default_settings(&settings);
    settings.product = "Bench Host";
    settings.version = "1";
    settings.language = "en";
    settings.reporter_path = reporterPath.c_str();
    settings.dump_folder = dumps.c_str();
    settings.dump_kind =
        std::strcmp(kind, "full") == 0 ? CRASHHANDLER_DUMP_FULL : CRASHHANDLER_DUMP_SMALL;
    char why[512];
    if (crashhandler_install(&settings, why, sizeof why) != CRASHHANDLER_INSTALLED) {
        std::fprintf(stderr, "install: %s\n", why);
        return 2;
    }
    const std::string when = std::to_string(nowMicroseconds());
    const HANDLE file = CreateFileW((folder + L"\\crashing").c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    WriteFile(file, when.data(), static_cast<DWORD>(when.size()), &written, nullptr);
    CloseHandle(file);
    *nowhere = memory[12345];
    return 0;
}

std::string readText(const std::wstring &path)
{
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::string();
    std::string text(1 << 16, '\0');
    DWORD read = 0;
    ReadFile(file, text.data(), static_cast<DWORD>(text.size()), &read, nullptr);
    CloseHandle(file);
    text.resize(read);
    return text;
}

// The dump's size, and when it was last written (microseconds, as nowMicroseconds).
long long largestDump(const std::wstring &folder, long long *writtenAt = nullptr)
{
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW((folder + L"\\*.dmp").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return 0;
    long long size = (static_cast<long long>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
    if (writtenAt)
        *writtenAt = static_cast<long long>(
            ((static_cast<unsigned long long>(found.ftLastWriteTime.dwHighDateTime) << 32) |
             found.ftLastWriteTime.dwLowDateTime) /
            10);
    FindClose(search);
    return size;
}

// One crash: milliseconds from the crash to the dialog shown, and the dump's bytes.
// scratch: a new folder for each run, so that nothing of an earlier run's reporter is read.
bool measure(const std::wstring &self, const char *kind, const std::wstring &scratch,
             double &milliseconds, double &writing, long long &bytes)
{
    CreateDirectoryW(scratch.c_str(), nullptr);
    const std::string script = "wait-shown Dialog\nmark shown\nwait-signal go\nclose Dialog\n";
    const HANDLE file = CreateFileW((scratch + L"\\script").c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    WriteFile(file, script.data(), static_cast<DWORD>(script.size()), &written, nullptr);
    CloseHandle(file);
    SetEnvironmentVariableW(L"CRASHREPORTER_DRIVER_SCRIPT", (scratch + L"\\script").c_str());
    SetEnvironmentVariableW(L"CRASHREPORTER_DRIVER_LOG", (scratch + L"\\log").c_str());

    std::wstring line = L"\"" + self + L"\" host " + std::wstring(kind, kind + std::strlen(kind)) +
                        L" \"" + scratch + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started = {};
    if (!CreateProcessW(self.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &started))
        return false;
    CloseHandle(started.hThread);
    long long shownAt = 0;
    for (int waited = 0; waited < 60000 && !shownAt; ++waited) {
        if (readText(scratch + L"\\log").find("mark\tshown") != std::string::npos)
            shownAt = nowMicroseconds();
        else
            Sleep(1);
    }
    // The dump while the dialog shows it, then the go-ahead to close.
    long long writtenAt = 0;
    bytes = largestDump(scratch + L"\\dumps", &writtenAt);
    const HANDLE go = CreateFileW((scratch + L"\\go").c_str(), GENERIC_WRITE, 0, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    CloseHandle(go);
    WaitForSingleObject(started.hProcess, 60000);
    CloseHandle(started.hProcess);
    const long long crashedAt = std::atoll(readText(scratch + L"\\crashing").c_str());
    if (!shownAt || !crashedAt)
        return false;
    milliseconds = static_cast<double>(shownAt - crashedAt) / 1000.0;
    writing = writtenAt ? static_cast<double>(writtenAt - crashedAt) / 1000.0 : 0;
    // The reporter removes the dump when it closes; wait for it before the next run.
    for (int waited = 0; waited < 30000 && largestDump(scratch + L"\\dumps") != 0; waited += 10)
        Sleep(10);
    return true;
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    if (argc == 4 && std::wstring(argv[1]) == L"host")
        return runHost(narrow(argv[2]).c_str(), argv[3]);
    if (argc < 2) {
        std::fprintf(stderr, "usage: crash_to_dialog_win REPORTER [RUNS]\n");
        return 2;
    }
    const int runs = argc > 2 ? _wtoi(argv[2]) : 3;
    SetEnvironmentVariableW(L"BENCH_REPORTER", argv[1]);
    wchar_t self[32768];
    GetModuleFileNameW(nullptr, self, 32768);
    wchar_t temporary[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temporary);
    const std::wstring scratch =
        std::wstring(temporary) + L"crash-to-dialog-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(scratch.c_str(), nullptr);

    std::printf("crash to dialog shown, host holding 1 GiB resident (%d runs each, median)\n",
                runs);
    for (const char *kind : {"small", "full"}) {
        std::vector<double> times, writes;
        long long bytes = 0;
        for (int run = 0; run < runs; ++run) {
            double milliseconds = 0, writing = 0;
            const std::wstring folder = scratch + L"\\" +
                                        std::wstring(kind, kind + std::strlen(kind)) +
                                        std::to_wstring(run);
            if (measure(self, kind, folder, milliseconds, writing, bytes)) {
                times.push_back(milliseconds);
                writes.push_back(writing);
            }
        }
        if (times.empty()) {
            std::printf("%-5s  failed\n", kind);
            continue;
        }
        std::sort(times.begin(), times.end());
        std::sort(writes.begin(), writes.end());
        std::printf("%-5s  %8.0f ms to the dialog, dump written after %8.0f ms, %8.1f MB\n", kind,
                    times[times.size() / 2], writes[writes.size() / 2],
                    static_cast<double>(bytes) / 1e6);
    }
    return 0;
}
