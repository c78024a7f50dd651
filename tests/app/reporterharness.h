#pragma once

// Runs the built crashreporter on a private X server with the test driver preloaded
// (testdriver.cpp describes its script and log), and drives the X server with real input.
//
//     XServer x;                                   // one Xvfb, on a free display
//     ReporterRun run(x, caseFolder);              // the program's working directory
//     run.start(arguments, {"wait-shown Dialog", "type lineEditEmail a@b.example",
//                           "click uploadButton", "wait-messagebox", "close-messagebox",
//                           "read uploadButton", "close Dialog"});
//     QStringList box = run.waitFor("messagebox"); // {"messagebox", icon, title, text, buttons}
//     run.waitForExit();
//
// A script step "wait-signal NAME" holds the script until the test calls run.signal(NAME), for
// instance after real X input (x.xdotool) or a check of its own.

#include "driverchannel.h"

#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class XServer
{
public:
    XServer();
    ~XServer();
    XServer(const XServer &) = delete;
    XServer &operator=(const XServer &) = delete;

    bool isRunning() const { return !displayName.isEmpty(); }
    QString display() const { return displayName; } // ":N"

    // Runs an X client to its end on this display (xdotool and the like); true on exit code 0.
    bool runClient(const QString &program, const QStringList &arguments,
                   QByteArray *output = nullptr) const;
    bool xdotool(const QStringList &arguments, QByteArray *output = nullptr) const;
    // The close request of a window manager's close control.
    bool requestClose(const QString &windowId) const;

private:
    QProcess server;
    QString displayName;
};

class ReporterRun
{
public:
    // workingDirectory: the program's current directory.
    ReporterRun(const XServer &x, const QString &workingDirectory);
    ~ReporterRun(); // kills the program if it still runs
    ReporterRun(const ReporterRun &) = delete;
    ReporterRun &operator=(const ReporterRun &) = delete;

    // The built crashreporter unless another build of it is named before start.
    void setProgram(const QString &path) { program = path; }
    // Uploads of the loopback build (crashreporter-loopback) go to this port on 127.0.0.1.
    void setUploadPort(int port) { uploadPort = port; }
    // Sets a variable in the program's environment (QT_SCALE_FACTOR and the like).
    void setEnvironment(const QString &name, const QString &value) { extra.insert(name, value); }
    void start(const QStringList &arguments, const QStringList &script = {});

    // Every observation so far, each split into its fields and unescaped.
    QList<QStringList> observations() const;
    // Waits for the first observation of this kind (and object name, the second field, if
    // given) and returns its fields; empty after the time limit, or once a "timeout" or "error"
    // observation shows that the script stopped.
    QStringList waitFor(const QString &kind, const QString &name = QString(),
                        int milliseconds = 20000) const;

    // Lets a script's "wait-signal NAME" step go on.
    void signal(const QString &name);
    DriverChannel &driver() { return channel; }

    bool waitForExit(int milliseconds = 20000);
    // Exit code after a normal exit; -1 after a crash or while running.
    int exitCode() const;
    QByteArray standardError();

private:
    QProcess process;
    DriverChannel channel;
    QString workingDirectory;
    QString program;
    int uploadPort = 0;
    QProcessEnvironment extra;
    const XServer &x;
};
