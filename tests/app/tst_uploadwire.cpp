// What the built program puts on the wire when it uploads: the dump's whole path as the file
// part's filename, whatever the program's working directory; and an upload path with a query,
// as a back end's own, in the request line.

#include "loopbackserver.h"
#include "reporterharness.h"
#include "testfiles.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace
{

std::vector<std::string> scriptedServer(std::vector<std::string> options)
{
    options.insert(options.begin(), {"python3", supportDirectory() + "/scripted_http_server.py",
                                     "--lifetime", "120"});
    return options;
}

const QStringList uploadAndClose = {"wait-shown Dialog",  "type lineEditEmail ana@example.org",
                                    "click uploadButton", "wait-messagebox",
                                    "close-messagebox",   "read uploadButton",
                                    "close Dialog"};

} // namespace

class TestUploadWire : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void filenameIsTheWholePath();
    void pathWithQuery();

private:
    std::unique_ptr<XServer> x;
    std::unique_ptr<QTemporaryDir> folder;
};

void TestUploadWire::initTestCase()
{
    x = std::make_unique<XServer>();
    QVERIFY2(x->isRunning(), "Xvfb did not start");
}

void TestUploadWire::init()
{
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
}

// The program runs in a folder of its own, away from the dump: a slot that sent or read only
// the file's base name would show here, where a collector that keeps the last part would not.
void TestUploadWire::filenameIsTheWholePath()
{
    const QString records = folder->filePath("records");
    const QString dumps = folder->filePath(QStringLiteral("Crash dumps \u00e9"));
    const QString elsewhere = folder->filePath("elsewhere");
    for (const QString &path : {records, dumps, elsewhere})
        QVERIFY(QDir().mkpath(path));

    LoopbackServer server;
    QVERIFY(server.start(
        scriptedServer({"--record-dir", records.toStdString(), "--default", "record", "upload"})));

    const QByteArray dump("MDMP\x93\xa7\0\0 crash1 \r\n", 18);
    const QString dumpPath = dumps + "/crash1.dmp";
    QVERIFY(writeFile(dumpPath, dump));

    ReporterRun run(*x, elsewhere);
    run.setProgram(QStringLiteral(LOOPBACK_CRASHREPORTER_EXECUTABLE));
    run.setUploadPort(server.port());
    run.start({"Vistrel Studio", "2.4.1", "Linux 6.1 x86_64", "en", dumps, "crash1", "", "1"},
              uploadAndClose);

    // The answer arrives whenever the upload is done; the recording is complete by then.
    const QStringList box = run.waitFor("messagebox");
    QVERIFY2(!box.isEmpty(), run.standardError());
    QCOMPARE(box.mid(1, 3), QStringList({"information", "Report upload", "recorded upload"}));
    QVERIFY(run.waitForExit());
    QCOMPARE(run.exitCode(), 0);

    const QByteArray body = readFile(records + "/upload.body");
    const QByteArray part = "Content-Disposition: form-data; name=\"upload_file_minidump\"; "
                            "filename=\"" +
                            dumpPath.toUtf8() +
                            "\"\r\n"
                            "Content-Type: application/octet-stream\r\n\r\n" +
                            dump + "\r\n--";
    QVERIFY2(body.contains(part), body.constData());
    // The day's count lies in the working directory, not beside the dump.
    QVERIFY(QFile::exists(elsewhere + "/checkpoint"));
    QVERIFY(!QFile::exists(dumps + "/checkpoint"));
}

// The request line carries the upload URL's path and query as given.
void TestUploadWire::pathWithQuery()
{
    const QString requests = folder->filePath("requests");
    LoopbackServer server;
    QVERIFY(server.start(scriptedServer(
        {"--request-log", requests.toStdString(), "--default", "reply", "200", "Thank you"})));
    QVERIFY(writeFile(folder->filePath("crash1.dmp"), "MDMP\x93\xa7"));

    ReporterRun run(*x, folder->path());
    run.setProgram(QStringLiteral(QUERYPATH_CRASHREPORTER_EXECUTABLE));
    run.setUploadPort(server.port());
    run.start(
        {"Vistrel Studio", "2.4.1", "Linux 6.1 x86_64", "en", folder->path(), "crash1", "", "1"},
        uploadAndClose);
    QCOMPARE(run.waitFor("messagebox").value(3), "Thank you");
    QVERIFY(run.waitForExit());
    QCOMPARE(readFile(requests), QByteArray("POST " UPLOAD_PATH_WITH_QUERY " HTTP/1.1\n"));
}

QTEST_GUILESS_MAIN(TestUploadWire)
#include "tst_uploadwire.moc"
