// The Qt tests' helpers: a helper that failed quietly would let the tests that use it pass.

#include "messageboxes.h"
#include "namedchild.h"
#include "testfiles.h"

#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>

// QTest runs each private slot as a test, except the _data slot, which supplies the rows for the
// test it is named after.
class TestQtTestSupport : public QObject
{
    Q_OBJECT

private slots:
    void writeFileWritesEveryByte();
    void writeFileSaysWhenAWriteFails_data();
    void writeFileSaysWhenAWriteFails();
    void namedChild();
    void closeNextMessageBoxRecordsAndCloses();
};

void TestQtTestSupport::writeFileWritesEveryByte()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath("dump");
    // The long content goes first: if the second write did not truncate, the 8 bytes would be
    // followed by leftover x's and the comparison would fail.
    QVERIFY(writeFile(path, QByteArray(100000, 'x')));
    // The explicit length keeps what follows the NUL; without it the array would end after the 4
    // bytes of MDMP. The \r\n would show a text-mode translation.
    const QByteArray content("MDMP\0\r\n\xff", 8);
    QVERIFY(writeFile(path, content));
    QCOMPARE(readFile(path), content);
    QVERIFY(readFile(folder.filePath("none")).isEmpty());
}

void TestQtTestSupport::writeFileSaysWhenAWriteFails_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("no such folder") << "no such folder/dump";
    // The bytes fit QFile's buffer: the write fails only when they leave it.
    if (QFile::exists("/dev/full"))
        QTest::newRow("full device") << "/dev/full";
}

void TestQtTestSupport::writeFileSaysWhenAWriteFails()
{
    QFETCH(QString, path);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // An absolute path such as /dev/full is used as it is; a relative one lands in the fresh
    // temporary folder, where its parent does not exist.
    QVERIFY(!writeFile(path.startsWith('/') ? path : folder.filePath(path), "MDMP"));
}

void TestQtTestSupport::namedChild()
{
    QDialog dialog;
    auto *edit = new QLineEdit(&dialog);
    edit->setObjectName("lineEdit");
    QCOMPARE(child<QLineEdit>(&dialog, "lineEdit"), edit);
    QCOMPARE(child<QLineEdit>(&dialog, "other"), nullptr);
    // The name matches but the type does not, so the lookup gives null.
    QCOMPARE(child<QDialog>(&dialog, "lineEdit"), nullptr);
}

void TestQtTestSupport::closeNextMessageBoxRecordsAndCloses()
{
    SeenMessageBox seen;
    // Has to come before exec(), which blocks until the box is closed.
    closeNextMessageBox(seen);
    QMessageBox box(QMessageBox::Warning, "Report upload", "The server seems to be down.",
                    QMessageBox::Ok);
    box.setDetailedText("There is no report file to send.");
    // exec() runs the event loop in which the timer fires; its result shows that OK was pressed.
    QCOMPARE(box.exec(), int(QMessageBox::Ok));
    QVERIFY(seen.seen);
    QCOMPARE(seen.title, QStringLiteral("Report upload"));
    QCOMPARE(seen.text, QStringLiteral("The server seems to be down."));
    QCOMPARE(seen.icon, QMessageBox::Warning);
    QCOMPARE(seen.detailedText, QStringLiteral("There is no report file to send."));
}

QTEST_MAIN(TestQtTestSupport)
#include "tst_qttestsupport.moc"
