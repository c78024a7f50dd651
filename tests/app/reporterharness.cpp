/*
 * Runs an X server for the tests and the program under test on it. The XServer constructor returns
 * once the display name is known or the wait has failed, and runClient and ReporterRun::start pass
 * that name on as DISPLAY. start fixes the program's environment, so the upload port and the extra
 * variables must be set before it. The waiting and signalling calls go on to the driver channel.
 */
#include "reporterharness.h"

#include <QDeadlineTimer>

XServer::XServer()
{
    // -displayfd: the server takes a free display number and writes it to stdout when ready.
    // -noreset: without it the server starts afresh whenever its last client leaves, and refuses
    // the next program ("could not connect to display") until it is done, seconds on busy cores.
    server.start(QStringLiteral(XVFB_EXECUTABLE), {"-displayfd", "1", "-screen", "0", "1024x768x24",
                                                   "-nolisten", "tcp", "-noreset"});
    QByteArray number;
    // The loop also ends when the server exits or the time is up; displayName then stays as it
    // was.
    const QDeadlineTimer deadline(15000);
    while (!number.contains('\n') && !deadline.hasExpired() &&
           server.state() != QProcess::NotRunning) {
        server.waitForReadyRead(100);
        // The number may come in pieces, so only the line feed shows that it is whole: "9" could
        // be the start of "99".
        number += server.readAllStandardOutput();
    }
    // The output "99" with its line feed becomes ":99".
    if (number.contains('\n'))
        displayName = ':' + QString::fromLatin1(number.trimmed());
}

XServer::~XServer()
{
    // Asks first and kills after five seconds; the last wait collects a killed server before the
    // QProcess goes.
    server.terminate();
    if (!server.waitForFinished(5000))
        server.kill();
    server.waitForFinished(5000);
}

bool XServer::runClient(const QString &program, const QStringList &arguments,
                        QByteArray *output) const
{
    QProcess client;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", displayName);
    client.setProcessEnvironment(environment);
    client.start(program, arguments);
    if (!client.waitForFinished(15000)) {
        client.kill();
        client.waitForFinished();
        return false;
    }
    // Filled also when the client ends with an error, but left alone when it does not finish in
    // time.
    if (output)
        *output = client.readAllStandardOutput();
    return client.exitStatus() == QProcess::NormalExit && client.exitCode() == 0;
}

bool XServer::xdotool(const QStringList &arguments, QByteArray *output) const
{
    return runClient(QStringLiteral(XDOTOOL_EXECUTABLE), arguments, output);
}

bool XServer::requestClose(const QString &windowId) const
{
    return runClient(QStringLiteral(CLOSEREQUEST_EXECUTABLE), {windowId});
}

ReporterRun::ReporterRun(const XServer &x, const QString &workingDirectory)
    : workingDirectory(workingDirectory), program(QStringLiteral(CRASHREPORTER_EXECUTABLE)), x(x)
{
}

ReporterRun::~ReporterRun()
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
    }
}

void ReporterRun::start(const QStringList &arguments, const QStringList &script)
{
    // Written before the program starts, so that the driver finds a whole script.
    channel.writeScript(script);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", x.display());
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.insert("XDG_RUNTIME_DIR", channel.path()); // private, mode 0700
    environment.insert("LD_PRELOAD", QStringLiteral(TESTDRIVER_LIBRARY));
    environment.insert("CRASHREPORTER_DRIVER_SCRIPT", channel.scriptPath());
    environment.insert("CRASHREPORTER_DRIVER_LOG", channel.logPath());
    if (uploadPort != 0) {
        environment.insert("CRASHREPORTER_DRIVER_UPLOAD_PORT", QString::number(uploadPort));
        // Straight to the loopback server, whatever proxy the machine names.
        for (const char *name :
             {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            environment.remove(name);
    }
    // Inserted last, so a test's own values win over those set above.
    environment.insert(extra);
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(workingDirectory);
    process.start(program, arguments);
    process.waitForStarted();
}

QList<QStringList> ReporterRun::observations() const
{
    return channel.observations();
}

QStringList ReporterRun::waitFor(const QString &kind, const QString &name, int milliseconds) const
{
    return channel.waitFor(kind, name, milliseconds);
}

void ReporterRun::signal(const QString &name)
{
    channel.signal(name);
}

bool ReporterRun::waitForExit(int milliseconds)
{
    // The state is checked first because waitForFinished returns false for a process that has
    // already ended.
    return process.state() == QProcess::NotRunning || process.waitForFinished(milliseconds);
}

int ReporterRun::exitCode() const
{
    // A program still running gives -1 too, so call waitForExit first to tell this from a crash.
    if (process.state() != QProcess::NotRunning || process.exitStatus() != QProcess::NormalExit)
        return -1;
    return process.exitCode();
}

QByteArray ReporterRun::standardError()
{
    // Takes what it returns out of the buffer: a second call gives only newer output.
    return process.readAllStandardError();
}
