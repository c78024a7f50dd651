// The program as the .deb installs it, on a real X server: with too few arguments it ends with
// 1 and shows nothing; with six it opens the dialog, which its window's close control closes.
// package_test.sh unpacks the package and names the program in INSTALLED_CRASHREPORTER.

#include "reporterharness.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

class TestInstalledProgram : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void fiveArguments();
    void sixArguments();

private:
    std::unique_ptr<XServer> x;
    // Replaced before each test, while the X server and the program's path stay the same for all
    // of them.
    std::unique_ptr<QTemporaryDir> folder;
    QString program;

    // The first count of the six arguments: positional(5) leaves out "crash1", positional(6)
    // passes them all. It reads folder, so init() must have run.
    QStringList positional(int count) const
    {
        return QStringList{"Vistrel Studio", "2.4.1", "Linux x86_64", "en",
                           folder->path(),   "crash1"}
            .mid(0, count);
    }
};

void TestInstalledProgram::initTestCase()
{
    program = qEnvironmentVariable("INSTALLED_CRASHREPORTER");
    // An unset variable gives an empty path, which does not exist either, so both mistakes stop
    // the run here.
    QVERIFY2(QFile::exists(program), "INSTALLED_CRASHREPORTER names no program");
    x = std::make_unique<XServer>();
    QVERIFY2(x->isRunning(), "Xvfb did not start");
}

// Qt Test calls this before each test function. Assigning the new folder deletes the previous one
// with its files, so no dump carries over.
void TestInstalledProgram::init()
{
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
}

void TestInstalledProgram::fiveArguments()
{
    ReporterRun run(*x, folder->path());
    run.setProgram(program);
    run.start(positional(5), {"wait-shown Dialog"});
    QVERIFY(run.waitForExit());
    QCOMPARE(run.exitCode(), 1);
    // The start must be the only observation: a dialog that did appear would add to the list.
    QCOMPARE(run.observations(), QList<QStringList>({{"started"}}));
    QCOMPARE(run.standardError(), QByteArray());
}

void TestInstalledProgram::sixArguments()
{
    const QString dump = folder->filePath("crash1.dmp");
    QFile file(dump);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("MDMP", 4) == 4);
    // Closed before the program starts, so that the four bytes are on disk and not still in
    // QFile's buffer.
    file.close();

    ReporterRun run(*x, folder->path());
    run.setProgram(program);
    run.start(positional(6), {"wait-shown Dialog", "read lineEdit", "window Dialog"});
    const QStringList window = run.waitFor("window", "Dialog");
    // Checked first because window[2] below would be out of range in an empty list.
    QVERIFY2(!window.isEmpty(), run.standardError());
    QByteArray title;
    QVERIFY(x->xdotool({"getwindowname", window[2]}, &title));
    // xdotool ends its output with a newline, which trimmed() removes.
    QCOMPARE(title.trimmed(), QByteArray("Vistrel crash reporter"));
    // value(4) gives an empty string when the field is missing, so a short answer fails the
    // comparison instead of asserting.
    QCOMPARE(run.waitFor("state", "lineEdit").value(4), dump);

    QVERIFY(x->requestClose(window[2]));
    QVERIFY(run.waitForExit());
    QCOMPARE(run.exitCode(), 0);
    // The dump was written above, so its absence after the exit shows that closing the dialog
    // deleted it.
    QVERIFY(!QFile::exists(dump));
}

QTEST_GUILESS_MAIN(TestInstalledProgram)
#include "tst_installedprogram.moc"
