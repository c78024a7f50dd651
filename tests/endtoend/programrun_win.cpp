// The end-to-end cases' platform on Windows, under Wine: the program started by CreateProcessW
// (reporterlaunch.h), the driver linked into the test build only; real input from xdotool, which
// runs on the host through the server launcher, on Wine's display.

#include "programrun.h"

#include "loopbackserver.h"
#include "reporterlaunch.h"

#include <windows.h>

#include <QDir>

namespace
{

// The build's programs are named by host paths, which Wine shows as drive Z:.
QString windowsPath(const QString &path)
{
    return QDir::toNativeSeparators(path.startsWith('/') ? "Z:" + path : path);
}

HWND windowHandle(const QString &window)
{
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window.toULongLong()));
}

bool xdotool(const QStringList &arguments)
{
    std::vector<std::string> command = {"xdotool"};
    for (const QString &argument : arguments)
        command.push_back(argument.toStdString());
    return runHelper(command);
}

} // namespace

struct ProgramRun::Platform {
    Platform(const QString &program, const QString &workingDirectory)
        : launch(program, workingDirectory)
    {
    }
    ReporterLaunch launch;
};

QString ProgramRun::setUpFailure()
{
    return qEnvironmentVariableIsSet("CRASHREPORTER_SERVER_LAUNCHER")
               ? QString()
               : QStringLiteral("run through scripts/test-windows.sh, which starts the host's "
                                "server launcher");
}

bool ProgramRun::observes(Build build)
{
    return build == Build::Test;
}

QString ProgramRun::systemName()
{
    return QStringLiteral("Windows 10 x64");
}

ProgramRun::ProgramRun(Build build, const QString &workingDirectory)
    : platform(std::make_unique<Platform>(
          windowsPath(build == Build::Shipped ? QStringLiteral(CRASHREPORTER_EXECUTABLE)
                                              : QStringLiteral(TEST_CRASHREPORTER_EXECUTABLE)),
          workingDirectory))
{
}

ProgramRun::~ProgramRun() = default;

void ProgramRun::setUploadPort(int port)
{
    platform->launch.setUploadPort(port);
}

void ProgramRun::setEnvironment(const QString &name, const QString &value)
{
    platform->launch.setEnvironment(name, value);
}

bool ProgramRun::start(const QStringList &arguments, const QStringList &script)
{
    return platform->launch.start(arguments, script);
}

DriverChannel &ProgramRun::driver() const
{
    return platform->launch.driver();
}

QString ProgramRun::waitForWindow(const QString &title, int milliseconds) const
{
    const std::uintptr_t window = platform->launch.waitForWindow(title, milliseconds);
    return window ? QString::number(window) : QString();
}

bool ProgramRun::closeWindow(const QString &way, const QString &window,
                             const QStringList &closeButton) const
{
    if (way == "button") {
        const int x = closeButton.value(2).toInt() + closeButton.value(4).toInt() / 2;
        const int y = closeButton.value(3).toInt() + closeButton.value(5).toInt() / 2;
        // Not --sync: xdotool would wait for a move when the pointer is already there. The
        // server takes the move before the click anyway.
        return !closeButton.isEmpty() &&
               xdotool({"mousemove", QString::number(x), QString::number(y), "click", "1"});
    }
    if (way == "escape") {
        // No window manager gives the window the focus; the X server's focus decides which
        // window the key goes to. Wine names the X window of each of its windows in a property.
        const auto xWindow = reinterpret_cast<std::uintptr_t>(
            GetPropW(windowHandle(window), L"__wine_x11_whole_window"));
        return xWindow &&
               xdotool({"windowfocus", "--sync", QString::number(xWindow), "key", "Escape"});
    }
    // What a click on the window's close control sends.
    return way == "request" && PostMessageW(windowHandle(window), WM_SYSCOMMAND, SC_CLOSE, 0);
}

bool ProgramRun::waitForExit(int milliseconds)
{
    return platform->launch.waitForExit(milliseconds);
}

int ProgramRun::exitCode() const
{
    return platform->launch.exitCode();
}

QByteArray ProgramRun::standardError()
{
    return QByteArray();
}
