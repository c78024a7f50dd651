// The end-to-end cases' platform on Windows, under Wine: the program started by CreateProcessW
// (reporterlaunch.h), the driver linked into the test build only; real input from xdotool, which
// runs on the host through the server launcher, on Wine's display.

#include "programrun.h"

#include "loopbackserver.h"
#include "reporterlaunch.h"

#include <windows.h>

#include <QDir>
#include <QStandardPaths>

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
    return build == Build::Test || build == Build::Compressed;
}

bool ProgramRun::watchesRemovals()
{
    return false;
}

bool ProgramRun::savesThroughQtDialog()
{
    // The desktop's own, which Qt uses on Windows.
    return false;
}

bool ProgramRun::readsPeakMemory()
{
    return false;
}

QString ProgramRun::systemName()
{
    return QStringLiteral("Windows 10 x64");
}

ProgramRun::ProgramRun(Build build, const QString &workingDirectory)
    : platform(std::make_unique<Platform>(windowsPath(programPath(build)), workingDirectory))
{
}

ProgramRun::~ProgramRun()
{
    showDriverLogOnFailure();
}

void ProgramRun::setUploadPort(int port)
{
    platform->launch.setUploadPort(port);
}

void ProgramRun::setEnvironment(const QString &name, const QString &value)
{
    platform->launch.setEnvironment(name, value);
}

QString ProgramRun::documentsFolder()
{
    // The program and the test share the prefix, and so the user's folders.
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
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

bool ProgramRun::xdotool(const QStringList &arguments) const
{
    std::vector<std::string> command = {"xdotool"};
    for (const QString &argument : arguments)
        command.push_back(argument.toStdString());
    return runHelper(command);
}

QString ProgramRun::xWindow(const QString &window) const
{
    // Wine names the X window of each of its windows in a property.
    const auto shown = reinterpret_cast<std::uintptr_t>(
        GetPropW(windowHandle(window), L"__wine_x11_whole_window"));
    return shown ? QString::number(shown) : QString();
}

bool ProgramRun::placeWindow(const QString &window, const QRect &inside) const
{
    // Wine keeps its windows where Windows puts them, whatever an X client does to its X
    // windows: the move goes through the system, frame and all, the way a drag of the frame
    // ends. The frame's edges are what lies between the window's rectangle and its client area.
    const HWND handle = windowHandle(window);
    RECT outer = {}, client = {};
    POINT origin = {0, 0};
    if (!GetWindowRect(handle, &outer) || !GetClientRect(handle, &client) ||
        !ClientToScreen(handle, &origin))
        return false;
    const int left = origin.x - outer.left, top = origin.y - outer.top;
    const int right = outer.right - origin.x - client.right;
    const int bottom = outer.bottom - origin.y - client.bottom;
    if (!SetWindowPos(handle, nullptr, inside.x() - left, inside.y() - top,
                      inside.width() + left + right, inside.height() + top + bottom,
                      SWP_NOZORDER | SWP_NOACTIVATE))
        return false;
    // SetWindowPos returns once the window has its place; the toolkit hears of it through
    // its queue, before the driver's next step reads the geometry.
    return true;
}

bool ProgramRun::requestClose(const QString &window) const
{
    // What a click on the window's close control sends.
    return PostMessageW(windowHandle(window), WM_SYSCOMMAND, SC_CLOSE, 0);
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
