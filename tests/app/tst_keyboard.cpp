// The built program from the keyboard: real key presses on its window (xdotool on Xvfb), with
// the focus where each case of keycases.h puts it; and what a screen reader gets from it. The
// program is the loopback build; its uploads reach each case's scripted server.

#include "keycases.h"
#include "loopbackserver.h"
#include "reporterharness.h"
#include "testfiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

class TestKeyboard : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void keys_data();
    void keys();
    void accessibleNames();

private:
    std::unique_ptr<XServer> x;
};

void TestKeyboard::initTestCase()
{
    x = std::make_unique<XServer>();
    QVERIFY2(x->isRunning(), "Xvfb did not start");
}

void TestKeyboard::keys_data()
{
    QTest::addColumn<KeyCase>("keyCase");
    for (const KeyCase &keyCase : keyCases())
        QTest::newRow(qPrintable(keyCase.name)) << keyCase;
}

void TestKeyboard::keys()
{
    QFETCH(KeyCase, keyCase);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString dump = folder.filePath("crash1.dmp");
    QVERIFY(writeFile(dump, QByteArray(1024 * 1024, '\x5a')));

    LoopbackServer server;
    const QString requestLog = folder.filePath("requests");
    QVERIFY(startKeyCaseServer(server, keyCase, requestLog));

    ReporterRun run(*x, folder.path());
    run.setProgram(QStringLiteral(LOOPBACK_CRASHREPORTER_EXECUTABLE));
    run.setUploadPort(server.port());
    run.start({"Vistrel Studio", "2.4.1", "Linux 6.1 x86_64", "en", folder.path(), "crash1",
               keyCaseDescription, "1"},
              keyCaseScript(keyCase));
    checkBeforeKeys(keyCase, run.driverChannel());
    if (QTest::currentTestFailed())
        return;

    // No window manager gives the window the focus: the X server's focus says where keys go.
    const QString window = run.waitFor("window", "Dialog").value(2);
    QVERIFY(x->xdotool(QStringList{"windowfocus", "--sync", window, "key", "--delay", "100"} +
                       keyCase.keys));
    run.signal("pressed");
    checkAfterKeys(keyCase, run.driverChannel(), requestLog, dump);
    if (QTest::currentTestFailed())
        return;

    run.signal("end");
    QVERIFY(run.waitForExit());
    QCOMPARE(run.exitCode(), 0);
    QVERIFY(!QFile::exists(dump));
}

// What a screen reader gets from the running program: the fields named by their captions, the
// explanation's text, and the progress row's figures as the bar's name beside its value.
void TestKeyboard::accessibleNames()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QVERIFY(writeFile(folder.filePath("crash1.dmp"), QByteArray(1024 * 1024, '\x5a')));
    LoopbackServer server;
    QVERIFY(server.start({"python3", supportDirectory() + "/scripted_http_server.py", "--lifetime",
                          "120", "--default", "silent"}));

    ReporterRun run(*x, folder.path());
    run.setProgram(QStringLiteral(LOOPBACK_CRASHREPORTER_EXECUTABLE));
    run.setUploadPort(server.port());
    QStringList script = {"wait-shown Dialog"};
    for (const char *name : {"label_2", "label_4", "label_3", "label", "lineEdit", "lineEditEmail",
                             "descriptionTextEdit", "uploadButton", "pushButtonClose"})
        script << QString("read %1").arg(name) << QString("accessible %1").arg(name);
    script << "click uploadButton"
           << "wait-text uploadProgressText Waiting"
           << "accessible uploadProgressBar"
           << "accessible cancelUploadButton"
           << "close Dialog";
    run.start(
        {"Vistrel Studio", "2.4.1", "Linux 6.1 x86_64", "en", folder.path(), "crash1", "", "1"},
        script);
    QVERIFY2(run.waitForExit(), run.standardError());
    const auto text = [&](const char *name) { return run.waitFor("state", name).value(4); };
    const auto accessible = [&](const char *name) { return run.waitFor("accessible", name); };
    QCOMPARE(accessible("lineEdit").value(3), text("label_2"));
    QCOMPARE(accessible("lineEditEmail").value(3), text("label_4"));
    QCOMPARE(accessible("descriptionTextEdit").value(3), text("label_3"));
    QCOMPARE(accessible("label").value(3), text("label"));
    QVERIFY(text("label").startsWith("An unexpected error"));
    QCOMPARE(accessible("uploadButton").value(3), "Upload");
    QCOMPARE(accessible("pushButtonClose").value(3), "Close");
    const QStringList bar = accessible("uploadProgressBar");
    QCOMPARE(bar.value(2), "ProgressBar");
    QCOMPARE(bar.value(3), "Waiting for the answer");
    QCOMPARE(accessible("cancelUploadButton").value(3), "Cancel");
}

QTEST_GUILESS_MAIN(TestKeyboard)
#include "tst_keyboard.moc"
