#pragma once

// What the end-to-end cases (tst_endtoend.cpp) need of the platform they run on: a build of the
// program started as a crashed host starts it, the test driver inside it (testdriver.cpp in
// tests/app: its script and its observations), real input from the window system, and the end
// of the program. The portable part is in programrun.cpp; one implementation per platform, chosen
// in CMake:
//   programrun_posix.cpp  the program on a private Xvfb with the driver preloaded; xdotool
//   programrun_win.cpp    the program under Wine by CreateProcessW, the driver linked into the
//                         test build; xdotool and the servers on the host through the launcher
//
//     QVERIFY2(ProgramRun::setUpFailure().isEmpty(), ...);   // once per test program
//     ProgramRun run(Build::Test, caseFolder);                // the program's working directory
//     run.setUploadPort(server.port());
//     run.start(arguments, {"wait-shown Dialog", "geometry pushButtonClose", "mark ready"});
//     run.waitFor("mark");
//     run.closeWindow("button", run.waitForWindow(title), run.waitFor("geometry", ...));
//     run.waitForExit();

#include "driverchannel.h"

#include <QByteArray>
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>

#include <memory>

enum class Build {
    Shipped,    // the program as it ships
    Test,       // the same sources built for an upload server on loopback, its uploads turned to
                // the port of each case's own server; the driver always sees inside them
    QueryPath,  // the test build for an upload path with a query (UPLOAD_PATH_WITH_QUERY)
    Compressed, // the test build that sends the body compressed
};

class ProgramRun
{
public:
    // Empty once the platform's session is ready (the display, the server launcher); else why
    // not. The first call sets it up.
    static QString setUpFailure();
    // Whether the driver sees inside this build: where it cannot be preloaded, only the test
    // builds have it linked in, and the shipped one shows its exit code and windows alone.
    static bool observes(Build build);
    // Whether the driver logs the program's removals ("removed PATH OPEN", removalwatch.cpp).
    static bool watchesRemovals();
    // Whether "Save a Copy..." asks through Qt's own file dialog, whose name field takes any
    // path typed; else the desktop's own dialog asks.
    static bool savesThroughQtDialog();
    // Whether the driver's "peak" reads the process's peak memory (Linux's /proc).
    static bool readsPeakMemory();
    // The operating system as a host would name it on the command line.
    static QString systemName();

    // workingDirectory: the program's current directory.
    ProgramRun(Build build, const QString &workingDirectory);
    ~ProgramRun(); // ends the program if it still runs
    ProgramRun(const ProgramRun &) = delete;
    ProgramRun &operator=(const ProgramRun &) = delete;

    // The test build's uploads go to this port on 127.0.0.1.
    void setUploadPort(int port);
    // Sets a variable in the program's environment (QT_SCALE_FACTOR and the like).
    void setEnvironment(const QString &name, const QString &value);
    // The user's documents folder as the program will see it, which the case may fill: on Linux
    // one inside workingDirectory (its HOME), under Wine the throw-away prefix's.
    QString documentsFolder();
    // False when the program could not be started.
    bool start(const QStringList &arguments, const QStringList &script = {});

    // The driver inside the program: its observations, and go-aheads for its script.
    DriverChannel &driver() const;
    QList<QStringList> observations() const { return driver().observations(); }
    QStringList waitFor(const QString &kind, const QString &name = QString(),
                        int milliseconds = 20000) const
    {
        return driver().waitFor(kind, name, milliseconds);
    }
    void signal(const QString &name) { driver().signal(name); }

    // A visible top-level window of the program with exactly this title, as the window system
    // has it: its native id, empty when none came within the time limit.
    QString waitForWindow(const QString &title, int milliseconds = 20000) const;
    // Real input, from xdotool on the program's X display. xWindow: the X window that shows a
    // window of waitForWindow's (under Wine, the one Wine draws it in).
    bool xdotool(const QStringList &arguments) const;
    QString xWindow(const QString &window) const;
    // Moves and resizes the window as the user would with its frame, so that its inside takes
    // exactly this place on the screen.
    bool placeWindow(const QString &window, const QRect &inside) const;
    // A click in the middle of a widget, at geometry, the driver's "geometry" observation.
    bool click(const QStringList &geometry) const;
    // Closes the window in one of the ways a user can: "button" (a click on the Close button, at
    // closeButton, its "geometry" observation), "escape" (the Escape key) or "request" (what the
    // window's close control sends).
    bool closeWindow(const QString &way, const QString &window,
                     const QStringList &closeButton = {}) const;

    bool waitForExit(int milliseconds = 20000);
    // Exit code after a normal exit; -1 after a crash or while it runs.
    int exitCode() const;
    // What the program wrote to its standard error so far, where the platform lets a test read
    // it; a Windows program without a console writes to none, so there it is always empty.
    QByteArray standardError();

private:
    // The build's program, as CMake names it for this platform.
    static QString programPath(Build build);
    bool requestClose(const QString &window) const;
    // In a case that failed, the driver's log as a warning: what the program had done by then.
    void showDriverLogOnFailure() const;

    struct Platform;
    std::unique_ptr<Platform> platform;
};
