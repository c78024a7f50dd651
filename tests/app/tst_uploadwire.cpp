// The shipped scheme, https, the whole way to the reference collector behind a TLS front on
// loopback (what the program puts on the wire over plain http is in tests/endtoend).

#include "loopbackserver.h"
#include "reporterharness.h"
#include "testfiles.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace
{

// Drives the reporter through a scripted dialog session for each certificate row, then compares
// what the dialog showed with what the collector stored. Everything but the X server is made anew
// per row inside one temporary folder: certificates, dump, checkpoint and collected reports. The
// front is the scripted HTTP server given a certificate and told to forward to the collector's
// port, so the collector has to be running first; scriptedServer puts the interpreter, script and
// lifetime before the options a test gives.
std::vector<std::string> scriptedServer(std::vector<std::string> options)
{
    options.insert(options.begin(), {"python3", supportDirectory() + "/scripted_http_server.py",
                                     "--lifetime", "120"});
    return options;
}

// The state of uploadButton is read only after the message box is closed, and Dialog is closed
// last so that the program can end and waitForExit() return.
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

    void https_data();
    void https();

private:
    std::unique_ptr<XServer> x;
    std::unique_ptr<QTemporaryDir> folder;
};

void TestUploadWire::initTestCase()
{
    // If the check below fails, Qt Test skips the test functions, so https() can dereference x
    // without a check of its own.
    x = std::make_unique<XServer>();
    QVERIFY2(x->isRunning(), "Xvfb did not start");
}

void TestUploadWire::init()
{
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
}

void TestUploadWire::https_data()
{
    QTest::addColumn<QString>("certificate"); // what the TLS front presents
    QTest::addColumn<bool>("accepted");
    QTest::newRow("testAuthority") << "server" << true;
    QTest::newRow("otherAuthority") << "untrusted" << false;
    QTest::newRow("otherHost") << "wronghost" << false;
}

// The program built for https; only its test build trusts the test authority, beside the
// system's. A certificate from another authority or for another host is refused.
void TestUploadWire::https()
{
    QFETCH(QString, certificate);
    QFETCH(bool, accepted);

    const QString certificates = folder->filePath("certificates");
    QVERIFY(
        runHelper({supportDirectory() + "/make_test_certificates.sh", certificates.toStdString()}));
    // Set anew for each row, since the authority lies in that row's folder, and before
    // run.start(), so that the program finds it when it starts.
    qputenv("CRASHREPORTER_TEST_AUTHORITY", QFile::encodeName(certificates + "/ca.pem"));

    const QString data = folder->filePath("collected");
    LoopbackServer collector;
    QVERIFY(collector.start({COLLECTOR_SCRIPT, "0", data.toStdString()},
                            LoopbackServer::PortStream::Stderr));
    const std::string key = (certificates + "/" + certificate).toStdString();
    LoopbackServer front;
    QVERIFY(front.start(scriptedServer({"--tls", key + ".pem", key + ".key", "--default", "forward",
                                        std::to_string(collector.port())})));

    const QByteArray dump("MDMP\x93\xa7\0\0 sent over TLS", 21);
    QVERIFY(writeFile(folder->filePath("crash1.dmp"), dump));

    ReporterRun run(*x, folder->path());
    run.setProgram(QStringLiteral(TLS_CRASHREPORTER_EXECUTABLE));
    run.setUploadPort(front.port());
    run.start({"Vistrel Studio", "2.4.1", "Linux 6.1 x86_64", "en", folder->path(), "crash1",
               "Over https.", "1"},
              uploadAndClose);

    const QStringList box = run.waitFor("messagebox");
    QVERIFY2(!box.isEmpty(), run.standardError());
    QCOMPARE(box.value(1), accepted ? "information" : "warning");
    // Upload stays disabled ("0") after a success and is enabled again ("1") after a refusal, so
    // that the report can be sent again.
    QCOMPARE(run.waitFor("state", "uploadButton").value(2), accepted ? "0" : "1");
    QVERIFY(run.waitForExit());
    QCOMPARE(run.exitCode(), 0);

    const QStringList reports = QDir(data).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (!accepted) {
        QVERIFY(reports.isEmpty());
        QVERIFY(!QFile::exists(folder->filePath("checkpoint")));
        return;
    }
    // Has to come before reports[0]: a failed QCOMPARE returns from the test, so an empty list is
    // never indexed.
    QCOMPARE(reports.size(), 1);
    QCOMPARE(box.value(3),
             QString("Thank you! Your crash report was received as report %1.").arg(reports[0]));
    const QString stored = data + "/" + reports[0];
    QVERIFY(readFile(stored + "/report.dmp") == dump);
    const QJsonObject fields =
        QJsonDocument::fromJson(readFile(stored + "/report.json")).object()["fields"].toObject();
    // The typed address and the description given at the start arrive as one field, joined by a
    // line feed.
    QCOMPARE(fields["comments_"].toString(), QString("ana@example.org\nOver https."));
    QVERIFY(QFile::exists(folder->filePath("checkpoint")));
}

QTEST_GUILESS_MAIN(TestUploadWire)
#include "tst_uploadwire.moc"
