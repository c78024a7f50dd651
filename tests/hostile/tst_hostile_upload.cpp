// The built program's Upload button against servers that misbehave: whatever the server does,
// the program shows its warning, keeps Upload enabled, leaves the day's count as it was, and
// closes normally afterwards.

#include "loopbackserver.h"
#include "reporterharness.h"
#include "testfiles.h"
#include "testservers.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace
{

// Every row expects this exact text, so a kind of failure that got wording of its own would fail
// the comparison.
const QString failureText = QStringLiteral(
    "The server seems to be down. Please send the report to crash-reports@vistrel.example.");

} // namespace

class TestHostileUpload : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void showsTheWarning_data();
    void showsTheWarning();

private:
    // One X server serves all rows: made once in initTestCase and lent to each row's run by
    // reference.
    std::unique_ptr<XServer> x;
};

void TestHostileUpload::initTestCase()
{
    x = std::make_unique<XServer>();
    QVERIFY2(x->isRunning(), "Xvfb did not start");
}

// Each row is a scenario's name followed by that scenario's own arguments. The lists differ in
// length, from one word to four, because showsTheWarning appends them as they are to the server's
// arguments.
void TestHostileUpload::showsTheWarning_data()
{
    QTest::addColumn<QStringList>("scenario");
    QTest::newRow("Content-Length -1") << QStringList{"short", "200", "-1", "Thank you"};
    QTest::newRow("Content-Length 2^31-1")
        << QStringList{"short", "200", "2147483647", "Thank you"};
    QTest::newRow("Content-Length not a number")
        << QStringList{"short", "200", "nine", "Thank you"};
    // 10^12 is past what 32 bits hold (4294967295), while the row of 2^31-1 still fits a signed
    // 32-bit number.
    QTest::newRow("Content-Length 10^12")
        << QStringList{"short", "200", "1000000000000", "Thank you"};
    QTest::newRow("endless body") << QStringList{"endless", "200"};
    QTest::newRow("reset in the body") << QStringList{"reset", "200", "4096", "Thank"};
    QTest::newRow("headers without end") << QStringList{"header-flood"};
    QTest::newRow("status line not HTTP") << QStringList{"raw", "SSH-2.0-OpenSSH_9.2p1\r\n"};
}

void TestHostileUpload::showsTheWarning()
{
    QFETCH(QStringList, scenario);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    LoopbackServer server;
    // The scenario goes last, since its words belong to --default and their number varies.
    QVERIFY(startScriptedServer(
        server, toStdStrings(QStringList{"--lifetime", "120", "--default"} + scenario)));

    QVERIFY(writeFile(folder.filePath("crash1.dmp"), QByteArray(300000, '\x5a')));
    // The count of 3 is dated today in UTC. The bytes are kept for the comparison at the end, so a
    // midnight passing during the run cannot change what is expected.
    const QByteArray checkpoint =
        "GBP1\r\n" + QDateTime::currentDateTimeUtc().toString("yyyyMMdd").toLatin1() + "\r\n3\r\n";
    QVERIFY(writeFile(folder.filePath("checkpoint"), checkpoint));

    ReporterRun run(*x, folder.path());
    run.setProgram(QStringLiteral(LOOPBACK_CRASHREPORTER_EXECUTABLE));
    run.setUploadPort(server.port());
    // "crash1" is the base name of the dump written above. The button is read only after the
    // message box is closed, so its state is the one the failed upload leaves behind.
    run.start(
        {"Vistrel Studio", "2.4.1", "Linux 6.1 x86_64", "en", folder.path(), "crash1", "", "1"},
        {"wait-shown Dialog", "click uploadButton", "wait-messagebox", "close-messagebox",
         "read uploadButton", "close Dialog"});

    const QStringList box = run.waitFor("messagebox");
    // An empty answer means that no box was reported; the program's error output then says more
    // than a mismatch of lists would.
    QVERIFY2(!box.isEmpty(), run.standardError());
    QCOMPARE(box.mid(1), QStringList({"warning", "Report upload", failureText, "1"}));
    QCOMPARE(run.waitFor("state", "uploadButton").mid(2), QStringList({"1", "1", "Upload"}));
    QVERIFY(run.waitForExit());
    QCOMPARE(run.exitCode(), 0);
    // Compared only after the program has exited, when it can no longer write the file.
    QCOMPARE(readFile(folder.filePath("checkpoint")), checkpoint);
}

// No GUI application is needed here: the dialog lives in the program under test, a separate
// process.
QTEST_GUILESS_MAIN(TestHostileUpload)
#include "tst_hostile_upload.moc"
