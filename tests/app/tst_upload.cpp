// The built program sends its report: against the reference collector, and against a scripted
// server that fails. The program is the loopback build; its uploads reach each case's server.

#include "collectedreport.h"
#include "loopbackserver.h"
#include "reporterharness.h"
#include "testfiles.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace
{

// Sends reports from the program to a local server and compares three views of the result: the
// message box, what the server recorded and the files in the case's folder. The server is started
// first, because the program must be given its port. The folder is shared by all sides and holds
// the dump, the server's records and the checkpoint with the day's count.
const QString failureText = QStringLiteral(
    "The server seems to be down. Please send the report to crash-reports@vistrel.example.");

// An empty description is still passed, so that the flag "1" keeps its eighth place.
QStringList arguments(const QString &dumpDirectory, const QString &description = QString())
{
    return {"Vistrel Studio", "2.4.1",  "Linux 6.1 x86_64", "en",
            dumpDirectory,    "crash1", description,        "1"};
}

} // namespace

class TestUpload : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void collector();
    void serverFailure_data();
    void serverFailure();

private:
    std::unique_ptr<XServer> x;
    std::unique_ptr<QTemporaryDir> folder;
};

void TestUpload::initTestCase()
{
    x = std::make_unique<XServer>();
    QVERIFY2(x->isRunning(), "Xvfb did not start");
}

void TestUpload::init()
{
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
}

// Follows one successful upload from the typed e-mail address to the report the collector stored.
// The box must be an information box, and Upload must be disabled afterwards.
void TestUpload::collector()
{
    const QString data = folder->filePath("collected");
    LoopbackServer server;
    // This server's port is read from its standard error, unlike that of the scripted server.
    QVERIFY(server.start({COLLECTOR_SCRIPT, "0", data.toStdString()},
                         LoopbackServer::PortStream::Stderr));

    const QByteArray dump = sampleDump();
    QVERIFY(writeFile(folder->filePath("crash1.dmp"), dump));
    // Taken again after the run: if midnight passes in between, the report may be counted under
    // either day's key.
    const QString keyBefore = todaysKey();

    ReporterRun run(*x, folder->path());
    run.setProgram(QStringLiteral(LOOPBACK_CRASHREPORTER_EXECUTABLE));
    run.setUploadPort(server.port());
    // The driver types ASCII only: the rest of the description comes from the command line.
    run.start(arguments(folder->path(), "Saved the file,\nthen it crashed. \u00e9\u4e2d"),
              {"wait-shown Dialog", "type lineEditEmail ana@example.org", "click uploadButton",
               "wait-messagebox", "close-messagebox", "read uploadButton", "close Dialog"});

    const QStringList box = run.waitFor("messagebox");
    QVERIFY2(!box.isEmpty(), run.standardError());
    QCOMPARE(box.mid(1, 2), QStringList({"information", "Report upload"}));
    QCOMPARE(box[4], "1");
    QCOMPARE(run.waitFor("state", "uploadButton").value(2), "0");
    QVERIFY(run.waitForExit());
    QCOMPARE(run.exitCode(), 0);
    const QString keyAfter = todaysKey();

    // The e-mail address and the description travel in one field, joined by a newline.
    const QJsonObject fields = {
        {"prod", "Vistrel Studio"},
        {"ver", "2.4.1"},
        {"os", "Linux 6.1 x86_64"},
        {"comments_", QString("ana@example.org\nSaved the file,\nthen it crashed. \u00e9\u4e2d")}};
    verifyCollectedReport(data, box[3], dump, fields, "crash1.dmp");
    // The dialog removed the dump on closing.
    verifyOneReportCounted(folder->filePath("checkpoint"), keyBefore, keyAfter);
    QVERIFY(!QFile::exists(folder->filePath("crash1.dmp")));
}

void TestUpload::serverFailure_data()
{
    QTest::addColumn<QStringList>("scenario");
    QTest::addColumn<bool>("dumpPresent");

    QTest::newRow("404") << QStringList{"reply", "404", "Not found"} << true;
    QTest::newRow("500") << QStringList{"reply", "500", "Internal error"} << true;
    // This row and the next have status 200 and still expect the warning: the status alone does
    // not make a success.
    QTest::newRow("shortBody") << QStringList{"short", "200", "100", "Thank you"} << true;
    // The server would accept the report, so the failure can only come from the missing file. The
    // request log must stay without an upload.
    QTest::newRow("missingDump") << QStringList{"reply", "200", "Thank you"} << false;
}

// Each click shows the warning and leaves Upload enabled and the day's count as it was; the
// second click sends the whole report again.
void TestUpload::serverFailure()
{
    QFETCH(QStringList, scenario);
    QFETCH(bool, dumpPresent);

    const QString requests = folder->filePath("requests");
    // "--default" has to stay last, since the words of the scenario are appended as its values.
    std::vector<std::string> command = {
        "python3",       supportDirectory() + "/scripted_http_server.py",
        "--lifetime",    "120",
        "--request-log", requests.toStdString(),
        "--default"};
    for (const QString &word : scenario)
        command.push_back(word.toStdString());
    LoopbackServer server;
    QVERIFY(server.start(command));

    if (dumpPresent)
        QVERIFY(writeFile(folder->filePath("crash1.dmp"), sampleDump()));
    // Three reports today already: a failure must not touch the count.
    const QByteArray checkpoint = "GBP1\r\n" + todaysKey().toLatin1() + "\r\n3\r\n";
    // Compared byte for byte after each click, so even rewriting the same count in another form
    // would fail.
    QVERIFY(writeFile(folder->filePath("checkpoint"), checkpoint));

    ReporterRun run(*x, folder->path());
    run.setProgram(QStringLiteral(LOOPBACK_CRASHREPORTER_EXECUTABLE));
    run.setUploadPort(server.port());
    QStringList script = {"wait-shown Dialog", "type lineEditEmail ana@example.org"};
    // The wait after each mark holds back the next click. Without it, the second upload could
    // change the records and the request log while the first is being checked.
    for (int click = 1; click <= 2; ++click)
        script << "click uploadButton"
               << "wait-messagebox"
               << "close-messagebox"
               << "read uploadButton" << QString("mark %1").arg(click)
               << QString("wait-signal after%1").arg(click);
    script << "close Dialog";
    run.start(arguments(folder->path()), script);

    for (int click = 1; click <= 2; ++click) {
        QVERIFY2(!run.waitFor("mark", QString::number(click)).isEmpty(), run.standardError());
        int boxes = 0;
        // The observations accumulate over the run: after click 1 there is one box, after click 2
        // there are two, and the earlier one is checked again.
        for (const QStringList &fields : run.observations()) {
            if (fields[0] == "messagebox") {
                ++boxes;
                QCOMPARE(fields.mid(1),
                         QStringList({"warning", "Report upload", failureText, "1"}));
            }
            // The script reads only uploadButton, so each state record is that button's: still
            // enabled, with its text unchanged.
            if (fields[0] == "state")
                QCOMPARE(fields.mid(2), QStringList({"1", "1", "Upload"}));
        }
        QCOMPARE(boxes, click);
        // The server saw every click that had a report to send, and nothing otherwise.
        QCOMPARE(readFile(requests).count("POST /upload.php "), dumpPresent ? click : 0);
        QCOMPARE(readFile(folder->filePath("checkpoint")), checkpoint);
        // Lets the script go on to the second click or, after that, to closing the dialog.
        run.signal(QString("after%1").arg(click));
    }
    QVERIFY(run.waitForExit());
    QCOMPARE(run.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestUpload)
#include "tst_upload.moc"
