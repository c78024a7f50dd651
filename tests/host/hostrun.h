#pragma once

// What the crash cases (tst_crashkinds.cpp) need of the platform they run on: a host copied into
// a case folder beside a test build of crashreporter whose driver (tests/app/testdriver.cpp)
// sees inside it, started there so that it installs the handler with its defaults and crashes;
// how it ended; the reporter it started; and the debuggers that read its dump. One
// implementation per platform, chosen in CMake:
//   hostrun_posix.cpp  the host as a child of the test, the reporter on a private Xvfb with the
//                      driver preloaded into it alone; gdb and lldb read the ELF core
//   hostrun_win.cpp    the host under Wine, the reporter the test build with the driver linked
//                      in; lldb reads the minidump
//
//     QVERIFY2(HostRun::setUpFailure().isEmpty(), ...);   // once per test program
//     HostRun run(HostRun::Sample, caseFolder);
//     run.setUploadPort(collector.port());
//     QVERIFY(run.start({"null-write"}, {"wait-shown Dialog", "read lineEdit", "close Dialog"}));
//     QVERIFY(run.waitForExit());
//     QCOMPARE(run.end(), HostRun::expectedEnd(SIGSEGV, 0xc0000005).exit);
//     const ReporterProcess reporter = run.waitForReporter();
//     run.waitFor("state", "lineEdit");

#include "driverchannel.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

// The reporter as the system shows it while it runs.
struct ReporterProcess {
    qint64 id = 0;              // 0: none was found
    bool ownSession = false;    // in a session or process group that is not the host's
    QStringList streams;        // what its standard input, output and error are
    QByteArray environmentText; // its environment as it started, NAME=VALUE entries
};

// What a debugger read from a dump.
struct DumpReading {
    QString reader;    // "gdb", "lldb"
    QString backtrace; // the crashing thread's backtrace, as the reader printed it
    QString stop;      // the reader's words for why the process stopped
    int threads = 0;   // how many threads it lists
    QString output;    // everything it printed, for the failure's message
};

struct CrashEnd {
    QString exit;   // how the host's end shows to its parent: "signal 11", "exit 5"
    QString reader; // how the debuggers name the crash: "SIGSEGV", "0xc0000005"
};

class HostRun
{
public:
    enum Host {
        Sample,   // crashing-host, the sample that ships
        TestHost, // crash-test-host, the fault cases' host (crashtesthost.cpp)
    };

    // Empty once the platform's session is ready; else why not.
    static QString setUpFailure();
    // The crash as this platform's host shows it, from the signal a Linux host gets and the
    // exception code of a Windows one; empty texts where the platform has no such crash.
    static CrashEnd expectedEnd(int linuxSignal, quint32 windowsCode);
    // Of a Linux text and a Windows one, this platform's.
    static QString choose(const QString &linuxText, const QString &windowsText);
    // The operating-system text the library gives the reporter here.
    static QString systemName();

    // Copies the host into caseFolder/bin, with the reporter beside it unless withReporter is
    // false; the host's per-user folders are inside caseFolder, under a long name that is not
    // ASCII.
    HostRun(Host host, const QString &caseFolder, bool withReporter = true);
    ~HostRun(); // ends the host and the reporter if they still run
    HostRun(const HostRun &) = delete;
    HostRun &operator=(const HostRun &) = delete;

    // The host's copy, and the folder where it keeps its dumps by default.
    QString hostPath() const;
    QString dumpFolder() const;
    // The reporter's uploads go to this port on 127.0.0.1.
    void setUploadPort(int port);
    // Sets a variable in the host's environment.
    void setEnvironment(const QString &name, const QString &value);
    // Starts the host with these arguments; script: the reporter's driver script.
    bool start(const QStringList &arguments, const QStringList &script);

    bool waitForExit(int milliseconds = 60000);
    CrashEnd end() const; // its exit only; empty while it runs
    QByteArray standardError() const;

    // The reporter the host started, once it runs (empty id after the time limit).
    ReporterProcess waitForReporter(int milliseconds = 30000);
    // Reporters started by this case's host so far and still running.
    int reportersRunning() const;
    bool waitForReporterExit(int milliseconds = 30000);

    DriverChannel &driver() const;
    QStringList waitFor(const QString &kind, const QString &name = QString(),
                        int milliseconds = 30000) const
    {
        return driver().waitFor(kind, name, milliseconds);
    }
    void signal(const QString &name) { driver().signal(name); }

    // Every reader of this platform on the dump, with the host's copy beside it.
    QList<DumpReading> readDump(const QString &dump) const;

private:
    struct Platform;
    std::unique_ptr<Platform> platform;
};
