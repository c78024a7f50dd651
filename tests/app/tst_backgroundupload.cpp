// The built program while its report is on the way: the window is served, progress shows how
// much has gone, and Cancel and closing stop the upload. The program is the loopback build; its
// uploads reach each case's scripted server.

#include "loopbackserver.h"
#include "reporterharness.h"
#include "testfiles.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace
{

const qint64 mebibyte = 1024 * 1024;

QStringList arguments(const QString &dumpDirectory)
{
    return {"Vistrel Studio", "2.4.1", "Linux 6.1 x86_64", "en", dumpDirectory, "crash1", "", "1"};
}

bool writeDump(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray block(int(mebibyte), '\x5a');
    for (qint64 left = size; left > 0; left -= block.size()) {
        if (file.write(block.constData(), std::min<qint64>(left, block.size())) < 0)
            return false;
    }
    return true;
}

int messageBoxes(const ReporterRun &run)
{
    int count = 0;
    for (const QStringList &fields : run.observations())
        count += fields[0] == "messagebox" || (fields[0] == "shown" && fields[1] == "QMessageBox");
    return count;
}

} // namespace

class TestBackgroundUpload : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void servedWhileWaiting();
    void progressAndCancelWhileSending();
    void closingDuringUpload_data();
    void closingDuringUpload();

private:
    // A scripted server whose every upload meets SCENARIO; its request lines go to "requests".
    bool startServer(LoopbackServer &server, const QStringList &scenario);
    void startRun(ReporterRun &run, int port, const QStringList &script);

    std::unique_ptr<XServer> x;
    std::unique_ptr<QTemporaryDir> folder;
    QString dump;
    QByteArray checkpoint;
};

void TestBackgroundUpload::initTestCase()
{
    x = std::make_unique<XServer>();
    QVERIFY2(x->isRunning(), "Xvfb did not start");
}

void TestBackgroundUpload::init()
{
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
    dump = folder->filePath("crash1.dmp");
    // Three reports today already: nothing here may change the count.
    checkpoint =
        "GBP1\r\n" + QDateTime::currentDateTimeUtc().toString("yyyyMMdd").toLatin1() + "\r\n3\r\n";
    writeWholeFile(folder->filePath("checkpoint").toStdString(), checkpoint.toStdString());
}

bool TestBackgroundUpload::startServer(LoopbackServer &server, const QStringList &scenario)
{
    std::vector<std::string> command = {
        "python3",       supportDirectory() + "/scripted_http_server.py", "--lifetime", "120",
        "--request-log", folder->filePath("requests").toStdString(),      "--default"};
    for (const QString &word : scenario)
        command.push_back(word.toStdString());
    return server.start(command);
}

void TestBackgroundUpload::startRun(ReporterRun &run, int port, const QStringList &script)
{
    run.setProgram(QStringLiteral(LOOPBACK_CRASHREPORTER_EXECUTABLE));
    run.setUploadPort(port);
    run.start(arguments(folder->path()), script);
}

// The server has the whole report and holds its answer: meanwhile the window repaints, moves,
// takes real keyboard input, and its Cancel ends the wait without a message box.
void TestBackgroundUpload::servedWhileWaiting()
{
    LoopbackServer server;
    QVERIFY(startServer(server, {"silent"}));
    QVERIFY(writeDump(dump, mebibyte));

    ReporterRun run(*x, folder->path());
    startRun(run, server.port(),
             {"wait-shown Dialog",
              "window Dialog",
              "click uploadButton",
              "wait-shown cancelUploadButton",
              "wait-text uploadProgressText Waiting",
              "read uploadProgressText",
              "read uploadButton",
              "paints Dialog",
              "geometry lineEditEmail",
              "mark waiting",
              "wait-signal moved",
              "geometry Dialog",
              "paints Dialog",
              "read lineEditEmail",
              "geometry cancelUploadButton",
              "mark checked",
              "wait-enabled uploadButton",
              "read uploadButton",
              "read cancelUploadButton",
              "mark cancelled",
              "close Dialog"});
    QVERIFY2(!run.waitFor("mark", "waiting").isEmpty(), run.standardError());
    QCOMPARE(readFile(folder->filePath("requests")).count("POST /upload.php "), 1);
    QCOMPARE(run.waitFor("state", "uploadButton").value(2), "0");
    QCOMPARE(run.waitFor("state", "uploadProgressText").value(4), "Waiting for the answer");
    const int paintsBefore = run.waitFor("paints").value(2).toInt();

    // Real X input while the upload is in flight.
    const QString window = run.waitFor("window", "Dialog").value(2);
    // No window manager gives the window the focus: the X server's focus says where keys go.
    QVERIFY(x->xdotool({"windowfocus", "--sync", window}));
    QVERIFY(x->click(run.waitFor("geometry", "lineEditEmail")));
    QVERIFY(x->xdotool({"type", "--delay", "5", "ana@example.org"}));
    QVERIFY(x->xdotool({"windowsize", "--sync", window, "800", "600"}));
    QVERIFY(x->xdotool({"windowmove", "--sync", window, "40", "30"}));
    run.signal("moved");

    QVERIFY(!run.waitFor("mark", "checked").isEmpty());
    QList<QStringList> paints;
    for (const QStringList &fields : run.observations())
        if (fields[0] == "paints")
            paints << fields;
    QCOMPARE(paints.size(), 2);
    QVERIFY2(paints[1][2].toInt() > paintsBefore, qPrintable(paints[1][2]));
    QCOMPARE(run.waitFor("geometry", "Dialog").mid(2), QStringList({"40", "30", "800", "600"}));
    QCOMPARE(run.waitFor("state", "lineEditEmail").value(4), "ana@example.org");

    QVERIFY(x->click(run.waitFor("geometry", "cancelUploadButton")));
    QVERIFY2(!run.waitFor("mark", "cancelled").isEmpty(), run.standardError());
    QCOMPARE(messageBoxes(run), 0);
    QCOMPARE(run.waitFor("state", "cancelUploadButton").value(3), "0");
    QVERIFY(run.waitForExit());
    QCOMPARE(run.exitCode(), 0);
    QCOMPARE(readFile(folder->filePath("checkpoint")), checkpoint);
    QVERIFY(!QFile::exists(dump));
}

// The server takes no body: the send is stuck part of the way, and the dialog says how far.
void TestBackgroundUpload::progressAndCancelWhileSending()
{
    LoopbackServer server;
    QVERIFY(startServer(server, {"deaf"}));
    QVERIFY(writeDump(dump, 32 * mebibyte));

    ReporterRun run(*x, folder->path());
    startRun(run, server.port(),
             {"wait-shown Dialog", "geometry Dialog", "mark before", "click uploadButton",
              "wait-shown cancelUploadButton", "wait-shown uploadProgressBar",
              "read uploadProgressText", "geometry Dialog", "geometry cancelUploadButton",
              "mark sending", "wait-enabled uploadButton", "read uploadButton",
              "read cancelUploadButton", "mark cancelled", "wait-signal again",
              "click uploadButton", "wait-shown cancelUploadButton", "mark again", "close Dialog"});
    QVERIFY2(!run.waitFor("mark", "sending").isEmpty(), run.standardError());
    const QString progress = run.waitFor("state", "uploadProgressText").value(4);
    const QRegularExpressionMatch figures =
        QRegularExpression("^(\\d+)[.,]\\d of 32[.,]0 MB sent$").match(progress);
    QVERIFY2(figures.hasMatch(), qPrintable(progress));
    QVERIFY(figures.captured(1).toInt() < 32);
    // The progress fits in the button row: the window keeps its place and size.
    QList<QStringList> geometries;
    for (const QStringList &fields : run.observations())
        if (fields[0] == "geometry" && fields[1] == "Dialog")
            geometries << fields;
    QCOMPARE(geometries.size(), 2);
    QCOMPARE(geometries[1], geometries[0]);

    QVERIFY(x->click(run.waitFor("geometry", "cancelUploadButton")));
    QVERIFY2(!run.waitFor("mark", "cancelled").isEmpty(), run.standardError());
    QCOMPARE(messageBoxes(run), 0);
    QCOMPARE(run.waitFor("state", "uploadButton").mid(2), QStringList({"1", "1", "Upload"}));
    QCOMPARE(run.waitFor("state", "cancelUploadButton").value(3), "0");
    QCOMPARE(readFile(folder->filePath("requests")).count("POST /upload.php "), 1);

    // Upload works again: the whole report goes out anew.
    run.signal("again");
    QVERIFY2(!run.waitFor("mark", "again").isEmpty(), run.standardError());
    QCOMPARE(readFile(folder->filePath("requests")).count("POST /upload.php "), 2);
    QVERIFY(run.waitForExit());
    QCOMPARE(run.exitCode(), 0);
    QCOMPARE(readFile(folder->filePath("checkpoint")), checkpoint);
}

void TestBackgroundUpload::closingDuringUpload_data()
{
    QTest::addColumn<QString>("way");
    QTest::newRow("Close button") << "button";
    QTest::newRow("Escape key") << "escape";
    QTest::newRow("close request") << "request";
}

// Closed in the middle of the send: the upload stops, the program ends with 0 and the dump is
// gone, removed only after the upload closed it, with no message box on the way.
void TestBackgroundUpload::closingDuringUpload()
{
    QFETCH(QString, way);
    LoopbackServer server;
    QVERIFY(startServer(server, {"deaf"}));
    QVERIFY(writeDump(dump, 32 * mebibyte));

    ReporterRun run(*x, folder->path());
    startRun(run, server.port(),
             {"wait-shown Dialog", "window Dialog", "geometry pushButtonClose",
              "click uploadButton", "wait-shown cancelUploadButton", "mark sending"});
    QVERIFY2(!run.waitFor("mark", "sending").isEmpty(), run.standardError());
    QVERIFY(x->closeWindow(way, run.waitFor("window", "Dialog").value(2),
                           run.waitFor("geometry", "pushButtonClose")));

    QVERIFY(run.waitForExit());
    QCOMPARE(run.exitCode(), 0);
    QVERIFY(!QFile::exists(dump));
    // Removed once the sending thread had let go of it.
    QCOMPARE(run.waitFor("removed").mid(1), QStringList({dump, "0"}));
    QCOMPARE(messageBoxes(run), 0);
    QCOMPARE(readFile(folder->filePath("checkpoint")), checkpoint);
}

QTEST_GUILESS_MAIN(TestBackgroundUpload)
#include "tst_backgroundupload.moc"
