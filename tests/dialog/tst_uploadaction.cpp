// The dialog while it sends, in this process against scripted servers on loopback: the form's
// tree at rest, the second before any progress shows, the warning's reason and detail line,
// and what assistive tools read.

#include "loopbackserver.h"
#include "messageboxes.h"
#include "namedchild.h"
#include "orvelcrashreporter.h"
#include "testservers.h"
#include "uploadfailuretext.h"
#include "uploadprogressrow.h"

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFontInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSpacerItem>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <memory>

namespace
{

const qint64 mebibyte = 1024 * 1024;
// A message box is looked for every 10 ms for as long as the cases wait for it: 40 s.
const int boxAttempts = 4000;

// The report's bytes do not matter here, only how long it takes to send.
bool writeDump(const QString &path, qint64 size)
{
    return makeSparseFile(path.toStdString(), std::uint64_t(size));
}

// The layout tree under `layout`, one line per item: an object name, "spacer", or a nested
// layout's name followed by its items in brackets.
QStringList describe(QLayout *layout)
{
    QStringList items;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem *item = layout->itemAt(i);
        if (QWidget *widget = item->widget())
            items << widget->objectName();
        else if (QLayout *inner = item->layout())
            items << inner->objectName() + "[" + describe(inner).join(' ') + "]";
        else if (item->spacerItem())
            items << "spacer";
    }
    return items;
}

// The form's tree, as the form builds it.
const QStringList formTree = {
    "program",
    "label",
    "spacer",
    "horizontalLayout_2[label_2 lineEdit]",
    "horizontalLayout_3[label_4 lineEditEmail label_5]",
    "label_3",
    "descriptionTextEdit",
    "horizontalLayout[uploadButton spacer pushButtonDelete pushButtonClose]"};

QStringList widgetNames(QWidget *dialog)
{
    QStringList names;
    for (QWidget *widget : dialog->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        names << widget->objectName();
    names.sort();
    return names;
}

QString accessibleName(QObject *object)
{
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(object);
    return accessible ? accessible->text(QAccessible::Name) : QStringLiteral("(none)");
}

} // namespace

class TestUploadAction : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void failureTexts();
    void serverReasons_data();
    void serverReasons();
    void rowFitsTheWindow_data();
    void rowFitsTheWindow();
    void sizeComesBack();
    void treeAtRest();
    void progressWaitsASecond();
    void warningDetailLine_data();
    void warningDetailLine();
    void accessibleNames();
    void progressReadable();

private:
    // A shown dialog that sends to url.
    std::unique_ptr<OrvelCrashReporter> dialogFor(const std::string &url);

    LoopbackServer server;
    std::unique_ptr<QTemporaryDir> folder;
};

void TestUploadAction::initTestCase()
{
    QVERIFY(startScriptedServer(server, {"--lifetime", "300"}));
}

void TestUploadAction::init()
{
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
}

std::unique_ptr<OrvelCrashReporter> TestUploadAction::dialogFor(const std::string &url)
{
    const ReportDestination destination = {QString::fromStdString(url).toStdU16String(),
                                           folder->filePath("checkpoint").toStdU16String(),
                                           makePlatformTransport()};
    auto dialog = std::make_unique<OrvelCrashReporter>(
        "Vistrel Studio", "2.4.1", "Linux", "en", folder->path(), "crash1", "", true, destination);
    dialog->show();
    return dialog;
}

// Every reason has a sentence of its own; the platform's words follow on their own line.
void TestUploadAction::failureTexts()
{
    QStringList sentences;
    for (int reason = int(FailureReason::None); reason <= int(FailureReason::Cancelled); ++reason) {
        const QString sentence = uploadFailureText({FailureReason(reason), 503, {}});
        QVERIFY2(!sentence.isEmpty(), qPrintable(QString::number(reason)));
        QVERIFY2(!sentence.contains('\n'), qPrintable(sentence));
        QVERIFY2(!sentences.contains(sentence), qPrintable(sentence));
        sentences << sentence;
        QCOMPARE(uploadFailureText({FailureReason(reason), 503, "Connection reset by peer"}),
                 sentence + "\nConnection reset by peer");
    }
    // A status says which.
    QVERIFY(uploadFailureText({FailureReason::ServerStatus, 503, {}}).contains("503"));
    QVERIFY(uploadFailureText({FailureReason::ServerStatus, 404, {}}).contains("404"));
    // Only the status sentence takes it.
    QCOMPARE(uploadFailureText({FailureReason::TimedOut, 404, {}}),
             uploadFailureText({FailureReason::TimedOut, 503, {}}));
}

void TestUploadAction::serverReasons_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("reason"); // empty: none is shown
    QTest::newRow("text") << QByteArray("  Quota exceeded\r\nfor today\n") << "Quota exceeded";
    QTest::newRow("JSON detail") << QByteArray("{\"status\":413,\"detail\":\"Too big\\nreally\"}")
                                 << "Too big";
    QTest::newRow("JSON message") << QByteArray("{\"code\":7,\"message\":\"Bad key\"}")
                                  << "Bad key";
    QTest::newRow("JSON error") << QByteArray("{\"error\":\"invalid_token\"}") << "invalid_token";
    QTest::newRow("JSON error object")
        << QByteArray("{\"error\":{\"code\":413,\"message\":\"Payload too large\"}}")
        << "Payload too large";
    QTest::newRow("JSON without a reason") << QByteArray("{\"detail\":[{\"msg\":\"x\"}]}") << "";
    QTest::newRow("JSON cut short") << QByteArray("{\"detail\":\"Too bi") << "";
    QTest::newRow("page") << QByteArray("<!DOCTYPE html>\n<html><title>413</title></html>") << "";
    QTest::newRow("empty") << QByteArray("  \r\n ") << "";
    QTest::newRow("line separator") << QByteArray("first\xe2\x80\xa8second") << "first";
    QTest::newRow("controls and direction marks") << QByteArray("a\tb\x1b[31mc\xe2\x80\xae"
                                                                "d\xe2\x80\x8b"
                                                                "e")
                                                  << "a b [31mcde";
    QTest::newRow("zero byte") << QByteArray("shown\0hidden", 12) << "shown";
    QTest::newRow("not UTF-8") << QByteArray("caf\xe9") << QString("caf") + QChar(0xfffd);
    QTest::newRow("long") << QByteArray(500, 'w') << QString(200, 'w') + QChar(0x2026);
    QTest::newRow("long, of two units")
        << (QByteArray("a") + QString::fromUcs4(U"\U0001F600").repeated(150).toUtf8())
        << "a" + QString::fromUcs4(U"\U0001F600").repeated(99) + QChar(0x2026);
}

// The server's own reason is one line of plain text, cut short; markup and raw JSON are not
// shown.
void TestUploadAction::serverReasons()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, reason);
    UploadFailure failure{FailureReason::ServerStatus, 500, "the platform's words"};
    failure.answer = answer.toStdString();
    const QString sentence = uploadFailureText({FailureReason::ServerStatus, 500, {}});
    QCOMPARE(uploadFailureText(failure),
             reason.isEmpty()
                 ? sentence + "\nthe platform's words"
                 : sentence + "\nThe server said: " + reason + "\nthe platform's words");
}

void TestUploadAction::rowFitsTheWindow_data()
{
    QTest::addColumn<int>("pointSize"); // 0: the platform's own font
    QTest::addColumn<bool>("smallest"); // the window at its least size
    for (const int points : {0, 6, 9, 12, 16, 24}) {
        const QString font = points ? QString::number(points) + " pt" : "default font";
        QTest::newRow(qPrintable(font)) << points << false;
        QTest::newRow(qPrintable(font + ", smallest window")) << points << true;
    }
}

// The progress row, with the longest figures it shows, fits in the window as it is, at every
// font: the window keeps its size while the row is there and after it has gone, and the row's
// text lies within it. (Run again at another scale by CTest.)
void TestUploadAction::rowFitsTheWindow()
{
    QFETCH(int, pointSize);
    QFETCH(bool, smallest);
    const QFont previous = QApplication::font();
    QFont font = previous;
    if (pointSize)
        font.setPointSize(pointSize);
    QApplication::setFont(font);
    const auto restoreFont = qScopeGuard([&] { QApplication::setFont(previous); });

    auto dialog = dialogFor(server.url("/silent"));
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    if (smallest) {
        // Its least width, and there the least height that shows every label's whole text.
        const int width = dialog->minimumWidth();
        const QSize least(width, std::max(dialog->minimumHeight(),
                                          dialog->layout()->minimumHeightForWidth(width)));
        dialog->resize(least);
        QTRY_COMPARE(dialog->size(), least);
    }
    const QSize before = dialog->size();
    auto *buttons = dialog->findChild<QHBoxLayout *>("horizontalLayout");
    QVERIFY(buttons);
    const QString sizes = QStringLiteral("%1 x %2 at %3 pt, scale %4")
                              .arg(before.width())
                              .arg(before.height())
                              .arg(pointSize ? pointSize : QFontInfo(font).pointSize())
                              .arg(dialog->devicePixelRatioF());
    qInfo("window %s", qPrintable(sizes));

    const std::uint64_t megabytes = 1024 * 1024;
    struct Figures {
        std::uint64_t sent, total, beforeCompression;
    };
    for (const Figures &figures :
         {Figures{5 * megabytes + megabytes / 2, 37 * megabytes, 276 * megabytes},
          Figures{9999 * megabytes, 9999 * megabytes + 1, 99999 * megabytes},
          Figures{9999 * megabytes, 99999 * megabytes, 0}}) {
        {
            UploadProgressRow row(dialog.get(), buttons,
                                  child<QWidget>(dialog.get(), "uploadButton"));
            row.show(figures.sent, figures.total, figures.beforeCompression);
            dialog->layout()->activate();
            QApplication::processEvents();
            auto *text = child<QLabel>(dialog.get(), "uploadProgressText");
            const QRect shown(text->mapTo(dialog.get(), QPoint()), text->size());
            const QString where = QStringLiteral("\"%1\" at %2..%3 in %4 x %5, from %6")
                                      .arg(text->text())
                                      .arg(shown.left())
                                      .arg(shown.right())
                                      .arg(dialog->width())
                                      .arg(dialog->height())
                                      .arg(sizes);
            QVERIFY2(dialog->size() == before, qPrintable(where));
            QVERIFY2(dialog->rect().contains(shown), qPrintable(where));
            // Also the buttons beside it.
            const QWidget *close = child<QWidget>(dialog.get(), "pushButtonClose");
            QVERIFY2(close->geometry().right() < dialog->width(), qPrintable(where));
            QVERIFY(text->text().contains(" MB sent"));
        }
        dialog->layout()->activate();
        QTRY_COMPARE(dialog->size(), before);
    }
}

// Should the window grow for the row all the same (here a Cancel button wider than the window),
// it takes its size back when the row goes; a size the user chose meanwhile stays.
void TestUploadAction::sizeComesBack()
{
    auto dialog = dialogFor(server.url("/silent"));
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    auto *buttons = dialog->findChild<QHBoxLayout *>("horizontalLayout");
    QWidget *upload = child<QWidget>(dialog.get(), "uploadButton");
    const QSize before = dialog->size();
    for (const bool userResizes : {false, true}) {
        auto row = std::make_unique<UploadProgressRow>(dialog.get(), buttons, upload);
        row->show(1, 2);
        row->cancelButton()->setMinimumSize(before.width(), before.height() / 2);
        dialog->layout()->activate();
        QTRY_VERIFY(dialog->width() > before.width() && dialog->height() > before.height());
        const QSize grown = dialog->size();
        if (userResizes) {
            dialog->resize(grown + QSize(10, 10));
            QTRY_COMPARE(dialog->size(), grown + QSize(10, 10));
        }
        row.reset();
        dialog->layout()->activate();
        QTRY_COMPARE(dialog->size(), userResizes ? grown + QSize(10, 10) : before);
    }
}

// At rest the dialog holds the form's tree and widgets only: when built, and after an upload
// that showed its progress has ended, by Cancel and by a failure.
void TestUploadAction::treeAtRest()
{
    QVERIFY(writeDump(folder->filePath("crash1.dmp"), 32 * mebibyte));
    auto dialog = dialogFor(server.url("/deaf"));
    const QStringList widgets = {"descriptionTextEdit",
                                 "label",
                                 "label_2",
                                 "label_3",
                                 "label_4",
                                 "label_5",
                                 "lineEdit",
                                 "lineEditEmail",
                                 "program",
                                 "pushButtonClose",
                                 "pushButtonDelete",
                                 "uploadButton"};
    QCOMPARE(describe(dialog->layout()), formTree);
    QCOMPARE(widgetNames(dialog.get()), widgets);

    auto *upload = child<QPushButton>(dialog.get(), "uploadButton");
    upload->click();
    QTRY_VERIFY_WITH_TIMEOUT(child<QPushButton>(dialog.get(), "cancelUploadButton"), 20000);
    QCOMPARE(describe(dialog->layout()).last(),
             "horizontalLayout[uploadButton uploadProgressText uploadProgressBar "
             "cancelUploadButton spacer pushButtonDelete pushButtonClose]");
    child<QPushButton>(dialog.get(), "cancelUploadButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(upload->isEnabled(), 20000);
    QCOMPARE(describe(dialog->layout()), formTree);
    QCOMPARE(widgetNames(dialog.get()), widgets);

    // A failure once the progress shows: the server goes away while the answer is awaited.
    LoopbackServer going;
    QVERIFY(startScriptedServer(going, {"--lifetime", "60"}));
    auto failing = dialogFor(going.url("/silent"));
    SeenMessageBox box;
    closeNextMessageBox(box, boxAttempts);
    child<QPushButton>(failing.get(), "uploadButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(child<QPushButton>(failing.get(), "cancelUploadButton"), 20000);
    going.stop();
    QTRY_VERIFY_WITH_TIMEOUT(!box.detailedText.isEmpty(), 20000);
    QCOMPARE(describe(failing->layout()), formTree);
    QCOMPARE(widgetNames(failing.get()), widgets);
}

// An upload that takes less than a second shows nothing; a longer one shows its progress from
// then on.
void TestUploadAction::progressWaitsASecond()
{
    QVERIFY(writeDump(folder->filePath("crash1.dmp"), mebibyte));
    auto dialog = dialogFor(server.url("/silent"));
    qint64 firstSeen = -1;
    QElapsedTimer clock;
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
        if (firstSeen < 0 && child<QWidget>(dialog.get(), "uploadProgressBar"))
            firstSeen = clock.elapsed();
    });
    watch.start(5);
    clock.start();
    child<QPushButton>(dialog.get(), "uploadButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(firstSeen >= 0, 20000);
    // The watch can only see it late, never early.
    QVERIFY2(firstSeen >= 1000, qPrintable(QString::number(firstSeen)));
    QVERIFY(child<QWidget>(dialog.get(), "uploadProgressBar")->isVisible());
    QVERIFY(child<QWidget>(dialog.get(), "cancelUploadButton")->isVisible());
    QCOMPARE(child<QLabel>(dialog.get(), "uploadProgressText")->text(), "Waiting for the answer");
}

void TestUploadAction::warningDetailLine_data()
{
    QTest::addColumn<QString>("path");      // empty: a port where nothing listens
    QTest::addColumn<QStringList>("lines"); // the details' lines, the last one aside
    const QString tooLarge =
        QStringLiteral("The server refused the report as too large. It answered with status 413.");
    QTest::newRow("no connection")
        << QString() << QStringList{uploadFailureText({FailureReason::ConnectionRefused, 0, {}})};
    QTest::newRow("too large, with a JSON reason")
        << "/reply/413/%7B%22detail%22%3A%22Reports%20are%20limited%20to%20100%20MB.%22%7D"
        << QStringList{tooLarge, "The server said: Reports are limited to 100 MB."};
    QTest::newRow("too large, with a text") << "/reply/413/Too%20large%0D%0AMax%3A%20100%20MB"
                                            << QStringList{tooLarge, "The server said: Too large"};
    QTest::newRow("too large, without a word") << "/reply/413" << QStringList{tooLarge};
    QTest::newRow("busy, with a text")
        << "/reply/503/Busy%2C%20try%20again%20in%20an%20hour"
        << QStringList{"The server answered with status 503.",
                       "The server said: Busy, try again in an hour"};
    QTest::newRow("not found, with a page")
        << "/reply/404/%3Chtml%3E%3Ctitle%3E404%3C%2Ftitle%3E%3C%2Fhtml%3E"
        << QStringList{"The server answered with status 404."};
}

// The warning's details: the reason's sentence, the server's own short reason when it gave one,
// then the client's own words.
void TestUploadAction::warningDetailLine()
{
    QFETCH(QString, path);
    QFETCH(QStringList, lines);
    QVERIFY(writeDump(folder->filePath("crash1.dmp"), 1000));
    auto dialog = dialogFor(
        path.isEmpty() ? "http://127.0.0.1:" + std::to_string(unusedLoopbackPort()) + "/upload.php"
                       : server.url(path.toStdString()));
    SeenMessageBox box;
    closeNextMessageBox(box, boxAttempts);
    child<QPushButton>(dialog.get(), "uploadButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!box.detailedText.isEmpty(), 20000);
    QStringList shown = box.detailedText.split('\n');
    QVERIFY2(!shown.takeLast().trimmed().isEmpty(), qPrintable(box.detailedText));
    QCOMPARE(shown, lines);
}

// Each field is named by its caption; the explanation and the buttons can be read.
void TestUploadAction::accessibleNames()
{
    auto dialog = dialogFor(server.url("/silent"));
    const auto caption = [&](const char *name) {
        return child<QLabel>(dialog.get(), name)->text();
    };
    QCOMPARE(accessibleName(child<QLineEdit>(dialog.get(), "lineEdit")), caption("label_2"));
    QCOMPARE(accessibleName(child<QLineEdit>(dialog.get(), "lineEditEmail")), caption("label_4"));
    QCOMPARE(accessibleName(child<QTextEdit>(dialog.get(), "descriptionTextEdit")),
             caption("label_3"));

    QAccessibleInterface *explanation =
        QAccessible::queryAccessibleInterface(child<QLabel>(dialog.get(), "label"));
    QVERIFY(explanation);
    QCOMPARE(explanation->role(), QAccessible::StaticText);
    QCOMPARE(explanation->text(QAccessible::Name), caption("label"));
    QVERIFY(caption("label").startsWith("An unexpected error"));
    // Reachable from the window, as a reader walks it.
    QAccessibleInterface *window = QAccessible::queryAccessibleInterface(dialog.get());
    QVERIFY(window->indexOfChild(explanation) >= 0);

    QCOMPARE(accessibleName(child<QPushButton>(dialog.get(), "uploadButton")), "Upload");
    QCOMPARE(accessibleName(child<QPushButton>(dialog.get(), "pushButtonClose")), "Close");
}

// While the report is sent, assistive tools read the figures shown: as the text's name, and as
// the bar's name beside its value. (Qt tells them of each change, where a reader listens.)
void TestUploadAction::progressReadable()
{
    QVERIFY(writeDump(folder->filePath("crash1.dmp"), 32 * mebibyte));
    auto dialog = dialogFor(server.url("/deaf"));
    child<QPushButton>(dialog.get(), "uploadButton")->click();
    QLabel *text = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((text = child<QLabel>(dialog.get(), "uploadProgressText")) &&
                                 text->text().endsWith("MB sent"),
                             20000);
    auto *bar = child<QProgressBar>(dialog.get(), "uploadProgressBar");
    QVERIFY(bar->value() > 0);
    QCOMPARE(accessibleName(text), text->text());
    QAccessibleInterface *accessibleBar = QAccessible::queryAccessibleInterface(bar);
    QCOMPARE(accessibleBar->role(), QAccessible::ProgressBar);
    QCOMPARE(accessibleBar->text(QAccessible::Name), text->text());
    QCOMPARE(accessibleBar->valueInterface()->currentValue().toInt(), bar->value());
    QCOMPARE(accessibleName(child<QPushButton>(dialog.get(), "cancelUploadButton")), "Cancel");
}

QTEST_MAIN(TestUploadAction)
#include "tst_uploadaction.moc"
