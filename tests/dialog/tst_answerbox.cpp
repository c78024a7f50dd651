// The server's answer after a successful upload, sent by a real server on loopback to the
// dialog: shown as plain text whatever it holds, only its beginning when it is long, in a box
// within the screen.

#include "answerbox.h"
#include "loopbackserver.h"
#include "orvelcrashreporter.h"
#include "testfiles.h"
#include "testservers.h"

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
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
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
    int labelLines = 0; // as Qt lays out the label's plain text at its width
    QRect geometry;
    QRect screen;
    qint64 milliseconds = -1; // from the click to the box on the screen
};

// The lines of plain text as a label that shows it through a text document lays them out.
int laidOutLines(const QString &text, const QFont &font, int width)
{
    QTextDocument document;
    document.setDefaultFont(font);
    document.setPlainText(text);
    document.setTextWidth(width);
    document.size(); // lays it out
    int lines = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        lines += block.layout()->lineCount();
    return lines;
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
    void lineBreaks_data();
    void lineBreaks();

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
    QVERIFY(startScriptedServer(server, {"--lifetime", "300", "--default", "file", "200",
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
            seen.labelLines = laidOutLines(label->text(), label->font(), label->width());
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
    // Characters of the beginning shown, -1 for the whole answer; in the dialog's own font the
    // screen's height may cut it shorter.
    QTest::addColumn<int>("shown");
    QTest::addColumn<bool>("smallPrint");

    QTest::newRow("short") << "Thank you! Your crash report was received as report 42." << -1
                           << false;
    QTest::newRow("markup") << "<b>Thank you</b> <a href=\"http://127.0.0.1:1/\">more</a>\n"
                               "<img src=\"/dev/zero\"> &amp; <script>alert(1)</script>"
                            << -1 << false;
    QTest::newRow("empty") << "" << -1 << false;
    // Cut at 3000 characters, or at 40 lines: in a small font, so that the screen's height does
    // not cut it first, the beginning is exactly that long.
    const struct {
        const char *name;
        QString answer;
        int shown;
    } cut[] = {
        {"1 MiB on one line", repeated("x", 1 << 20), 3000},
        {"1 MiB of short lines", repeated("line\n", 1 << 20), 40 * 5 - 1},
        {"1 MiB of markup", repeated("<p><b>x</b></p>", 1 << 20), 3000},
        {"wide characters", repeated(QString(QChar(0x4e2d)), 1 << 16), 3000},
        // After one unit, so that every pair straddles an even count of units.
        {"characters of two units", "a" + repeated(QString::fromUcs4(U"\U0001F600"), 1 << 16),
         3000},
        {"many lines, few characters", QString("a\n").repeated(200), 40 * 2 - 1},
    };
    for (const auto &row : cut) {
        QTest::newRow(row.name) << row.answer << row.shown << false;
        QTest::newRow(qPrintable(QString(row.name) + ", small print"))
            << row.answer << row.shown << true;
    }
}

void TestAnswerBox::answerShown()
{
    QFETCH(QString, answer);
    QFETCH(int, shown);
    QFETCH(bool, smallPrint);
    const QFont previous = QApplication::font();
    if (smallPrint) {
        QFont small = previous;
        small.setPixelSize(6);
        QApplication::setFont(small);
    }
    SeenAnswer seen;
    const bool uploaded = upload(answer.toUtf8(), seen);
    QApplication::setFont(previous);
    QVERIFY(uploaded);
    qInfo("answer of %lld bytes shown %lld ms after the click", qint64(answer.toUtf8().size()),
          seen.milliseconds);

    QCOMPARE(seen.format, Qt::PlainText);
    QCOMPARE(seen.labelFormat, Qt::PlainText);
    QCOMPARE(seen.labelText, seen.text);
    if (shown < 0) {
        QCOMPARE(seen.text, answer);
        QVERIFY(seen.informativeText.isEmpty());
    } else {
        // The beginning, marked as cut, and said so.
        QVERIFY(seen.text.endsWith(QChar(0x2026)));
        const QString beginning = seen.text.chopped(1);
        QVERIFY(!beginning.isEmpty());
        QVERIFY(answer.startsWith(beginning));
        QVERIFY(!beginning.back().isHighSurrogate());
        const int characters = beginning.toUcs4().size();
        const int lines = beginning.count(QLatin1Char('\n')) + 1;
        if (smallPrint) {
            QCOMPARE(characters, shown);
        } else {
            QVERIFY2(characters <= shown, qPrintable(QString::number(characters)));
            QVERIFY2(lines <= 40, qPrintable(QString::number(lines)));
        }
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

void TestAnswerBox::lineBreaks_data()
{
    QTest::addColumn<QString>("lineEnd");
    QTest::newRow("line feed") << "\n";
    QTest::newRow("carriage return and line feed") << "\r\n";
    QTest::newRow("carriage return") << "\r";
    QTest::newRow("line separator") << QString(QChar::LineSeparator);
    QTest::newRow("paragraph separator") << QString(QChar::ParagraphSeparator);
    QTest::newRow("frame edges") << QString(QChar(0xfdd0)) + QChar(0xfdd1);
}

// Whatever ends its lines, an answer is shown with at most its first lines: in a small font, so
// that the screen's height does not cut it first.
void TestAnswerBox::lineBreaks()
{
    QFETCH(QString, lineEnd);
    const QFont previous = QApplication::font();
    QFont small = previous;
    small.setPixelSize(6);
    QApplication::setFont(small);
    SeenAnswer seen;
    const QString answer = QString("line" + lineEnd).repeated(100);
    const bool uploaded = upload(answer.toUtf8(), seen);
    QApplication::setFont(previous);
    QVERIFY(uploaded);

    QVERIFY(seen.text.endsWith(QChar(0x2026)));
    QVERIFY(!seen.informativeText.isEmpty());
    QVERIFY(answer.startsWith(seen.text.chopped(1)));
    // The limit, not the screen, cut it: every line that may be shown is there.
    QCOMPARE(seen.labelLines, 40);
}

QTEST_MAIN(TestAnswerBox)
#include "tst_answerbox.moc"
