// The built program from the keyboard: real key presses on its window (xdotool on Xvfb), with
// the focus where each case of keycases.h puts it. The program is the loopback build; its
// uploads reach each case's scripted server.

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

QTEST_GUILESS_MAIN(TestKeyboard)
#include "tst_keyboard.moc"
