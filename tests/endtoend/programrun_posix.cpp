// The end-to-end cases' platform on Linux: the program on a private Xvfb, one for the whole test
// program, with the test driver preloaded into either build (reporterharness.h); real input from
// xdotool.

#include "programrun.h"

#include "reporterharness.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QTest>
#include <QThread>

namespace
{

XServer &display()
{
    static XServer server;
    return server;
}

} // namespace

struct ProgramRun::Platform {
    explicit Platform(const QString &workingDirectory)
        : run(display(), workingDirectory), workingDirectory(workingDirectory)
    {
    }
    ReporterRun run;
    QString workingDirectory;
};

QString ProgramRun::setUpFailure()
{
    return display().isRunning() ? QString() : QStringLiteral("Xvfb did not start");
}

bool ProgramRun::observes(Build)
{
    return true;
}

bool ProgramRun::watchesRemovals()
{
    // The preloaded unlink.
    return true;
}

bool ProgramRun::savesThroughQtDialog()
{
    // Qt's own file dialog: no platform theme gives a desktop's.
    return true;
}

bool ProgramRun::readsPeakMemory()
{
    return true;
}

QString ProgramRun::systemName()
{
    return QStringLiteral("Linux 6.1 x86_64");
}

ProgramRun::ProgramRun(Build build, const QString &workingDirectory)
    : platform(std::make_unique<Platform>(workingDirectory))
{
    platform->run.setProgram(programPath(build));
}

ProgramRun::~ProgramRun()
{
    showDriverLogOnFailure();
    // A program that ended early: how, and what it said.
    if (QTest::currentTestFailed() && platform->run.waitForExit(0))
        qWarning("the program ended (exit code %d): %s", exitCode(),
                 platform->run.standardError().constData());
}

void ProgramRun::setUploadPort(int port)
{
    platform->run.setUploadPort(port);
}

void ProgramRun::setEnvironment(const QString &name, const QString &value)
{
    platform->run.setEnvironment(name, value);
}

QString ProgramRun::documentsFolder()
{
    // The desktop's folders follow HOME where no user-dirs file names them otherwise.
    const QString home = platform->workingDirectory + QStringLiteral("/home");
    platform->run.setEnvironment("HOME", home);
    platform->run.setEnvironment("XDG_CONFIG_HOME", home + "/.config");
    const QString documents = home + QStringLiteral("/Documents");
    return QDir().mkpath(documents) ? documents : QString();
}

bool ProgramRun::start(const QStringList &arguments, const QStringList &script)
{
    platform->run.start(arguments, script);
    return true;
}

DriverChannel &ProgramRun::driver() const
{
    return platform->run.driver();
}

QString ProgramRun::waitForWindow(const QString &title, int milliseconds) const
{
    // The name is a regular expression to xdotool; the titles here hold no special characters.
    const QDeadlineTimer deadline(milliseconds);
    do {
        QByteArray found;
        if (display().xdotool({"search", "--onlyvisible", "--name", '^' + title + '$'}, &found))
            return QString::fromLatin1(found).section('\n', 0, 0).trimmed();
        QThread::msleep(50);
    } while (!deadline.hasExpired());
    return QString();
}

bool ProgramRun::xdotool(const QStringList &arguments) const
{
    return display().xdotool(arguments);
}

QString ProgramRun::xWindow(const QString &window) const
{
    return window;
}

bool ProgramRun::placeWindow(const QString &window, const QRect &inside) const
{
    // No window manager: the X window is the inside of the window, without a frame.
    return display().xdotool({"windowsize", "--sync", window, QString::number(inside.width()),
                              QString::number(inside.height())}) &&
           display().xdotool({"windowmove", "--sync", window, QString::number(inside.x()),
                              QString::number(inside.y())});
}

bool ProgramRun::requestClose(const QString &window) const
{
    return display().requestClose(window);
}

bool ProgramRun::waitForExit(int milliseconds)
{
    return platform->run.waitForExit(milliseconds);
}

int ProgramRun::exitCode() const
{
    return platform->run.exitCode();
}

QByteArray ProgramRun::standardError()
{
    return platform->run.standardError();
}
