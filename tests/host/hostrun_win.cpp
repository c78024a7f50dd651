// The crash cases' platform on Windows, under Wine: the host started by CreateProcessW with its
// per-user folder (LOCALAPPDATA) inside the case folder under a name that is not ASCII, and
// beside it the test build of the reporter (its driver linked in) as crashreporter.exe. The
// driver's files reach the reporter only through the host's environment. lldb runs on the Linux
// side, through the server launcher, and reads the minidump with the host's copy beside it.

#include "hostrun.h"
#include "hostrunparts.h"

#include "loopbackserver.h"
#include "reporterlaunch.h"
#include "testfiles.h"

#include <windows.h>

#include <tlhelp32.h>
#include <winternl.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <string>

namespace
{

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// The build's programs are named by host paths, which Wine shows as drive Z:.
QString buildPath(const QString &path)
{
    return native(path.startsWith('/') ? "Z:" + path : path);
}

QString imagePath(HANDLE process)
{
    wchar_t path[32768];
    DWORD size = sizeof path / sizeof *path;
    return QueryFullProcessImageNameW(process, 0, path, &size)
               ? QFileInfo(QString::fromWCharArray(path, static_cast<int>(size)))
                     .canonicalFilePath()
               : QString();
}

// Another process's process parameters (winternl.h has only their first fields).
void *parametersOf(HANDLE process)
{
    PROCESS_BASIC_INFORMATION basic = {};
    ULONG length = 0;
    PEB peb = {};
    SIZE_T read = 0;
    if (NtQueryInformationProcess(process, ProcessBasicInformation, &basic, sizeof basic,
                                  &length) != 0 ||
        !ReadProcessMemory(process, basic.PebBaseAddress, &peb, sizeof peb, &read))
        return nullptr;
    return peb.ProcessParameters;
}

// Its standard input, output and error: "none", or the handle it was given.
QStringList streamsOf(HANDLE process)
{
    // StandardInput, StandardOutput, StandardError: at 0x20, 0x28 and 0x30 on x64.
    void *handles[3] = {};
    SIZE_T read = 0;
    const auto *parameters = static_cast<const char *>(parametersOf(process));
    if (!parameters ||
        !ReadProcessMemory(process, parameters + 0x20, handles, sizeof handles, &read))
        return {};
    QStringList streams;
    for (void *handle : handles)
        streams << (handle == nullptr || handle == INVALID_HANDLE_VALUE
                        ? QString("none")
                        : QString("handle %1").arg(reinterpret_cast<quintptr>(handle), 0, 16));
    return streams;
}

// Another process's environment block, read from its process parameters.
QByteArray environmentOf(HANDLE process)
{
    PROCESS_BASIC_INFORMATION basic = {};
    ULONG length = 0;
    if (NtQueryInformationProcess(process, ProcessBasicInformation, &basic, sizeof basic,
                                  &length) != 0)
        return QByteArray();
    PEB peb = {};
    RTL_USER_PROCESS_PARAMETERS parameters = {};
    SIZE_T read = 0;
    if (!ReadProcessMemory(process, basic.PebBaseAddress, &peb, sizeof peb, &read) ||
        !ReadProcessMemory(process, peb.ProcessParameters, &parameters, sizeof parameters, &read))
        return QByteArray();
    // The Environment pointer follows the command line in the parameters: 0x80 on x64.
    void *block = nullptr;
    if (!ReadProcessMemory(process, reinterpret_cast<const char *>(peb.ProcessParameters) + 0x80,
                           &block, sizeof block, &read))
        return QByteArray();
    const QString end(2, QChar(0)); // the block ends with an empty entry
    QString text;
    wchar_t chunk[2048];
    for (int offset = 0; offset < 1 << 20; offset += sizeof chunk) {
        if (!ReadProcessMemory(process, static_cast<const char *>(block) + offset, chunk,
                               sizeof chunk, &read))
            break;
        text += QString::fromWCharArray(chunk, static_cast<int>(read / sizeof(wchar_t)));
        if (text.contains(end))
            break;
    }
    return '\0' + text.left(text.indexOf(end) + 1).toUtf8();
}

} // namespace

struct HostRun::Platform {
    QString caseFolder;
    QString bin;
    QString localAppData;
    QString hostPath;
    QString product;
    DriverChannel channel;
    QStringList environment; // NAME=VALUE set for the host
    HANDLE host = nullptr;
    HANDLE reporter = nullptr;
    DWORD hostId = 0;
};

QString HostRun::setUpFailure()
{
    return qEnvironmentVariableIsSet("CRASHREPORTER_SERVER_LAUNCHER")
               ? QString()
               : QStringLiteral("run through scripts/test-windows.sh, which starts the host's "
                                "server launcher");
}

CrashEnd HostRun::expectedEnd(int, quint32 windowsCode)
{
    if (windowsCode == 0)
        return {};
    const QString code = QString("0x%1").arg(windowsCode, 8, 16, QChar('0'));
    return {"exit " + code, code};
}

QString HostRun::choose(const QString &, const QString &windowsText)
{
    return windowsText;
}

QString HostRun::systemName()
{
    using GetVersion = LONG(WINAPI *)(RTL_OSVERSIONINFOW *);
    const auto get = reinterpret_cast<GetVersion>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
    RTL_OSVERSIONINFOW version = {};
    version.dwOSVersionInfoSize = sizeof version;
    get(&version);
    return QString("Windows %1.%2.%3 x64")
        .arg(version.dwMajorVersion)
        .arg(version.dwMinorVersion)
        .arg(version.dwBuildNumber);
}

HostRun::HostRun(Host host, const QString &caseFolder, bool withReporter)
    : platform(std::make_unique<Platform>())
{
    Platform &p = *platform;
    p.caseFolder = QFileInfo(caseFolder).canonicalFilePath();
    p.bin = p.caseFolder + "/bin";
    p.localAppData = p.caseFolder + QStringLiteral("/Users/Zo\u00eb M\u00fcller/AppData/Local");
    QDir().mkpath(p.bin);
    const QString program =
        buildPath(host == Sample ? QStringLiteral(CRASHING_HOST) : QStringLiteral(CRASH_TEST_HOST));
    p.product = host == Sample ? "Crashing Host" : "Crash Test Host";
    p.hostPath = p.bin + '/' + QFileInfo(program).fileName();
    QFile::copy(program, p.hostPath);
    // A copy, not a second name of the build's file: Wine keeps a running program's file from
    // being removed by any of its names, and a case removes its reporter.
    if (withReporter)
        QFile::copy(buildPath(TEST_CRASHREPORTER_EXECUTABLE), p.bin + "/crashreporter.exe");
}

namespace
{
QList<DWORD> reportersIn(const QString &bin);
} // namespace

HostRun::~HostRun()
{
    Platform &p = *platform;
    for (const HANDLE process : {p.host, p.reporter}) {
        if (!process)
            continue;
        if (WaitForSingleObject(process, 0) == WAIT_TIMEOUT) {
            TerminateProcess(process, 255);
            WaitForSingleObject(process, 5000);
        }
        CloseHandle(process);
    }
    // A reporter a failed case never looked at: left open, it would hold the test's output.
    for (const DWORD id : reportersIn(p.bin)) {
        const HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id);
        if (!process)
            continue;
        TerminateProcess(process, 255);
        WaitForSingleObject(process, 5000);
        CloseHandle(process);
    }
}

QString HostRun::hostPath() const
{
    return platform->hostPath;
}

QString HostRun::dumpFolder() const
{
    // As the library names it to the reporter: LOCALAPPDATA\PRODUCT\crashes.
    return native(platform->localAppData + '/' + platform->product + "/crashes");
}

void HostRun::setUploadPort(int port)
{
    platform->environment << "CRASHREPORTER_DRIVER_UPLOAD_PORT=" + QString::number(port);
}

void HostRun::setEnvironment(const QString &name, const QString &value)
{
    platform->environment << name + '=' + value;
}

bool HostRun::start(const QStringList &arguments, const QStringList &script)
{
    Platform &p = *platform;
    if (p.host || !p.channel.writeScript(script))
        return false;
    // The test's environment with the host's settings in place of any it had; straight to the
    // loopback servers, no proxy.
    const QStringList settings =
        QStringList{"LOCALAPPDATA=" + native(p.localAppData),
                    "CRASHREPORTER_DRIVER_SCRIPT=" + native(p.channel.scriptPath()),
                    "CRASHREPORTER_DRIVER_LOG=" + native(p.channel.logPath())} +
        p.environment;
    std::wstring block = environmentBlock(settings, {"LOCALAPPDATA="});

    // The host's standard error goes to a file of the case's; nothing else is inherited.
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    const HANDLE errors =
        CreateFileW(native(p.caseFolder + "/host.stderr").toStdWString().c_str(), GENERIC_WRITE,
                    FILE_SHARE_READ, &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (errors == INVALID_HANDLE_VALUE)
        return false;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = errors;
    startup.hStdError = errors;
    QString line = '"' + native(p.hostPath) + '"';
    for (const QString &argument : arguments)
        line += ' ' + argument; // the cases' arguments are single words
    std::wstring commandLine = line.toStdWString();
    PROCESS_INFORMATION started = {};
    const bool ok = CreateProcessW(native(p.hostPath).toStdWString().c_str(), commandLine.data(),
                                   nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT, block.data(),
                                   native(p.caseFolder).toStdWString().c_str(), &startup, &started);
    CloseHandle(errors);
    if (!ok) {
        qWarning("CreateProcessW failed with error %lu", GetLastError());
        return false;
    }
    CloseHandle(started.hThread);
    p.host = started.hProcess;
    p.hostId = started.dwProcessId;
    return true;
}

bool HostRun::waitForExit(int milliseconds)
{
    return platform->host &&
           WaitForSingleObject(platform->host, static_cast<DWORD>(milliseconds)) == WAIT_OBJECT_0;
}

CrashEnd HostRun::end() const
{
    DWORD code = 0;
    if (!platform->host || !GetExitCodeProcess(platform->host, &code) || code == STILL_ACTIVE)
        return {};
    // An exception's code in hex, as the debuggers show it; a program's own exit code as it is.
    const QString text =
        code >= 0x10000 ? QString("0x%1").arg(code, 8, 16, QChar('0')) : QString::number(code);
    return {"exit " + text, QString()};
}

QByteArray HostRun::standardError() const
{
    QFile errors(platform->caseFolder + "/host.stderr");
    return errors.open(QIODevice::ReadOnly) ? errors.readAll() : QByteArray();
}

namespace
{

// The running reporters started from this case's copy.
QList<DWORD> reportersIn(const QString &bin)
{
    const QString reporter = QFileInfo(bin + "/crashreporter.exe").canonicalFilePath();
    QList<DWORD> found;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return found;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
        if (_wcsicmp(entry.szExeFile, L"crashreporter.exe") != 0)
            continue;
        const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE,
                                           entry.th32ProcessID);
        if (!process)
            continue;
        if (WaitForSingleObject(process, 0) == WAIT_TIMEOUT && imagePath(process) == reporter)
            found << entry.th32ProcessID;
        CloseHandle(process);
    }
    CloseHandle(snapshot);
    return found;
}

} // namespace

ReporterProcess HostRun::waitForReporter(int milliseconds)
{
    Platform &p = *platform;
    ReporterProcess reporter;
    const QList<DWORD> found = pollUntilFound(milliseconds, [&p] { return reportersIn(p.bin); });
    if (found.isEmpty())
        return reporter;
    const HANDLE process =
        OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | SYNCHRONIZE | PROCESS_TERMINATE,
                    FALSE, found.first());
    if (!process)
        return reporter;
    if (p.reporter)
        CloseHandle(p.reporter);
    p.reporter = process;
    reporter.id = found.first();
    // Detached: it runs on after the host that started it has ended.
    reporter.ownSession = WaitForSingleObject(p.host, 0) == WAIT_OBJECT_0;
    reporter.streams = streamsOf(process);
    reporter.environmentText = environmentOf(process);
    return reporter;
}

int HostRun::reportersRunning() const
{
    return reportersIn(platform->bin).size();
}

bool HostRun::waitForReporterExit(int milliseconds)
{
    Platform &p = *platform;
    if (!p.reporter) {
        const QList<DWORD> found = reportersIn(p.bin);
        if (found.isEmpty())
            return true;
        p.reporter = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, found.first());
    }
    return p.reporter &&
           WaitForSingleObject(p.reporter, static_cast<DWORD>(milliseconds)) == WAIT_OBJECT_0;
}

DriverChannel &HostRun::driver() const
{
    return platform->channel;
}

QList<DumpReading> HostRun::readDump(const QString &dump) const
{
    // lldb runs on the Linux side; the helper writes what it printed to a file of the case's.
    const QString output = platform->caseFolder + "/lldb.out";
    DumpReading lldb;
    lldb.reader = "lldb";
    runHelper({READ_MINIDUMP_SCRIPT, native(output).toStdString(),
               native(platform->hostPath).toStdString(), native(dump).toStdString()});
    lldb.output = QString::fromUtf8(readFile(output));
    const QString threads = lldbSection(lldb.output, "thread list");
    lldb.threads = lldbThreadCount(threads);
    // lldb reads no unwind information from a Windows minidump: each thread's frame 0 is all it
    // shows, in the thread list as in a backtrace.
    const QRegularExpressionMatch crashed =
        QRegularExpression("\\* thread #\\d+[^\n]*").match(threads);
    lldb.backtrace = crashed.captured(0);
    lldb.stop = QRegularExpression("stop reason = ([^\n]*)").match(lldb.backtrace).captured(1);
    return {lldb};
}
