// The built program with real X input: the warning's "Save a Copy..." keeps the report where the
// user says, or says why it cannot; the server's answer is shown as the characters it holds; a
// description that names an image reads nothing and sends no placeholder for it.

#include "collectedreport.h"
#include "loopbackserver.h"
#include "reporterharness.h"
#include "testfiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <memory>

namespace
{

QStringList arguments(const QString &dumpDirectory, const QString &description = QString())
{
    return {"Vistrel Studio", "2.4.1",  "Linux 6.1 x86_64", "en",
            dumpDirectory,    "crash1", description,        "1"};
}

QByteArray sha256(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// The value of the form field `name` in a recorded multipart body.
QByteArray formField(const QByteArray &body, const QByteArray &name)
{
    const QByteArray start = "name=\"" + name + "\"\r\n\r\n";
    const int at = body.indexOf(start);
    if (at < 0)
        return QByteArray();
    const int from = at + start.size();
    return body.mid(from, body.indexOf("\r\n--", from) - from);
}

} // namespace

class TestCopyAndAnswer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void saveCopy_data();
    void saveCopy();
    void answer_data();
    void answer();
    void descriptionImage();

private:
    std::unique_ptr<XServer> x;
    std::unique_ptr<QTemporaryDir> folder;
};

void TestCopyAndAnswer::initTestCase()
{
    x = std::make_unique<XServer>();
    QVERIFY2(x->isRunning(), "Xvfb did not start");
}

void TestCopyAndAnswer::init()
{
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
}

void TestCopyAndAnswer::saveCopy_data()
{
    QTest::addColumn<QString>("typed");  // into the save dialog; empty: its own offer
    QTest::addColumn<QString>("copy");   // where the copy is then, relative to the case folder
    QTest::addColumn<QString>("reason"); // said by the failure box, when the copy fails

    QTest::newRow("offered name in the documents folder") << ""
                                                          << "home/Documents/crash1.dmp"
                                                          << "";
    QTest::newRow("another place") << "FOLDER/kept/report copy.dmp"
                                   << "kept/report copy.dmp"
                                   << "";
    // Fails for root too: the folder is a regular file.
    QTest::newRow("folder that is a file") << "FOLDER/file/crash1.dmp"
                                           << "" << QString::fromLocal8Bit(strerror(ENOTDIR));
}

// After a failed upload the user saves a copy with the mouse and the keyboard; the copy is the
// dump's bytes and stays after the program has ended and removed the dump.
void TestCopyAndAnswer::saveCopy()
{
    QFETCH(QString, typed);
    QFETCH(QString, copy);
    QFETCH(QString, reason);
    typed.replace("FOLDER", folder->path());

    LoopbackServer server;
    QVERIFY(server.start({"python3", supportDirectory() + "/scripted_http_server.py", "--lifetime",
                          "120", "--default", "reply", "500", "Internal error"}));
    const QByteArray dump = sampleDump();
    QVERIFY(writeFile(folder->filePath("crash1.dmp"), dump));
    QVERIFY(QDir(folder->path()).mkpath("home/Documents"));
    QVERIFY(QDir(folder->path()).mkpath("kept"));
    QVERIFY(writeFile(folder->filePath("file"), "a file, not a folder"));

    ReporterRun run(*x, folder->path());
    run.setProgram(QStringLiteral(LOOPBACK_CRASHREPORTER_EXECUTABLE));
    run.setUploadPort(server.port());
    run.setEnvironment("HOME", folder->filePath("home"));
    run.setEnvironment("XDG_CONFIG_HOME", folder->filePath("home/.config"));
    QStringList script = {"wait-shown Dialog",         "geometry uploadButton",
                          "wait-messagebox",           "geometry saveCopyButton",
                          "wait-shown saveCopyDialog", "window saveCopyDialog"};
    if (!reason.isEmpty())
        script << "wait-messagebox"
               << "mark failure box"
               << "close-messagebox";
    script << "wait-messagebox"
           << "mark warning again"
           << "close-messagebox"
           << "close Dialog";
    run.start(arguments(folder->path()), script);

    QVERIFY2(x->click(run.waitFor("geometry", "uploadButton")), run.standardError());
    QVERIFY(x->click(run.waitFor("geometry", "saveCopyButton")));
    const QString window = run.waitFor("window", "saveCopyDialog").value(2);
    QVERIFY2(!window.isEmpty(), run.standardError());
    // The file name field has the focus; what is typed replaces the offered name.
    QVERIFY(x->xdotool({"windowfocus", "--sync", window}));
    if (!typed.isEmpty()) {
        QVERIFY(x->xdotool({"key", "ctrl+a"}));
        QVERIFY(x->xdotool({"type", "--delay", "5", typed})); // takes every argument as text
    }
    QVERIFY(x->xdotool({"key", "Return"}));

    if (!reason.isEmpty()) {
        QVERIFY(!run.waitFor("mark", "failure box").isEmpty());
        QStringList box;
        for (const QStringList &fields : run.observations()) {
            if (fields[0] == "messagebox")
                box = fields;
        }
        QCOMPARE(box.mid(1, 2), QStringList({"warning", "Save a Copy"}));
        QVERIFY2(box.value(3).contains(typed) && box.value(3).contains(reason),
                 qPrintable(box.value(3)));
    }
    if (run.waitFor("mark", "warning again").isEmpty()) {
        for (const QStringList &fields : run.observations())
            qInfo() << fields;
        QFAIL("the warning did not come back");
    }
    QVERIFY(run.waitForExit());
    QCOMPARE(run.exitCode(), 0);

    QVERIFY(!QFile::exists(folder->filePath("crash1.dmp")));
    if (copy.isEmpty()) {
        QCOMPARE(QDir(folder->filePath("home/Documents")).entryList(QDir::Files), QStringList());
    } else {
        QCOMPARE(sha256(readFile(folder->filePath(copy))), sha256(dump));
        const QString copyFolder = QFileInfo(folder->filePath(copy)).absolutePath();
        QCOMPARE(QDir(copyFolder).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QFileInfo(copy).fileName()});
    }
}

void TestCopyAndAnswer::answer_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("whole");
    QTest::newRow("markup") << QByteArray(
                                   "<b>Thank you</b> <a href=\"http://127.0.0.1:1/\">more</a>"
                                   " <img src=\"/dev/zero\"> &amp;")
                            << true;
    QTest::newRow("1 MiB") << QByteArray("Thank you. ").repeated((1 << 20) / 11) << false;
}

// The answer of a real server reaches the box as its characters, in plain text; a long one is
// cut and comes as fast.
void TestCopyAndAnswer::answer()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, whole);
    QVERIFY(writeFile(folder->filePath("answer"), answer));
    LoopbackServer server;
    QVERIFY(server.start({"python3", supportDirectory() + "/scripted_http_server.py", "--lifetime",
                          "120", "--default", "file", "200",
                          folder->filePath("answer").toStdString()}));
    QVERIFY(writeFile(folder->filePath("crash1.dmp"), sampleDump()));

    ReporterRun run(*x, folder->path());
    run.setProgram(QStringLiteral(LOOPBACK_CRASHREPORTER_EXECUTABLE));
    run.setUploadPort(server.port());
    run.start(arguments(folder->path()),
              {"wait-shown Dialog", "geometry uploadButton", "wait-messagebox",
               "format qt_msgbox_label", "peak", "close-messagebox", "close Dialog"});
    const QStringList button = run.waitFor("geometry", "uploadButton");
    QElapsedTimer clock;
    clock.start();
    QVERIFY2(x->click(button), run.standardError());
    const QStringList box = run.waitFor("messagebox");
    qInfo("answer of %d bytes in the box %lld ms after the click (the driver polls every 20 ms)",
          int(answer.size()), clock.elapsed());

    QCOMPARE(box.mid(1, 2), QStringList({"information", "Report upload"}));
    const QString text = QString::fromUtf8(answer);
    if (whole) {
        QCOMPARE(box.value(3), text);
    } else {
        QVERIFY(box.value(3).size() < 8192);
        QVERIFY(text.startsWith(box.value(3).chopped(1)));
    }
    QCOMPARE(run.waitFor("format", "qt_msgbox_label").value(2), "plain");
    qInfo("peak resident size %s kB", qPrintable(run.waitFor("peak").value(1)));
    QVERIFY(run.waitForExit());
    QCOMPARE(run.exitCode(), 0);
}

// The image is /dev/zero: read, it would take the program's memory until it aborted.
void TestCopyAndAnswer::descriptionImage()
{
    const QString records = folder->filePath("records");
    QVERIFY(QDir().mkpath(records));
    LoopbackServer server;
    QVERIFY(server.start({"python3", supportDirectory() + "/scripted_http_server.py", "--lifetime",
                          "120", "--record-dir", records.toStdString(), "--default", "record",
                          "upload"}));
    QVERIFY(writeFile(folder->filePath("crash1.dmp"), sampleDump()));

    ReporterRun run(*x, folder->path());
    run.setProgram(QStringLiteral(LOOPBACK_CRASHREPORTER_EXECUTABLE));
    run.setUploadPort(server.port());
    run.start(arguments(folder->path(), "<p><b>Saving</b> failed <img src=\"/dev/zero\"> again "
                                        "<img src=\"/dev/zero\" width=\"300\" height=\"200\"></p>"),
              {"wait-shown Dialog", "type lineEditEmail ana@example.org", "peak",
               "geometry uploadButton", "wait-messagebox", "close-messagebox", "close Dialog"});
    QVERIFY2(x->click(run.waitFor("geometry", "uploadButton")), run.standardError());
    QVERIFY2(!run.waitFor("messagebox").isEmpty(), run.standardError());
    QVERIFY(run.waitForExit());
    QCOMPARE(run.exitCode(), 0);

    // Far below what reading the image would take, and far above what the dialog needs.
    const int peak = run.waitFor("peak").value(1).toInt();
    qInfo("peak resident size %d kB", peak);
    QVERIFY2(peak > 0 && peak < 512 * 1024, qPrintable(QString::number(peak)));
    const QByteArray body = readFile(records + "/upload.body");
    QCOMPARE(formField(body, "comments_"), QByteArray("ana@example.org\nSaving failed  again "));
    // The dump's random bytes may hold any sequence: only the parts before it are looked at.
    const QByteArray fields = body.left(body.indexOf("; filename=\""));
    QVERIFY(!fields.isEmpty());
    QVERIFY(!fields.contains("\xef\xbf\xbc"));
}

QTEST_GUILESS_MAIN(TestCopyAndAnswer)
#include "tst_copyandanswer.moc"
