// A submission on its own thread, against scripted servers on loopback: the outcome reaches the
// GUI thread once the sending thread has ended, and a cancel stops it while the report is
// being sent and while the answer is awaited.

#include "loopbackserver.h"
#include "reportupload.h"
#include "testfiles.h"
#include "testservers.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>

namespace
{

const qint64 mebibyte = 1024 * 1024;

bool writeDump(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(int(mebibyte), '\x5a');
    block.replace(0, 4, "MDMP");
    for (qint64 left = size; left > 0; left -= block.size()) {
        const QByteArray piece = block.left(int(std::min<qint64>(left, block.size())));
        if (file.write(piece) != piece.size())
            return false;
    }
    return true;
}

QByteArray utcDay()
{
    return QDateTime::currentDateTimeUtc().toString("yyyyMMdd").toLatin1();
}

// A checkpoint that counts one report on day.
QByteArray counted(const QByteArray &day)
{
    return "GBP1\r\n" + day + "\r\n1\r\n";
}

} // namespace

class TestReportUpload : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void outcome_data();
    void outcome();
    void progressReachesTheTotal();
    void cancel_data();
    void cancel();
    void destructionWaitsForTheThread();

private:
    std::unique_ptr<ReportUpload> uploadTo(const std::string &path, const QString &dump);

    LoopbackServer server;
    std::unique_ptr<QTemporaryDir> folder;
    QString checkpoint;
};

void TestReportUpload::initTestCase()
{
    QVERIFY(startScriptedServer(server, {"--lifetime", "300"}));
}

void TestReportUpload::init()
{
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
    checkpoint = folder->filePath("checkpoint");
}

std::unique_ptr<ReportUpload> TestReportUpload::uploadTo(const std::string &path,
                                                         const QString &dump)
{
    const ParameterMap parameters = {{u"prod", u"Vistrel Studio"}, {u"comments_", u"\n"}};
    const ReportDestination destination = {wide(QString::fromStdString(server.url(path))),
                                           wide(checkpoint), makePlatformTransport()};
    return std::make_unique<ReportUpload>(destination, parameters, wide(dump));
}

void TestReportUpload::outcome_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("dumpPresent");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("reason");
    QTest::addColumn<int>("status");

    QTest::newRow("accepted") << "/reply/200/Thank%20you" << true << int(SubmitResult::Succeeded)
                              << "Thank you" << int(FailureReason::None) << 0;
    QTest::newRow("refused") << "/reply/404/Not%20here" << true << int(SubmitResult::Rejected) << ""
                             << int(FailureReason::ServerStatus) << 404;
    QTest::newRow("no report file")
        << "/reply/200/Thank%20you" << false << int(SubmitResult::Failed) << ""
        << int(FailureReason::ReportUnreadable) << 0;
}

void TestReportUpload::outcome()
{
    QFETCH(QString, path);
    QFETCH(bool, dumpPresent);
    QFETCH(int, result);
    QFETCH(QString, answer);
    QFETCH(int, reason);
    QFETCH(int, status);

    const QString dump = folder->filePath("crash1.dmp");
    if (dumpPresent)
        QVERIFY(writeDump(dump, 1000));
    auto upload = uploadTo(path.toStdString(), dump);
    QThread *finishedOn = nullptr;
    int finishedCount = 0;
    connect(upload.get(), &ReportUpload::finished, this, [&] {
        finishedOn = QThread::currentThread();
        ++finishedCount;
    });
    QSignalSpy finished(upload.get(), &ReportUpload::finished);
    // The submitter reads the UTC date in between: one of these two, whichever day it is.
    const QByteArray dayBefore = utcDay();
    upload->start();
    QVERIFY(finished.wait(20000));
    const QByteArray dayAfter = utcDay();
    // A second signal would have been posted by the time the thread has ended.
    upload->stop();
    QCoreApplication::sendPostedEvents();

    QCOMPARE(finishedCount, 1);
    QCOMPARE(finishedOn, QCoreApplication::instance()->thread());
    QCOMPARE(int(upload->result()), result);
    QCOMPARE(QString::fromStdU16String(upload->responseText()), answer);
    QCOMPARE(int(upload->failure().reason), reason);
    QCOMPARE(upload->failure().status, status);
    // The checkpoint is the one named: one report that day after a success, untouched otherwise.
    const QByteArray written = readFile(checkpoint);
    if (result != int(SubmitResult::Succeeded))
        QCOMPARE(written, QByteArray());
    else if (written != counted(dayBefore))
        QCOMPARE(written, counted(dayAfter));
}

void TestReportUpload::progressReachesTheTotal()
{
    const QString dump = folder->filePath("crash1.dmp");
    QVERIFY(writeDump(dump, 3 * mebibyte));
    auto upload = uploadTo("/sink", dump);
    QSignalSpy finished(upload.get(), &ReportUpload::finished);
    upload->start();
    QVERIFY(finished.wait(20000));
    QCOMPARE(int(upload->result()), int(SubmitResult::Succeeded));
    // The whole body: the report and the form around it.
    QVERIFY(upload->totalAmount() > quint64(3 * mebibyte));
    QCOMPARE(upload->processedAmount(), upload->totalAmount());
}

void TestReportUpload::cancel_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<qint64>("dumpSize");
    QTest::addColumn<bool>("wholeBodySent");
    // The deaf server reads no body: the send blocks once the socket buffers are full.
    QTest::newRow("while sending") << "/deaf" << 32 * mebibyte << false;
    QTest::newRow("while waiting for the answer") << "/silent" << mebibyte << true;
}

void TestReportUpload::cancel()
{
    QFETCH(QString, path);
    QFETCH(qint64, dumpSize);
    QFETCH(bool, wholeBodySent);

    const QString dump = folder->filePath("crash1.dmp");
    QVERIFY(writeDump(dump, dumpSize));
    auto upload = uploadTo(path.toStdString(), dump);
    QSignalSpy finished(upload.get(), &ReportUpload::finished);
    upload->start();
    if (wholeBodySent) {
        QTRY_VERIFY_WITH_TIMEOUT(
            upload->totalAmount() > 0 && upload->processedAmount() == upload->totalAmount(), 20000);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(upload->processedAmount() > 0, 20000);
        QVERIFY(upload->processedAmount() < upload->totalAmount());
    }
    QVERIFY(finished.isEmpty());

    upload->kill();
    QVERIFY(finished.wait(10000));
    QCOMPARE(int(upload->result()), int(SubmitResult::Failed));
    QCOMPARE(int(upload->failure().reason), int(FailureReason::Cancelled));
    QVERIFY(!QFile::exists(checkpoint));
}

void TestReportUpload::destructionWaitsForTheThread()
{
    const QString dump = folder->filePath("crash1.dmp");
    QVERIFY(writeDump(dump, 32 * mebibyte));
    auto upload = uploadTo("/deaf", dump);
    upload->start();
    QTRY_VERIFY_WITH_TIMEOUT(upload->processedAmount() > 0, 20000);

    // stop() returns once the sending thread has ended: nothing moves afterwards.
    upload->stop();
    QVERIFY(!upload->isRunning());
    // A destroyed QThread that still runs would end the process here.
    upload.reset();

    // And without stop() first, straight from the middle of the send.
    auto second = uploadTo("/deaf", dump);
    second->start();
    QTRY_VERIFY_WITH_TIMEOUT(second->processedAmount() > 0, 20000);
    second.reset();
    QVERIFY(QFile::remove(dump));
}

QTEST_GUILESS_MAIN(TestReportUpload)
#include "tst_reportupload.moc"
