// The built program under a file-size limit (`ulimit -f`), sending gzip-coded: the compressed
// dump's scratch file passes the limit. The program is not ended by SIGXFSZ with the dump left
// behind: the write fails, the dump goes out as is and arrives whole, and the program ends well.

#include "reporterharness.h"

#include "loopbackserver.h"
#include "testfiles.h"
#include "testservers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <random>

#include <sys/resource.h>

namespace
{

QByteArray randomBytes(int size)
{
    std::mt19937 random(21);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &byte : bytes)
        byte = char(random());
    return bytes;
}

} // namespace

class TestFileSizeLimit : public QObject
{
    Q_OBJECT

private slots:
    void compressedUploadPastTheLimit();
};

void TestFileSizeLimit::compressedUploadPastTheLimit()
{
    XServer x;
    QVERIFY(x.isRunning());
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QVERIFY(QDir(folder.path()).mkpath("dumps"));
    QVERIFY(QDir(folder.path()).mkpath("records"));
    QVERIFY(QDir(folder.path()).mkpath("tmp"));
    // Incompressible: its compressed bytes pass what is kept in memory and the limit below.
    const QByteArray dump = randomBytes(12 * 1024 * 1024);
    const QString dumpPath = folder.filePath("dumps/crash1.dmp");
    {
        QFile file(dumpPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(dump), qint64(dump.size()));
    }
    LoopbackServer server;
    QVERIFY(startScriptedServer(server, {"--lifetime", "120", "--record-dir",
                                         folder.filePath("records").toStdString(), "--default",
                                         "record", "limited"}));

    ReporterRun run(x, folder.path());
    run.setProgram(QStringLiteral(COMPRESSED_CRASHREPORTER_EXECUTABLE));
    run.setUploadPort(server.port());
    run.setEnvironment("TMPDIR", folder.filePath("tmp"));
    // The program inherits the limit; the driver's log and the checkpoint stay far below it.
    rlimit limit;
    QVERIFY(getrlimit(RLIMIT_FSIZE, &limit) == 0);
    const rlimit saved = limit;
    limit.rlim_cur = 2 * 1024 * 1024;
    QVERIFY(setrlimit(RLIMIT_FSIZE, &limit) == 0);
    run.start(
        {"Vistrel Studio", "2.4.1", "Linux", "en", folder.filePath("dumps"), "crash1", "", "1"},
        {"wait-shown Dialog", "click uploadButton", "wait-messagebox", "close-messagebox",
         "close Dialog"});
    QVERIFY(setrlimit(RLIMIT_FSIZE, &saved) == 0);

    // The script closes the dialog once the answer is shown: the program ends either way, by
    // itself or by the signal (exit code -1).
    QVERIFY(run.waitForExit(60000));
    QVERIFY2(run.exitCode() == 0, run.standardError());
    const QStringList box = run.waitFor("messagebox", QString(), 1000);
    QCOMPARE(box.mid(1, 3), QStringList({"information", "Report upload", "recorded limited"}));
    QVERIFY(!QFile::exists(dumpPath));
    QCOMPARE(QDir(folder.filePath("tmp")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             QStringList());
    const QByteArray head = readFile(folder.filePath("records/limited.head"));
    QVERIFY(!head.contains("Content-Encoding"));
    QVERIFY(readFile(folder.filePath("records/limited.body")).contains(dump));
}

QTEST_GUILESS_MAIN(TestFileSizeLimit)
#include "filesizelimit.moc"
