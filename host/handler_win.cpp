// The crash handler on Windows. Install prepares everything: the paths and the reporter's command
// line in UTF-16, the events, and two threads that wait for a crash. At a crash the crashed
// thread only claims the crash, names the dump, hands over its exception pointers and waits a
// bounded time. The writer (its own stack, nothing of the crashed thread's) writes the minidump
// with dbghelp under a temporary name and renames it when whole; the launcher starts the reporter
// once the writer is done or has had its time; then the crashed thread ends the process with the
// crash's code.
//
// What reaches the crash path: unhandled SEH exceptions (the unhandled-exception filter), abort()
// (SIGABRT), std::terminate, a pure virtual call and the C runtime's invalid-parameter handler.
// The last four have no exception of their own; each is given a context captured where it was
// caught and one of the codes in crashhandler_codes.h.

#include "crashhandler/crashhandler_codes.h"

#include "dumpname.h"
#include "platform.h"
#include "reporterarguments.h"
#include "utf16_win.h"
#include "windowsquoting.h"

#include <windows.h>

#include <dbghelp.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

// The C++ runtime's routines on the way from a throw that finds no handler to std::terminate
// (the Itanium C++ ABI's, which GCC's runtime exports).
namespace __cxxabiv1
{
[[noreturn]] void __terminate(std::terminate_handler) noexcept;
}
extern "C" {
[[noreturn]] void __cxa_throw(void *, void *, void (*)(void *));
[[noreturn]] void __cxa_rethrow();
[[noreturn]] void __cxa_call_terminate(void *) noexcept;
}

namespace
{

// The writer's bound and the whole crash's: a hung writer (a lock the crashed code held, a dead
// disk) still lets the host end. A full dump is all the memory, and dbghelp under Wine takes some
// 20 s for one of even a small process (100 MB): its writer gets longer.
constexpr DWORD smallWriterBound = 27000;
constexpr DWORD fullWriterBound = 55000;
constexpr DWORD launchBound = 2000; // from the writer's end to the reporter started

struct Ready {
    std::wstring dumpFolder; // without a trailing separator
    std::string safeProduct; // the dump name's first part
    std::wstring reporter;   // the reporter's executable
    std::wstring lineHead;   // the quoted command line up to the dump's base name
    std::wstring lineTail;   // the quoted arguments after it
    MINIDUMP_TYPE dumpType = MiniDumpNormal;
    DWORD writerBound = smallWriterBound;
    PTOP_LEVEL_EXCEPTION_FILTER previousFilter = nullptr;
    void (*previousAbort)(int) = SIG_DFL;
    std::terminate_handler previousTerminate = nullptr;

    HANDLE crashed = nullptr; // set by the crashed thread: the writer may go
    HANDLE dumped = nullptr;  // set by the writer when it is done
    HANDLE finished =
        nullptr; // set by the writer when the dump is written and the reporter started
    HANDLE writer = nullptr;
    HANDLE launcher = nullptr;
};

// Filled at the crash into memory reserved here, never from the heap.
struct CrashState {
    volatile LONG thread; // the first crashed thread's id; 0 before any crash
    DWORD code;
    DWORD crashedThreadId;
    EXCEPTION_POINTERS *pointers;
    bool dumpWritten;
    // For crashes without an exception of their own.
    EXCEPTION_RECORD record;
    CONTEXT context;
    EXCEPTION_POINTERS synthetic;
    char baseNameUtf8[crashhandler::dumpNameCapacity];
    wchar_t baseName[crashhandler::dumpNameCapacity];
    wchar_t dumpPath[32768];
    wchar_t temporaryPath[32768];
    wchar_t commandLine[32768];
};

Ready *prepared = nullptr;
CrashState crash;

// --- Text into fixed buffers, with no heap -------------------------------------------------

struct Buffer {
    wchar_t *text;
    size_t size; // in characters, with the terminator
    size_t used = 0;
    bool fits = true;
    void add(const wchar_t *part, size_t length)
    {
        if (used + length + 1 > size) {
            fits = false;
            return;
        }
        std::memcpy(text + used, part, length * sizeof(wchar_t));
        used += length;
        text[used] = L'\0';
    }
    void add(const std::wstring &part) { add(part.data(), part.size()); }
    void add(const wchar_t *part) { add(part, std::wcslen(part)); }
};

// The dump's base name for this moment, in UTF-16.
bool formatBaseName()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // 100 ns steps since 1601-01-01; 11644473600 s from there to 1970-01-01.
    const unsigned long long ticks =
        (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    const long long seconds = static_cast<long long>(ticks / 10000000ULL) - 11644473600LL;
    if (!crashhandler::formatDumpName(crash.baseNameUtf8, sizeof crash.baseNameUtf8,
                                      prepared->safeProduct.c_str(), seconds,
                                      GetCurrentProcessId()))
        return false;
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, crash.baseNameUtf8, -1, crash.baseName,
                            static_cast<int>(sizeof crash.baseName / sizeof(wchar_t)));
    return length > 0;
}

// --- The writer thread ----------------------------------------------------------------------

bool writeDump()
{
    Buffer temporary{crash.temporaryPath, sizeof crash.temporaryPath / sizeof(wchar_t)};
    temporary.add(crash.dumpPath);
    temporary.add(L".part");
    if (!temporary.fits)
        return false;
    // Shared for deletion: a launcher that gives up on the writer removes the partial file.
    const HANDLE file = CreateFileW(crash.temporaryPath, GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    MINIDUMP_EXCEPTION_INFORMATION exception;
    exception.ThreadId = crash.crashedThreadId;
    exception.ExceptionPointers = crash.pointers;
    exception.ClientPointers = FALSE;
    // A full disk makes the write fail; the flush makes sure of what the system still holds.
    bool whole = MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file,
                                   prepared->dumpType, &exception, nullptr, nullptr) &&
                 FlushFileBuffers(file);
    whole = CloseHandle(file) && whole;
    // Only a whole dump gets the name the reporter is given.
    if (whole && MoveFileExW(crash.temporaryPath, crash.dumpPath, MOVEFILE_REPLACE_EXISTING))
        return true;
    DeleteFileW(crash.temporaryPath);
    return false;
}

void startReporter()
{
    STARTUPINFOW startup;
    std::memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started;
    // No handle of the host's is inherited and the reporter has no console: its standard
    // streams are not the host's. It gets the host's environment and outlives it.
    if (CreateProcessW(prepared->reporter.c_str(), crash.commandLine, nullptr, nullptr, FALSE,
                       DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup,
                       &started)) {
        CloseHandle(started.hThread);
        CloseHandle(started.hProcess);
    }
}

// Each thread is given the event of the crash: it must not read `prepared` before it is set.
DWORD WINAPI writerThread(void *crashed)
{
    WaitForSingleObject(static_cast<HANDLE>(crashed), INFINITE);
    Buffer path{crash.dumpPath, sizeof crash.dumpPath / sizeof(wchar_t)};
    path.add(prepared->dumpFolder);
    path.add(L"\\");
    path.add(crash.baseName);
    path.add(L".dmp");
    crash.dumpWritten = path.fits && writeDump();
    SetEvent(prepared->dumped);
    return 0;
}

// Starts the reporter once the dump is written, or once the writer has had its time: a writer
// stuck on a lock that the crashed code held, or on a dead disk, leaves no dump, but the user
// still hears of the crash.
DWORD WINAPI launcherThread(void *crashed)
{
    WaitForSingleObject(static_cast<HANDLE>(crashed), INFINITE);
    // No dump, or none known to be whole: no name, and the reporter shows no report file.
    if (WaitForSingleObject(prepared->dumped, prepared->writerBound) != WAIT_OBJECT_0) {
        // Gone once the writer's handle closes, at the process's end at the latest.
        DeleteFileW(crash.temporaryPath);
        crash.baseName[0] = L'\0';
    } else if (!crash.dumpWritten) {
        crash.baseName[0] = L'\0';
    }
    // The name's slot is quoted already, and the name needs no escapes (windowsquoting.h).
    Buffer line{crash.commandLine, sizeof crash.commandLine / sizeof(wchar_t)};
    line.add(prepared->lineHead);
    line.add(crash.baseName);
    line.add(prepared->lineTail);
    if (line.fits)
        startReporter();
    SetEvent(prepared->finished);
    return 0;
}

// --- The crash path, on the crashed thread ----------------------------------------------------

[[noreturn]] void endProcess()
{
    TerminateProcess(GetCurrentProcess(), crash.code);
    // TerminateProcess of the own process does not return; should it, nothing else is left.
    for (;;)
        Sleep(INFINITE);
}

// Claims the crash for this thread. A second crash in another thread waits for the first's
// handling, bounded; a crash inside the handling (a chained handler that aborts) ends at once.
bool claimCrash()
{
    const DWORD self = GetCurrentThreadId();
    const LONG first = InterlockedCompareExchange(&crash.thread, static_cast<LONG>(self), 0);
    if (first == 0)
        return true;
    if (static_cast<DWORD>(first) != self)
        WaitForSingleObject(prepared->finished, prepared->writerBound + launchBound);
    endProcess();
}

enum class Caught { Exception, StackOverflow, Abort, Terminate, Other };

// After the dump and the reporter: the handler that was there before, then the end.
[[noreturn]] void handleClaimedCrash(EXCEPTION_POINTERS *pointers, Caught caught)
{
    crash.code = pointers->ExceptionRecord->ExceptionCode;
    crash.crashedThreadId = GetCurrentThreadId();
    crash.pointers = pointers;
    // The name first: the writer and the launcher both need it. No heap, no lock.
    if (!formatBaseName())
        crash.baseName[0] = L'\0';
    SetEvent(prepared->crashed);
    WaitForSingleObject(prepared->finished, prepared->writerBound + launchBound);
    // A handler of the host's that was there before: it may report too, and if it ends the
    // process itself (the C++ runtime's prints and aborts), that comes back here and ends at once.
    if (caught == Caught::Exception && prepared->previousFilter)
        prepared->previousFilter(pointers);
    if (caught == Caught::Abort && prepared->previousAbort != SIG_DFL &&
        prepared->previousAbort != SIG_IGN && prepared->previousAbort != SIG_ERR)
        prepared->previousAbort(SIGABRT);
    if (caught == Caught::Terminate && prepared->previousTerminate)
        prepared->previousTerminate();
    endProcess();
}

LONG WINAPI onUnhandledException(EXCEPTION_POINTERS *pointers)
{
    claimCrash();
    handleClaimedCrash(pointers, Caught::Exception);
}

// A stack overflow is taken before the search for a handler: the system delivers it with about a
// page of stack left, and the search down to the unhandled-exception filter needs more than that
// (under Wine it overflows again and the process hangs). The host's own filter is not chained
// then, for the same reason.
LONG WINAPI onFirstChanceException(EXCEPTION_POINTERS *pointers)
{
    if (pointers->ExceptionRecord->ExceptionCode != EXCEPTION_STACK_OVERFLOW)
        return EXCEPTION_CONTINUE_SEARCH;
    claimCrash();
    handleClaimedCrash(pointers, Caught::StackOverflow);
}

// Where a crash without an exception of its own is recorded: not in the handler, nor in the
// runtime's routines that called it (abort and raise, std::terminate and the throw that found no
// handler), but in the host's function that called them. A debugger that cannot unwind a
// minidump (lldb names frame 0 only) then names that function; one that can loses nothing.
struct RuntimeRoutines {
    HMODULE modules[4];   // the C runtime's DLLs, and the C++ runtime's if not linked in
    DWORD64 functions[6]; // entry points of C++ runtime routines linked into the host
};
RuntimeRoutines runtime;

bool inRuntime(DWORD64 pc, DWORD64 functionStart)
{
    void *base = nullptr;
    RtlPcToFileHeader(reinterpret_cast<void *>(pc), &base);
    for (const HMODULE module : runtime.modules)
        if (module && base == module)
            return true;
    for (const DWORD64 function : runtime.functions)
        if (function && function == functionStart)
            return true;
    return false;
}

// Unwinds the context out of the handler's frames (down to and with the one of `handler`, the
// routine the runtime called) and then out of the runtime's. Reads the stack only.
void unwindToCaller(CONTEXT &context, DWORD64 handler)
{
    bool leftHandler = false;
    for (int frame = 0; frame < 32; ++frame) {
        DWORD64 imageBase = 0;
        RUNTIME_FUNCTION *function = RtlLookupFunctionEntry(context.Rip, &imageBase, nullptr);
        if (!function)
            return; // a leaf or code without unwind data: the best there is
        const DWORD64 start = imageBase + function->BeginAddress;
        if (leftHandler && !inRuntime(context.Rip, start))
            return;
        if (start == handler)
            leftHandler = true;
        CONTEXT caller = context;
        void *handlerData = nullptr;
        DWORD64 establisher = 0;
        RtlVirtualUnwind(UNW_FLAG_NHANDLER, imageBase, context.Rip, function, &caller, &handlerData,
                         &establisher, nullptr);
        if (caller.Rip == 0)
            return;
        context = caller;
    }
}

// A crash with no exception of its own, caught in `handler`: the context of its caller, the
// code given.
[[noreturn]] __attribute__((noinline)) void crashWithCode(DWORD code, Caught caught,
                                                          void (*handler)())
{
    claimCrash();
    RtlCaptureContext(&crash.context);
    unwindToCaller(crash.context, reinterpret_cast<DWORD64>(handler));
    std::memset(&crash.record, 0, sizeof crash.record);
    crash.record.ExceptionCode = code;
    crash.record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
    crash.record.ExceptionAddress = reinterpret_cast<void *>(crash.context.Rip);
    crash.synthetic.ExceptionRecord = &crash.record;
    crash.synthetic.ContextRecord = &crash.context;
    handleClaimedCrash(&crash.synthetic, caught);
}

template <typename Function> void (*entry(Function *function))()
{
    return reinterpret_cast<void (*)()>(reinterpret_cast<void *>(function));
}

void onAbort(int)
{
    crashWithCode(CRASHHANDLER_CODE_ABORT, Caught::Abort, entry(onAbort));
}

[[noreturn]] void onTerminate()
{
    crashWithCode(CRASHHANDLER_CODE_TERMINATE, Caught::Terminate, entry(onTerminate));
}

void onPureCall()
{
    crashWithCode(CRASHHANDLER_CODE_PURE_CALL, Caught::Other, entry(onPureCall));
}

void onInvalidParameter(const wchar_t *, const wchar_t *, const wchar_t *, unsigned, uintptr_t)
{
    crashWithCode(CRASHHANDLER_CODE_INVALID_PARAMETER, Caught::Other, entry(onInvalidParameter));
}

} // namespace

// The Itanium C++ ABI's routine for a call of a pure virtual function. mingw-w64's static C++
// runtime leaves it undefined (the vtable slot is then null and the call an access violation at
// address 0), so the handler defines it.
extern "C" void __cxa_pure_virtual()
{
    crashWithCode(CRASHHANDLER_CODE_PURE_CALL, Caught::Other, entry(__cxa_pure_virtual));
}

namespace crashhandler
{
namespace platform
{
namespace
{

InstallResult refused(const std::string &what)
{
    InstallResult result;
    result.failure = InstallFailure::PlatformRefused;
    result.reason = what + ": " + systemMessage(GetLastError());
    return result;
}

} // namespace

InstallResult installHandler(const Prepared &settings)
{
    auto ready = std::make_unique<Ready>();
    ready->safeProduct = settings.safeProduct;
    ready->reporter = utf16(settings.reporterPath);
    ready->dumpFolder = utf16(settings.dumpFolder);
    while (ready->dumpFolder.size() > 3 &&
           (ready->dumpFolder.back() == L'\\' || ready->dumpFolder.back() == L'/'))
        ready->dumpFolder.pop_back();
    const WindowsCommandLine line =
        windowsCommandLine(settings.reporterPath, settings.arguments, baseNameArgument);
    ready->lineHead = utf16(line.beforeName);
    ready->lineTail = utf16(line.afterName);
    // Small: what lldb and the other debuggers need to show every thread where it was and the
    // values its registers and stack point to. Full: all of it.
    ready->dumpType =
        settings.dumpKind == DumpKind::Full
            ? static_cast<MINIDUMP_TYPE>(MiniDumpWithFullMemory | MiniDumpWithHandleData |
                                         MiniDumpWithUnloadedModules)
            : static_cast<MINIDUMP_TYPE>(MiniDumpWithIndirectlyReferencedMemory |
                                         MiniDumpScanMemory | MiniDumpWithUnloadedModules);

    ready->writerBound = settings.dumpKind == DumpKind::Full ? fullWriterBound : smallWriterBound;
    ready->crashed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ready->dumped = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ready->finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!ready->crashed || !ready->dumped || !ready->finished)
        return refused("the crash handler's events could not be made");
    // dbghelp is loaded now, not in a dying process.
    if (!LoadLibraryW(L"dbghelp.dll"))
        return refused("dbghelp.dll could not be loaded");
    runtime.modules[0] = GetModuleHandleW(L"msvcrt.dll");
    runtime.modules[1] = GetModuleHandleW(L"ucrtbase.dll");
    runtime.modules[2] = GetModuleHandleW(L"libstdc++-6.dll");
    runtime.modules[3] = GetModuleHandleW(L"libgcc_s_seh-1.dll");
    runtime.functions[0] = reinterpret_cast<DWORD64>(entry(&std::terminate));
    runtime.functions[1] = reinterpret_cast<DWORD64>(entry(&__cxa_throw));
    runtime.functions[2] = reinterpret_cast<DWORD64>(entry(&__cxa_rethrow));
    runtime.functions[3] = reinterpret_cast<DWORD64>(entry(&__cxxabiv1::__terminate));
    runtime.functions[4] = reinterpret_cast<DWORD64>(entry(&__cxa_call_terminate));
    runtime.functions[5] = reinterpret_cast<DWORD64>(entry(&std::abort));

    // The writer's stack is its own, reserved now: dbghelp needs a good deal of it.
    prepared = ready.get();
    ready->writer = CreateThread(nullptr, 1024 * 1024, writerThread, ready->crashed,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    ready->launcher = CreateThread(nullptr, 64 * 1024, launcherThread, ready->crashed,
                                   STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!ready->writer || !ready->launcher) {
        const InstallResult result = refused("the dump writer's threads could not be started");
        // A thread that did start waits for a crash that never comes; it holds nothing.
        prepared = nullptr;
        return result;
    }
    ready.release();

    prepareThread();
    AddVectoredExceptionHandler(0, onFirstChanceException);
    prepared->previousFilter = SetUnhandledExceptionFilter(onUnhandledException);
    prepared->previousAbort = std::signal(SIGABRT, onAbort);
    prepared->previousTerminate = std::set_terminate(onTerminate);
    _set_purecall_handler(onPureCall);
    _set_invalid_parameter_handler(onInvalidParameter);
    return InstallResult();
}

int prepareThread()
{
    // Room kept back below a stack overflow for the system's exception dispatch and the handler,
    // where the system honours it (Wine does not: onFirstChanceException).
    ULONG guarantee = 64 * 1024;
    return SetThreadStackGuarantee(&guarantee) ? 0 : static_cast<int>(GetLastError());
}

} // namespace platform
} // namespace crashhandler
