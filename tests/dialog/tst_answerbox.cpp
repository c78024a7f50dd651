// The server's answer after a successful upload, sent by a real server on loopback to the
// dialog: shown as plain text whatever it holds, only its beginning when it is long, in a box
// within the screen.

#include "answerbox.h"
#include "loopbackserver.h"
#include "orvelcrashreporter.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

namespace
{

struct SeenAnswer {
    QString text;
    QString informativeText;
    Qt::TextFormat format = Qt::AutoText;
    QString labelText;
    Qt::TextFormat labelFormat = Qt::AutoText;
    QRect geometry;
    QRect screen;
    qint64 milliseconds = -1; // from the click to the box on the screen
};

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// As many pieces as fit in `bytes` of UTF-8.
QString repeated(const QString &piece, int bytes)
{
    return piece.repeated(bytes / piece.toUtf8().size());
}

} // namespace

class TestAnswerBox : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void answerShown_data();
    void answerShown();

private:
    // Uploads a report to the server, which answers 200 with `answer`, and reads the box.
    bool upload(const QByteArray &answer, SeenAnswer &seen);

    LoopbackServer server;
    QTemporaryDir serverFolder;
    std::unique_ptr<QTemporaryDir> folder;
    QString previousFolder;
};

void TestAnswerBox::initTestCase()
{
    QVERIFY(serverFolder.isValid());
    // One server for every case; it reads the answer from the file anew for each request.
    QVERIFY(server.start({"python3", supportDirectory() + "/scripted_http_server.py", "--lifetime",
                          "300", "--default", "file", "200",
                          serverFolder.filePath("answer").toStdString()}));
}

void TestAnswerBox::init()
{
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
    // The checkpoint goes to the current directory.
    previousFolder = QDir::currentPath();
    QVERIFY(QDir::setCurrent(folder->path()));
}

void TestAnswerBox::cleanup()
{
    QDir::setCurrent(previousFolder);
}

bool TestAnswerBox::upload(const QByteArray &answer, SeenAnswer &seen)
{
    if (!writeFile(serverFolder.filePath("answer"), answer) ||
        !writeFile(folder->filePath("crash1.dmp"), "MDMP report"))
        return false;
    const ReportDestination destination = {
        QString::fromStdString(server.url("/upload.php")).toStdU16String(),
        folder->filePath("checkpoint").toStdU16String(), makePlatformTransport()};
    OrvelCrashReporter dialog("Vistrel Studio", "2.4.1", "Linux", "en", folder->path(), "crash1",
                              QString(), true, destination);
    dialog.show();
    if (!QTest::qWaitForWindowExposed(&dialog))
        return false;

    QElapsedTimer clock;
    bool read = false;
    // Polls from the box's own event loop; the upload's thread is not waited for.
    QTimer poll;
    poll.setInterval(5);
    connect(&poll, &QTimer::timeout, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || read)
            return;
        seen.milliseconds = clock.elapsed();
        read = true;
        seen.text = box->text();
        seen.informativeText = box->informativeText();
        seen.format = box->textFormat();
        if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"))) {
            seen.labelText = label->text();
            seen.labelFormat = label->textFormat();
        }
        seen.geometry = box->frameGeometry();
        seen.screen = box->screen()->availableGeometry();
        box->button(QMessageBox::Ok)->click();
    });
    poll.start();
    clock.start();
    QTest::mouseClick(dialog.findChild<QPushButton *>("uploadButton"), Qt::LeftButton);
    return QTest::qWaitFor([&] { return read; }, 20000);
}

void TestAnswerBox::answerShown_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("whole");

    QTest::newRow("short") << "Thank you! Your crash report was received as report 42." << true;
    QTest::newRow("markup") << "<b>Thank you</b> <a href=\"http://127.0.0.1:1/\">more</a>\n"
                               "<img src=\"/dev/zero\"> &amp; <script>alert(1)</script>"
                            << true;
    QTest::newRow("empty") << "" << true;
    QTest::newRow("1 MiB on one line") << repeated("x", 1 << 20) << false;
    QTest::newRow("1 MiB of short lines") << repeated("line\n", 1 << 20) << false;
    QTest::newRow("1 MiB of markup") << repeated("<p><b>x</b></p>", 1 << 20) << false;
    QTest::newRow("wide characters") << repeated(QString(QChar(0x4e2d)), 1 << 16) << false;
    // After one unit, so that every pair straddles an even count of units.
    QTest::newRow("characters of two units")
        << "a" + repeated(QString::fromUcs4(U"\U0001F600"), 1 << 16) << false;
    QTest::newRow("many lines, few characters") << QString("a\n").repeated(200) << false;
}

void TestAnswerBox::answerShown()
{
    QFETCH(QString, answer);
    QFETCH(bool, whole);
    SeenAnswer seen;
    QVERIFY(upload(answer.toUtf8(), seen));
    qInfo("answer of %lld bytes shown %lld ms after the click", qint64(answer.toUtf8().size()),
          seen.milliseconds);

    QCOMPARE(seen.format, Qt::PlainText);
    QCOMPARE(seen.labelFormat, Qt::PlainText);
    QCOMPARE(seen.labelText, seen.text);
    if (whole) {
        QCOMPARE(seen.text, answer);
        QVERIFY(seen.informativeText.isEmpty());
    } else {
        // The beginning, marked as cut, and said so.
        QVERIFY(seen.text.endsWith(QChar(0x2026)));
        const QString beginning = seen.text.chopped(1);
        QVERIFY(!beginning.isEmpty());
        QVERIFY(answer.startsWith(beginning));
        QVERIFY2(beginning.size() <= 8192, qPrintable(QString::number(beginning.size())));
        QVERIFY(!beginning.back().isHighSurrogate());
        QVERIFY(!seen.informativeText.isEmpty());
    }
    QVERIFY2(seen.screen.contains(seen.geometry),
             qPrintable(QStringLiteral("box %1x%2 at %3,%4 on a screen of %5x%6")
                            .arg(seen.geometry.width())
                            .arg(seen.geometry.height())
                            .arg(seen.geometry.x())
                            .arg(seen.geometry.y())
                            .arg(seen.screen.width())
                            .arg(seen.screen.height())));
}

QTEST_MAIN(TestAnswerBox)
#include "tst_answerbox.moc"
