// The crash cases' platform on Linux: the host a child of the test, with its per-user folders in
// the case folder; beside it a `crashreporter` that starts the loopback test build of the
// reporter with the test driver preloaded, so that the driver is in the reporter alone, never in
// the crashing host. The test is the reporter's subreaper: once the host's launcher has let go
// of it, the reporter is the test's child, whose end it can wait for. gdb and lldb read the
// core.

#include "hostrun.h"
#include "hostrunparts.h"

#include "reporterharness.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QThread>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

XServer &display()
{
    static XServer server;
    return server;
}

QString readLink(const QString &path)
{
    return QFile::symLinkTarget(path);
}

// The fields of /proc/PID/stat after the command's name: state, ppid, pgrp, session...
QStringList statFields(qint64 id)
{
    QFile stat(QString("/proc/%1/stat").arg(id));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = stat.readAll();
    return QString::fromLatin1(text.mid(text.lastIndexOf(')') + 2)).split(' ');
}

QString run(const QString &program, const QStringList &arguments, const QString &folder)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(120000))
        process.kill();
    process.waitForFinished();
    return QString::fromUtf8(process.readAll());
}

} // namespace

struct HostRun::Platform {
    QString caseFolder;
    QString bin;
    QString stateHome;
    QString hostPath;
    DriverChannel channel;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    pid_t host = 0;
    int status = 0;
    bool ended = false;
    pid_t reporter = 0;
};

QString HostRun::setUpFailure()
{
    // Orphans of the tests' hosts, such as the reporters they start, become this process's.
    static const bool subreaper = ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0;
    if (!subreaper)
        return QStringLiteral("the test cannot become a subreaper");
    return display().isRunning() ? QString() : QStringLiteral("Xvfb did not start");
}

CrashEnd HostRun::expectedEnd(int linuxSignal, quint32)
{
    if (linuxSignal == 0)
        return {};
    return {QString("signal %1").arg(linuxSignal),
            QString("SIG") + QString::fromLatin1(::sigabbrev_np(linuxSignal))};
}

QString HostRun::choose(const QString &linuxText, const QString &)
{
    return linuxText;
}

QString HostRun::systemName()
{
    struct utsname name;
    ::uname(&name);
    return QString("Linux %1 %2").arg(name.release, name.machine);
}

HostRun::HostRun(Host host, const QString &caseFolder, bool withReporter)
    : platform(std::make_unique<Platform>())
{
    Platform &p = *platform;
    p.caseFolder = QFileInfo(caseFolder).canonicalFilePath();
    p.bin = p.caseFolder + "/bin";
    // Not ASCII, and long: the dump's path passes 300 bytes.
    p.stateHome = p.caseFolder + QStringLiteral("/\u00c9tat de Zo\u00eb M\u00fcller/") +
                  QStringLiteral("Tr\u00e8s long dossier ").repeated(12).trimmed();
    QDir().mkpath(p.bin);
    const QString program =
        host == Sample ? QStringLiteral(CRASHING_HOST) : QStringLiteral(CRASH_TEST_HOST);
    p.hostPath = p.bin + '/' + QFileInfo(program).fileName();
    QFile::copy(program, p.hostPath);
    if (withReporter) {
        QFile reporter(p.bin + "/crashreporter");
        reporter.open(QIODevice::WriteOnly);
        reporter.write("#!/bin/sh\nLD_PRELOAD='" TESTDRIVER_LIBRARY
                       "' exec '" TEST_CRASHREPORTER_EXECUTABLE "' \"$@\"\n");
        reporter.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                QFileDevice::ExeOwner);
    }
}

namespace
{
QList<qint64> reportersIn(const QString &caseFolder);
} // namespace

HostRun::~HostRun()
{
    Platform &p = *platform;
    // A host still running, with whatever it started in its group (a dump writer that hangs).
    if (p.host > 0 && !p.ended && ::kill(-p.host, SIGKILL) == 0)
        ::waitpid(p.host, nullptr, 0);
    // Every reporter of the case, also one a failed case never looked at: it is not our child.
    for (const qint64 reporter : reportersIn(p.caseFolder))
        ::kill(static_cast<pid_t>(reporter), SIGKILL);
}

QString HostRun::hostPath() const
{
    return platform->hostPath;
}

QString HostRun::dumpFolder() const
{
    const QString product = QFileInfo(platform->hostPath).fileName() == "crashing-host"
                                ? "Crashing Host"
                                : "Crash Test Host";
    return platform->stateHome + '/' + product + "/crashes";
}

void HostRun::setUploadPort(int port)
{
    platform->environment.insert("CRASHREPORTER_DRIVER_UPLOAD_PORT", QString::number(port));
    for (const char *name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        platform->environment.remove(name);
}

void HostRun::setEnvironment(const QString &name, const QString &value)
{
    platform->environment.insert(name, value);
}

bool HostRun::start(const QStringList &arguments, const QStringList &script)
{
    Platform &p = *platform;
    p.channel.writeScript(script);
    QProcessEnvironment environment = p.environment;
    environment.remove("LD_PRELOAD");
    environment.insert("DISPLAY", display().display());
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.insert("XDG_RUNTIME_DIR", p.channel.path()); // private, mode 0700
    environment.insert("XDG_STATE_HOME", p.stateHome);
    environment.insert("CRASHREPORTER_DRIVER_SCRIPT", p.channel.scriptPath());
    environment.insert("CRASHREPORTER_DRIVER_LOG", p.channel.logPath());

    std::vector<std::string> texts = {p.hostPath.toStdString()};
    for (const QString &argument : arguments)
        texts.push_back(argument.toStdString());
    std::vector<std::string> variables;
    for (const QString &entry : environment.toStringList())
        variables.push_back(entry.toStdString());
    std::vector<char *> argv, envp;
    for (std::string &text : texts)
        argv.push_back(&text[0]);
    argv.push_back(nullptr);
    for (std::string &variable : variables)
        envp.push_back(&variable[0]);
    envp.push_back(nullptr);
    const std::string folder = p.caseFolder.toStdString();
    const std::string errors = (p.caseFolder + "/host.stderr").toStdString();

    p.host = ::fork();
    if (p.host == 0) {
        // A process group of its own, which the test can end as a whole.
        ::setpgid(0, 0);
        const int output = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int input = ::open("/dev/null", O_RDONLY);
        if (output < 0 || input < 0 || ::dup2(input, 0) < 0 || ::dup2(output, 2) < 0 ||
            ::dup2(output, 1) < 0 || ::chdir(folder.c_str()) != 0)
            ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    return p.host > 0;
}

bool HostRun::waitForExit(int milliseconds)
{
    Platform &p = *platform;
    const QDeadlineTimer deadline(milliseconds);
    while (!p.ended) {
        const pid_t done = ::waitpid(p.host, &p.status, WNOHANG);
        if (done == p.host || done < 0) {
            p.ended = true;
            break;
        }
        if (deadline.hasExpired())
            return false;
        QThread::msleep(10);
    }
    return true;
}

CrashEnd HostRun::end() const
{
    const Platform &p = *platform;
    if (!p.ended)
        return {};
    if (WIFSIGNALED(p.status))
        return expectedEnd(WTERMSIG(p.status), 0);
    return {QString("exit %1").arg(WEXITSTATUS(p.status)), QString()};
}

QByteArray HostRun::standardError() const
{
    QFile errors(platform->caseFolder + "/host.stderr");
    return errors.open(QIODevice::ReadOnly) ? errors.readAll() : QByteArray();
}

namespace
{

// The running reporters whose working directory is folder (the host's, which they inherit).
QList<qint64> reportersIn(const QString &folder)
{
    QList<qint64> found;
    for (const QString &entry : QDir("/proc").entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 id = entry.toLongLong(&number);
        if (!number || readLink(QString("/proc/%1/cwd").arg(id)) != folder ||
            readLink(QString("/proc/%1/exe").arg(id)) !=
                QFileInfo(TEST_CRASHREPORTER_EXECUTABLE).canonicalFilePath())
            continue;
        if (statFields(id).value(0) != "Z")
            found << id;
    }
    return found;
}

} // namespace

ReporterProcess HostRun::waitForReporter(int milliseconds)
{
    Platform &p = *platform;
    ReporterProcess reporter;
    const QList<qint64> found =
        pollUntilFound(milliseconds, [&p] { return reportersIn(p.caseFolder); });
    if (found.isEmpty())
        return reporter;
    reporter.id = found.first();
    p.reporter = static_cast<pid_t>(reporter.id);
    const QStringList fields = statFields(reporter.id);
    // pgrp and session: neither the host's, which are the test's own.
    reporter.ownSession =
        fields.value(2).toLongLong() != ::getpgrp() && fields.value(3).toLongLong() != ::getsid(0);
    for (int stream = 0; stream <= 2; ++stream)
        reporter.streams << readLink(QString("/proc/%1/fd/%2").arg(reporter.id).arg(stream));
    QFile environment(QString("/proc/%1/environ").arg(reporter.id));
    if (environment.open(QIODevice::ReadOnly))
        reporter.environmentText = environment.readAll();
    return reporter;
}

int HostRun::reportersRunning() const
{
    return reportersIn(platform->caseFolder).size();
}

bool HostRun::waitForReporterExit(int milliseconds)
{
    Platform &p = *platform;
    const QDeadlineTimer deadline(milliseconds);
    while (p.reporter > 0) {
        // The test's child once the host's launcher has ended; until then, or should it never
        // be, the process table tells.
        const pid_t done = ::waitpid(p.reporter, nullptr, WNOHANG);
        if (done == p.reporter || (done < 0 && statFields(p.reporter).value(0) == "Z") ||
            (done < 0 && !QFile::exists(QString("/proc/%1").arg(p.reporter)))) {
            p.reporter = 0;
            break;
        }
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

DriverChannel &HostRun::driver() const
{
    return platform->channel;
}

QList<DumpReading> HostRun::readDump(const QString &dump) const
{
    const QString folder = platform->caseFolder;
    QList<DumpReading> readings;

    DumpReading gdb;
    gdb.reader = "gdb";
    gdb.output =
        run("gdb", {"-nx", "-batch", "-ex", "info threads", "-ex", "bt", platform->hostPath, dump},
            folder);
    for (const QString &line : gdb.output.split('\n')) {
        if (line.startsWith("Program terminated with signal "))
            gdb.stop = line;
        if (line.startsWith('#'))
            gdb.backtrace += line + '\n';
        if (QRegularExpression("^\\*?\\s+\\d+\\s+(Thread|LWP) ").match(line).hasMatch())
            ++gdb.threads;
    }
    readings << gdb;

    DumpReading lldb;
    lldb.reader = "lldb";
    lldb.output = run("lldb",
                      {"--no-lldbinit", "--batch", "-c", dump, platform->hostPath, "-o",
                       "thread list", "-o", "bt"},
                      folder);
    const QString threads = lldbSection(lldb.output, "thread list");
    lldb.threads = lldbThreadCount(threads);
    lldb.backtrace = lldbSection(lldb.output, "bt");
    const QRegularExpressionMatch stop =
        QRegularExpression("\\* thread #\\d+.*stop reason = ([^\n]*)").match(threads);
    lldb.stop = stop.captured(1);
    readings << lldb;
    return readings;
}
