#pragma once

// Starts a build of crashreporter.exe the way a crashed host application does: CreateProcessW,
// with the arguments quoted into one command line. The test driver's files (driverchannel.h) are
// named in the program's environment; the test build of the program (the driver linked in) reads
// them, the shipped program ignores them.
//
//     ReporterLaunch run(program, caseFolder);      // the program's working directory
//     run.setUploadPort(server.port());             // test build: uploads go to that port
//     run.start(arguments, {"wait-shown Dialog", "read uploadButton", "close Dialog"});
//     QStringList state = run.driver().waitFor("state", "uploadButton");
//     run.waitForExit();

#include "driverchannel.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>

// One command line for CreateProcessW from the program's path and its arguments, quoted so that
// CommandLineToArgvW (and the C runtime) splits it into exactly these strings again.
QString quotedCommandLine(const QStringList &programAndArguments);
// The arguments of a command line as CommandLineToArgvW splits it.
QStringList splitCommandLine(const QString &commandLine);
// An environment block for CreateProcessW: the parent's, without the test driver's variables,
// the proxies (straight to the loopback servers) and any that begins as alsoReplaced says, then
// settings (NAME=VALUE each).
std::wstring environmentBlock(const QStringList &settings, const QStringList &alsoReplaced = {});

class ReporterLaunch
{
public:
    ReporterLaunch(const QString &program, const QString &workingDirectory);
    ~ReporterLaunch(); // ends the program if it still runs
    ReporterLaunch(const ReporterLaunch &) = delete;
    ReporterLaunch &operator=(const ReporterLaunch &) = delete;

    void setUploadPort(int port) { uploadPort = port; }
    // Sets a variable in the program's environment (QT_SCALE_FACTOR and the like).
    void setEnvironment(const QString &name, const QString &value) { extra << name + '=' + value; }
    // False when the program could not be started.
    bool start(const QStringList &arguments, const QStringList &script = {});

    DriverChannel &driver() { return channel; }

    bool waitForExit(int milliseconds = 20000);
    // Exit code once the program has ended; -1 while it runs.
    int exitCode() const;
    // A visible top-level window of the program with this title (a HWND), waiting for it at
    // most this long; 0 when there is none.
    std::uintptr_t waitForWindow(const QString &title, int milliseconds = 20000) const;

private:
    QString program;
    QString workingDirectory;
    int uploadPort = 0;
    QStringList extra; // NAME=VALUE
    DriverChannel channel;
    std::uintptr_t process = 0; // the process handle
    unsigned long processId = 0;
};
