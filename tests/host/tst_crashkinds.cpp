// The whole chain from a real crash of a host to a stored report, on whichever platform this is
// built for (hostrun.h): the host, beside a test build of the reporter, installs the handler
// with its defaults and crashes; it ends as its crash; the reporter it started shows the dump;
// Upload takes it to the reference collector, which stores it byte for byte; and the platform's
// debuggers read the dump at the crashing function, in the crashing thread.
//
// Then the faults: a handler installed before, another thread holding the allocator's lock, two
// threads crashing at once, a dump folder gone at the crash, a file-size limit that cuts the
// dump's write, the reporter missing.

#include "collectedreport.h"
#include "hostrun.h"
#include "loopbackserver.h"
#include "testfiles.h"
#include "testservers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

namespace
{

// The reporter's script for a case that looks at the dump shown: the driver says what it
// shows, then waits for the test's go-ahead before it uploads and closes.
const QStringList showThenUpload = {"wait-shown Dialog", "read program",       "read lineEdit",
                                    "mark shown",        "wait-signal looked", "click uploadButton",
                                    "wait-messagebox",   "close-messagebox",   "close Dialog"};
// For a case that only looks.
const QStringList showThenClose = {"wait-shown Dialog", "read program",       "read lineEdit",
                                   "mark shown",        "wait-signal looked", "close Dialog"};

// The dump files in a folder, and whatever else lies there.
QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

} // namespace

class TestCrashKinds : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void crashKinds_data();
    void crashKinds();
    void previousHandler_data();
    void previousHandler();
    void allocatorLockHeld();
    void twoCrashesAtOnce();
    void dumpNotWritten_data();
    void dumpNotWritten();
    void writerHangs();
    void reporterGoneAtTheCrash();
    void reporterMissingAtInstall();

private:
    // Runs the host to its end and its reporter to the point where it shows what it got; the
    // dump path it shows, "" when it shows none. Fails the test on the way if they do not.
    QString crashAndShow(HostRun &run, const QStringList &arguments, const QStringList &script,
                         const CrashEnd &expected);

    std::unique_ptr<QTemporaryDir> folder;
};

void TestCrashKinds::initTestCase()
{
    const QString failure = HostRun::setUpFailure();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

void TestCrashKinds::init()
{
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
}

QString TestCrashKinds::crashAndShow(HostRun &run, const QStringList &arguments,
                                     const QStringList &script, const CrashEnd &expected)
{
    [&] {
        QVERIFY(run.start(arguments, script));
        QVERIFY2(run.waitForExit(), "the host did not end");
        QCOMPARE(run.end().exit, expected.exit);
        QVERIFY2(!run.waitFor("mark", "shown").isEmpty(), "the reporter showed nothing");
        QCOMPARE(run.waitFor("state", "program").value(4), run.dumpFolder().contains("Crashing")
                                                               ? QString("Crashing Host")
                                                               : QString("Crash Test Host"));
    }();
    return run.waitFor("state", "lineEdit", 0).value(4);
}

void TestCrashKinds::crashKinds_data()
{
    QTest::addColumn<QStringList>("arguments");   // the kind, and the dump's kind if not small
    QTest::addColumn<QString>("function");        // in the crashing thread's backtrace
    QTest::addColumn<QString>("windowsFunction"); // where Windows' differs
    QTest::addColumn<int>("linuxSignal");         // 0: no such crash on Linux
    QTest::addColumn<quint32>("windowsCode"); // the host's exit code there (crashhandler_codes.h)
    QTest::addColumn<int>("threads");         // at least

    QTest::newRow("null-write") << QStringList{"null-write"} << "crashByNullWrite"
                                << "" << SIGSEGV << 0xc0000005u << 1;
    QTest::newRow("abort") << QStringList{"abort"} << "crashByAbort"
                           << "" << SIGABRT << 0x40000015u << 1;
    QTest::newRow("stack-overflow") << QStringList{"stack-overflow"} << "crashByStackOverflow"
                                    << "" << SIGSEGV << 0xc00000fdu << 1;
    QTest::newRow("divide-by-zero") << QStringList{"divide-by-zero"} << "crashByDivideByZero"
                                    << "" << SIGFPE << 0xc0000094u << 1;
    QTest::newRow("illegal-instruction")
        << QStringList{"illegal-instruction"} << "crashByIllegalInstruction"
        << "" << SIGILL << 0xc000001du << 1;
    QTest::newRow("thread") << QStringList{"thread"} << "crashByNullWrite"
                            << "" << SIGSEGV << 0xc0000005u << 2;
    // Wine's heap lets a double free pass: the Windows host breaks the free list instead, and the
    // next allocation faults inside the allocator (ntdll), holding its lock.
    QTest::newRow("heap-corruption") << QStringList{"heap-corruption"} << "crashByDoubleFree"
                                     << "ntdll.dll" << SIGABRT << 0xc0000005u << 1;
    // All the memory, as the other kind of dump.
    QTest::newRow("null-write, full dump")
        << QStringList{"null-write", "full"} << "crashByNullWrite"
        << "" << SIGSEGV << 0xc0000005u << 1;
    QTest::newRow("terminate") << QStringList{"terminate"} << "crashByUncaughtException"
                               << "" << SIGABRT << 0xe0434801u << 1;
    QTest::newRow("pure-call") << QStringList{"pure-call"} << ""
                               << "crashByPureCall" << 0 << 0xe0434802u << 1;
    QTest::newRow("invalid-parameter") << QStringList{"invalid-parameter"} << ""
                                       << "crashByInvalidParameter" << 0 << 0xc0000417u << 1;
}

void TestCrashKinds::crashKinds()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, function);
    QFETCH(QString, windowsFunction);
    QFETCH(int, linuxSignal);
    QFETCH(quint32, windowsCode);
    QFETCH(int, threads);
    const CrashEnd expected = HostRun::expectedEnd(linuxSignal, windowsCode);
    if (expected.exit.isEmpty())
        QSKIP("not a crash of this platform");
    // Wine's own writer takes 20 s for all the memory of even this small host when idle, and
    // passes the writer's bound on two busy cores: there the benchmark measures the full kind.
    if (arguments.contains("full") && HostRun::choose("linux", "windows") == "windows")
        QSKIP("Wine writes a full minidump too slowly for a test (see the benchmark)");
    function = HostRun::choose(function, windowsFunction.isEmpty() ? function : windowsFunction);

    const QString data = folder->filePath("collected");
    LoopbackServer collector;
    QVERIFY(startReferenceCollector(collector, data.toStdString()));
    HostRun run(HostRun::Sample, folder->path());
    run.setUploadPort(collector.port());
    // A vendor's setting that the reporter must get: not ASCII, with an equals sign.
    const QString setting = QStringLiteral("Zo\u00eb=\u2713 http://127.0.0.1:1");
    run.setEnvironment("CRASHING_HOST_SETTING", setting);

    const QString shown = crashAndShow(run, arguments, showThenUpload, expected);
    if (QTest::currentTestFailed())
        return;
    // Named product, UTC time and process id; whole, with no partial file beside it.
    // The dialog shows the path with the platform's separators.
    const QString dumpFolder = run.dumpFolder();
    QVERIFY2(QRegularExpression("^" +
                                QRegularExpression::escape(
                                    QDir::toNativeSeparators(dumpFolder + "/Crashing Host-")) +
                                "20\\d{6}-\\d{6}-\\d+\\.dmp$")
                 .match(shown)
                 .hasMatch(),
             qPrintable(shown));
    QCOMPARE(filesIn(dumpFolder), QStringList{QFileInfo(shown).fileName()});
    const QByteArray dump = readFile(shown);
    QVERIFY(dump.startsWith("\x7f"
                            "ELF") ||
            dump.startsWith("MDMP"));
    // All the memory holds the libraries' code too: megabytes, where the small kind has less.
    if (arguments.contains("full"))
        QVERIFY2(dump.size() > 4 * 1024 * 1024, QByteArray::number(dump.size()).constData());

    // Detached, with the host's environment.
    const ReporterProcess reporter = run.waitForReporter();
    QVERIFY(reporter.id != 0);
    QVERIFY(reporter.ownSession);
    QCOMPARE(reporter.streams,
             HostRun::choose("/dev/null /dev/null /dev/null", "none none none").split(' '));
    QVERIFY(
        reporter.environmentText.contains("\0CRASHING_HOST_SETTING=" + setting.toUtf8() + '\0'));

    // The debuggers, on a copy: the dialog removes the dump when it closes.
    const QString copy = folder->filePath("read.dmp");
    QVERIFY(writeFile(copy, dump));
    run.signal("looked");
    for (const DumpReading &reading : run.readDump(copy)) {
        const QByteArray context = (reading.reader + ":\n" + reading.output).toUtf8();
        QVERIFY2(reading.stop.contains(expected.reader), context.constData());
        QVERIFY2(reading.backtrace.contains(function), context.constData());
        QVERIFY2(reading.threads >= threads, context.constData());
    }

    const QStringList box = run.waitFor("messagebox", QString(), 60000);
    QVERIFY2(!box.isEmpty(), "no answer to the upload");
    QVERIFY(run.waitForReporterExit());
    QVERIFY(!QFile::exists(shown));
    const QStringList reports = QDir(data).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(reports.size(), 1);
    QCOMPARE(box[3],
             QString("Thank you! Your crash report was received as report %1.").arg(reports[0]));
    QVERIFY(readFile(data + '/' + reports[0] + "/report.dmp") == dump);
    const QJsonObject fields =
        QJsonDocument::fromJson(readFile(data + '/' + reports[0] + "/report.json"))
            .object()["fields"]
            .toObject();
    QCOMPARE(fields["prod"].toString(), "Crashing Host");
    QCOMPARE(fields["ver"].toString(), CRASHING_HOST_VERSION);
    QCOMPARE(fields["os"].toString(), HostRun::systemName());
}

void TestCrashKinds::previousHandler_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::newRow("returns") << "previous-handler";
    // A crash inside the handler: still one dump, one reporter, and the crash's end.
    QTest::newRow("crashes") << "previous-handler-crashes";
}

// The handler that was there first is called too, and the process still ends as its crash.
void TestCrashKinds::previousHandler()
{
    QFETCH(QString, scenario);
    const CrashEnd expected = HostRun::expectedEnd(SIGSEGV, 0xc0000005u);
    HostRun run(HostRun::TestHost, folder->path());
    const QString shown = crashAndShow(run, {scenario}, showThenClose, expected);
    QVERIFY(!shown.isEmpty());
    QCOMPARE(
        readFile(folder->filePath("previous-handler")),
        HostRun::choose("previous handler: signal 11\n", "previous handler: exception 0xc0000005\n")
            .toUtf8());
    QCOMPARE(filesIn(run.dumpFolder()), QStringList{QFileInfo(shown).fileName()});
    QCOMPARE(run.reportersRunning(), 1);
    run.signal("looked");
    QVERIFY(run.waitForReporterExit());
}

// Another thread holds the allocator's lock for good: the dump is written all the same, and the
// reporter started.
void TestCrashKinds::allocatorLockHeld()
{
    const CrashEnd expected = HostRun::expectedEnd(SIGSEGV, 0xc0000005u);
    HostRun run(HostRun::TestHost, folder->path());
    const QString shown = crashAndShow(run, {"allocator-lock"}, showThenClose, expected);
    QVERIFY(!shown.isEmpty());
    QVERIFY(readFile(shown).startsWith(HostRun::choose("\x7f"
                                                       "ELF",
                                                       "MDMP")
                                           .toLatin1()));
    run.signal("looked");
    QVERIFY(run.waitForReporterExit());
}

// Two threads crash at the same moment: one dump, one reporter.
void TestCrashKinds::twoCrashesAtOnce()
{
    const CrashEnd expected = HostRun::expectedEnd(SIGSEGV, 0xc0000005u);
    HostRun run(HostRun::TestHost, folder->path());
    const QString shown = crashAndShow(run, {"two-threads"},
                                       {"wait-shown Dialog", "read program", "read lineEdit",
                                        "mark shown", "wait-signal looked", "close Dialog"},
                                       expected);
    QVERIFY(!shown.isEmpty());
    // The host has ended: every reporter it started runs by now.
    QCOMPARE(run.reportersRunning(), 1);
    QCOMPARE(filesIn(run.dumpFolder()).size(), 1);
    run.signal("looked");
    QVERIFY(run.waitForReporterExit());
}

void TestCrashKinds::dumpNotWritten_data()
{
    QTest::addColumn<QString>("scenario");
    // A file where the folder was: no dump can be made in it, for any user.
    QTest::newRow("folder gone") << "folder-gone";
    // The write fails part of the way, as on a full disk.
    QTest::newRow("file-size limit") << "file-limit";
}

// No dump, or none handed over half written: the reporter still starts, showing no report
// file, and the host ends as its crash.
void TestCrashKinds::dumpNotWritten()
{
    QFETCH(QString, scenario);
    if (HostRun::choose(scenario, "folder-gone") != scenario)
        QSKIP("Windows limits no process's file sizes");
    const CrashEnd expected = HostRun::expectedEnd(SIGSEGV, 0xc0000005u);
    HostRun run(HostRun::TestHost, folder->path());
    QCOMPARE(crashAndShow(run, {scenario}, showThenClose, expected), QString());
    QVERIFY2(run.standardError().startsWith("installed\n"), run.standardError().constData());
    QCOMPARE(filesIn(run.dumpFolder()), QStringList());
    run.signal("looked");
    QVERIFY(run.waitForReporterExit());
}

// The dump writer hangs for good on a read of the crashed memory: within the bound it is given
// up, no dump is handed over, the reporter starts without one and the host ends as its crash.
void TestCrashKinds::writerHangs()
{
    const CrashEnd expected = HostRun::expectedEnd(SIGSEGV, 0xc0000005u);
    HostRun run(HostRun::TestHost, folder->path());
    QVERIFY(run.start({"writer-hangs"}, showThenClose));
    QVERIFY2(run.waitForExit(40000), "the host did not end within its bound");
    if (run.end().exit == "exit 4")
        QSKIP(run.standardError().constData());
    QCOMPARE(run.end().exit, expected.exit);
    QVERIFY2(!run.waitFor("mark", "shown").isEmpty(), "the reporter showed nothing");
    QCOMPARE(run.waitFor("state", "lineEdit").value(4), QString());
    QCOMPARE(filesIn(run.dumpFolder()), QStringList());
    run.signal("looked");
    QVERIFY(run.waitForReporterExit());
}

// The reporter removed after the install: the host still ends as its crash, in its bound, and
// the dump stays for a later look.
void TestCrashKinds::reporterGoneAtTheCrash()
{
    HostRun run(HostRun::TestHost, folder->path());
    QVERIFY(run.start({"reporter-gone"}, {}));
    QVERIFY(run.waitForExit());
    QCOMPARE(run.end().exit, HostRun::expectedEnd(SIGSEGV, 0xc0000005u).exit);
    const QStringList dumps = filesIn(run.dumpFolder());
    QCOMPARE(dumps.size(), 1);
    QVERIFY(dumps[0].endsWith(".dmp"));
    QCOMPARE(run.reportersRunning(), 0);
}

// No reporter beside the sample host: the install says why, and the host crashes all the same.
void TestCrashKinds::reporterMissingAtInstall()
{
    HostRun run(HostRun::Sample, folder->path(), false);
    QVERIFY(run.start({"null-write"}, {}));
    QVERIFY(run.waitForExit());
    QCOMPARE(run.end().exit, HostRun::expectedEnd(SIGSEGV, 0xc0000005u).exit);
    const QByteArray errors = run.standardError();
    QVERIFY2(errors.startsWith("crashing-host: no crash reports: the crash reporter ") &&
                 errors.contains("crashreporter"),
             errors.constData());
}

QTEST_GUILESS_MAIN(TestCrashKinds)
#include "tst_crashkinds.moc"
