// The shipped scheme, https, the whole way: the program built for https uploads to the reference
// collector behind a TLS front on loopback whose certificate comes from a test authority. Only
// that authority is added to what the program trusts, and only in this test build of it; a
// certificate from another authority or for another host is refused.

#include "loopbackserver.h"
#include "reporterharness.h"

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

// Runs the crash reporter once for each certificate row and checks both ends of the upload: the
// message box and button state the program reports, and the files the collector stored. The
// certificates and the X server are made once and shared by the rows, while each row gets a fresh
// folder for its dump, checkpoint and collected reports. Data goes from the program to the TLS
// front and on to the collector, so they start in the reverse order, each needing the port of the
// next.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// False for a short write too, since the count written is compared with the whole content. The
// file is closed as the function returns, before the program is started on it.
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace

class TestUploadTls : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void collector_data();
    void collector();

private:
    std::unique_ptr<XServer> x;
    std::unique_ptr<QTemporaryDir> certificates;
    std::unique_ptr<QTemporaryDir> folder;
};

void TestUploadTls::initTestCase()
{
    certificates = std::make_unique<QTemporaryDir>();
    QVERIFY(certificates->isValid());
    QVERIFY(runHelper(
        {supportDirectory() + "/make_test_certificates.sh", certificates->path().toStdString()}));
    // Read by the test build's trust object when the program starts.
    qputenv("CRASHREPORTER_TEST_AUTHORITY", QFile::encodeName(certificates->filePath("ca.pem")));
    x = std::make_unique<XServer>();
    QVERIFY2(x->isRunning(), "Xvfb did not start");
}

// Runs before each row, so a report or checkpoint left by an accepted upload cannot be mistaken
// for one of the next row.
void TestUploadTls::init()
{
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
}

void TestUploadTls::collector_data()
{
    QTest::addColumn<QString>("certificate"); // what the TLS front presents
    QTest::addColumn<bool>("accepted");
    QTest::newRow("testAuthority") << "server" << true;
    QTest::newRow("otherAuthority") << "untrusted" << false;
    QTest::newRow("otherHost") << "wronghost" << false;
}

void TestUploadTls::collector()
{
    QFETCH(QString, certificate);
    QFETCH(bool, accepted);

    const QString data = folder->filePath("collected");
    LoopbackServer collector;
    QVERIFY(collector.start({COLLECTOR_SCRIPT, "0", data.toStdString()},
                            LoopbackServer::PortStream::Stderr));
    // The row's value picks both files: "server" gives server.pem and server.key in the shared
    // certificate folder.
    const std::string key = certificates->filePath(certificate).toStdString();
    LoopbackServer front;
    QVERIFY(front.start({"python3", supportDirectory() + "/tls_front.py", key + ".pem",
                         key + ".key", std::to_string(collector.port()), "--lifetime", "120"}));

    // The explicit length carries the data past the embedded zero bytes; without it QByteArray
    // would stop at the first one, after six bytes.
    const QByteArray dump("MDMP\x93\xa7\0\0 sent over TLS", 21);
    QVERIFY(writeFile(folder->filePath("crash1.dmp"), dump));

    ReporterRun run(*x, folder->path());
    run.setProgram(QStringLiteral(TLS_CRASHREPORTER_EXECUTABLE));
    run.setUploadPort(front.port());
    run.start({"Vistrel Studio", "2.4.1", "Linux 6.1 x86_64", "en", folder->path(), "crash1",
               "Over https.", "1"},
              {"wait-shown Dialog", "type lineEditEmail ana@example.org", "click uploadButton",
               "wait-messagebox", "close-messagebox", "read uploadButton", "close Dialog"});

    const QStringList box = run.waitFor("messagebox");
    QVERIFY2(!box.isEmpty(), run.standardError());
    QCOMPARE(box.value(1), accepted ? "information" : "warning");
    QCOMPARE(run.waitFor("state", "uploadButton").value(2), accepted ? "0" : "1");
    QVERIFY(run.waitForExit());
    QCOMPARE(run.exitCode(), 0);

    // A folder that does not exist lists as empty too, so the refused rows pass whether or not the
    // collector made it.
    const QStringList reports = QDir(data).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (!accepted) {
        QVERIFY(reports.isEmpty());
        QVERIFY(!QFile::exists(folder->filePath("checkpoint")));
        return;
    }
    QCOMPARE(reports.size(), 1);
    QCOMPARE(box.value(3),
             QString("Thank you! Your crash report was received as report %1.").arg(reports[0]));
    const QString stored = data + "/" + reports[0];
    QVERIFY(readFile(stored + "/report.dmp") == dump);
    // An unreadable or malformed file gives an empty object here, so it shows up as a mismatch of
    // the comments below.
    const QJsonObject fields =
        QJsonDocument::fromJson(readFile(stored + "/report.json")).object()["fields"].toObject();
    QCOMPARE(fields["comments_"].toString(), QString("ana@example.org\nOver https."));
    QVERIFY(QFile::exists(folder->filePath("checkpoint")));
}

QTEST_GUILESS_MAIN(TestUploadTls)
#include "tst_uploadtls.moc"
