/*
 * Launches a program with a test driver's script and settings in its environment, then watches it
 * through its process handle and its top-level windows. start() writes the script, builds the
 * environment block and the quoted command line, and keeps the handle and process ID that the
 * waiting methods use. Until it has succeeded, those methods report failure at once. The object
 * owns the process: destroying it ends a program that still runs and closes the handle.
 */
#include "reporterlaunch.h"

#include <windows.h>

#include <shellapi.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QRegularExpression>
#include <QThread>

#include <vector>

namespace
{

std::wstring wide(const QString &text)
{
    return text.toStdWString();
}

// The class keeps the handle as an integer, so its header needs no Windows types. The cast passes
// on no ownership.
HANDLE processHandle(std::uintptr_t process)
{
    return reinterpret_cast<HANDLE>(process);
}

// Passed to matchWindow through EnumWindows' parameter: the first two fields are what to look for,
// the others what came of it.
struct WindowSearch {
    DWORD processId;
    std::wstring title;
    HWND found;
    QStringList seen; // the process's top-level windows, for a search that failed
};

// Called by EnumWindows for one top-level window after another; TRUE goes on to the next, FALSE
// ends the enumeration. A match must belong to the process, be visible and have exactly this
// title. The process's other windows are noted for the warning in waitForWindow.
BOOL CALLBACK matchWindow(HWND window, LPARAM parameter)
{
    auto *search = reinterpret_cast<WindowSearch *>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    wchar_t title[256] = {};
    GetWindowTextW(window, title, 256);
    if (owner != search->processId)
        return TRUE;
    if (IsWindowVisible(window) && search->title == title) {
        search->found = window;
        return FALSE;
    }
    search->seen << QString("\"%1\"%2")
                        .arg(QString::fromWCharArray(title),
                             IsWindowVisible(window) ? "" : " (hidden)");
    return TRUE;
}

} // namespace

std::wstring environmentBlock(const QStringList &settings, const QStringList &alsoReplaced)
{
    // These are beginnings of whole NAME=VALUE entries: with the equals sign only that variable
    // matches, without it every variable whose name starts so.
    const QStringList replaced =
        QStringList{"CRASHREPORTER_DRIVER_", "http_proxy=", "https_proxy=", "all_proxy="} +
        alsoReplaced;
    std::wstring block;
    wchar_t *inherited = GetEnvironmentStringsW();
    // The inherited block is a run of zero-terminated entries ended by an empty one, so each step
    // skips an entry and its zero.
    for (const wchar_t *entry = inherited; entry && *entry; entry += std::wcslen(entry) + 1) {
        const QString text = QString::fromWCharArray(entry);
        bool keep = true;
        // Variable names on Windows ignore case, so HTTP_PROXY goes as well as http_proxy.
        for (const QString &start : replaced)
            keep = keep && !text.startsWith(start, Qt::CaseInsensitive);
        if (keep)
            block += std::wstring(entry) + L'\0';
    }
    FreeEnvironmentStringsW(inherited);
    for (const QString &setting : settings)
        block += wide(setting) + L'\0';
    // The extra zero is the empty entry that ends the block.
    return block + L'\0';
}

QString quotedCommandLine(const QStringList &programAndArguments)
{
    QStringList quoted;
    for (int i = 0; i < programAndArguments.size(); ++i) {
        const QString &argument = programAndArguments[i];
        if (i == 0) {
            // The program's name ends at the first space unless quoted, and knows no escapes.
            quoted << '"' + argument + '"';
            continue;
        }
        // An empty argument needs quotes too, or it would vanish from the command line.
        if (!argument.isEmpty() && !argument.contains(QRegularExpression("[ \t\n\v\"]"))) {
            quoted << argument;
            continue;
        }
        // Backslashes are literal except before a quote, where each pair stands for one: double
        // those before a quote (then escape the quote) and those before the closing quote.
        QString text = "\"";
        int backslashes = 0;
        for (const QChar c : argument) {
            if (c == '\\') {
                ++backslashes;
                continue;
            }
            // Backslashes are held back until the next character shows whether they need doubling.
            // In a\"b the one before the quote becomes three: two stand for the backslash and the
            // third escapes the quote.
            text += QString(c == '"' ? 2 * backslashes + 1 : backslashes, '\\') + c;
            backslashes = 0;
        }
        quoted << text + QString(2 * backslashes, '\\') + '"';
    }
    return quoted.join(' ');
}

QStringList splitCommandLine(const QString &commandLine)
{
    int count = 0;
    wchar_t **split = CommandLineToArgvW(wide(commandLine).c_str(), &count);
    QStringList arguments;
    for (int i = 0; split && i < count; ++i)
        arguments << QString::fromWCharArray(split[i]);
    // The array and its strings are a single allocation, so one call frees them all. After a
    // failed split the pointer is null, which LocalFree accepts, and the list stays empty.
    LocalFree(split);
    return arguments;
}

ReporterLaunch::ReporterLaunch(const QString &program, const QString &workingDirectory)
    : program(QDir::toNativeSeparators(program)),
      workingDirectory(QDir::toNativeSeparators(workingDirectory))
{
}

ReporterLaunch::~ReporterLaunch()
{
    if (!process)
        return;
    if (exitCode() == -1) {
        TerminateProcess(processHandle(process), 255);
        // TerminateProcess does not wait for the process to be gone, so this does, for at most
        // five seconds.
        WaitForSingleObject(processHandle(process), 5000);
    }
    CloseHandle(processHandle(process));
}

bool ReporterLaunch::start(const QStringList &arguments, const QStringList &script)
{
    // One object starts one program; a second start would overwrite the handle that the destructor
    // has to close.
    if (process)
        return false;
    // The script has to be on disk before the program runs, since the program gets only its path.
    if (!channel.writeScript(script)) {
        qWarning("cannot write the driver's script %s", qPrintable(channel.scriptPath()));
        return false;
    }
    QStringList settings = {
        "CRASHREPORTER_DRIVER_SCRIPT=" + QDir::toNativeSeparators(channel.scriptPath()),
        "CRASHREPORTER_DRIVER_LOG=" + QDir::toNativeSeparators(channel.logPath())};
    if (uploadPort != 0)
        settings << "CRASHREPORTER_DRIVER_UPLOAD_PORT=" + QString::number(uploadPort);
    settings << extra;
    std::wstring environment = environmentBlock(settings);
    // CreateProcessW may write into the command line, so it needs a modifiable buffer that lives
    // through the call.
    std::wstring commandLine = wide(quotedCommandLine(QStringList(program) + arguments));

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started = {};
    // Without CREATE_UNICODE_ENVIRONMENT the wide-character block would be read as ANSI text.
    if (!CreateProcessW(wide(program).c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                        CREATE_UNICODE_ENVIRONMENT, environment.data(),
                        wide(workingDirectory).c_str(), &startup, &started)) {
        qWarning("CreateProcessW failed with error %lu", GetLastError());
        return false;
    }
    // Only the process handle is kept. While it is open, the system does not give the process ID
    // to another process, so the window search cannot match a stranger.
    CloseHandle(started.hThread);
    process = reinterpret_cast<std::uintptr_t>(started.hProcess);
    processId = started.dwProcessId;
    return true;
}

bool ReporterLaunch::waitForExit(int milliseconds)
{
    // False when nothing was started, when the time runs out or when the wait fails. A value of -1
    // converts to INFINITE and waits without limit.
    return process && WaitForSingleObject(processHandle(process),
                                          static_cast<DWORD>(milliseconds)) == WAIT_OBJECT_0;
}

int ReporterLaunch::exitCode() const
{
    DWORD code = 0;
    // Also -1 before a successful start and when the query fails.
    if (!process || !GetExitCodeProcess(processHandle(process), &code) || code == STILL_ACTIVE)
        return -1;
    return static_cast<int>(code);
}

std::uintptr_t ReporterLaunch::waitForWindow(const QString &title, int milliseconds) const
{
    WindowSearch search = {processId, wide(title), nullptr, {}};
    const QDeadlineTimer deadline(milliseconds);
    if (!process)
        return 0;
    for (;;) {
        // Cleared for each round, so the warning lists only the windows of the last one.
        search.seen.clear();
        EnumWindows(matchWindow, reinterpret_cast<LPARAM>(&search));
        // The deadline is checked after the search, so even a wait of 0 ms looks once.
        if (search.found || deadline.hasExpired())
            break;
        QThread::msleep(20);
    }
    if (!search.found)
        qWarning("no window \"%s\" after %d ms; exit code %d; the program's windows: %s",
                 qPrintable(title), milliseconds, exitCode(), qPrintable(search.seen.join(", ")));
    return reinterpret_cast<std::uintptr_t>(search.found);
}
