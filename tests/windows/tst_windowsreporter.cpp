// The Windows program under Wine, started as a crashed host starts it (reporterlaunch.h): its
// command line, its window as the running program shows it, Upload through WinINet, and the ways
// to close it. The in-process checks use the test build, crashreporter-driven.exe: the same
// program with the test driver linked in and its uploads turned to each case's server.
//
// The cases run one after another in this one process: each start of a program under Wine costs
// time, and the ones that use real X input need the display to themselves.

#include "collectedreport.h"
#include "keycases.h"
#include "loopbackserver.h"
#include "reporterlaunch.h"
#include "testfiles.h"

#include <windows.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace
{

const QString windowTitle = QStringLiteral("Vistrel crash reporter");
const QString failureText = QStringLiteral(
    "The server seems to be down. Please send the report to " CONTACT_EMAIL_ADDRESS ".");

// Spaces, accents, an apostrophe, and Greek letters that no ANSI code page of a Western system
// holds: the folder a host names must reach the dialog and the file system unchanged.
const QString dumpFolder =
    QStringLiteral("C:\\Users\\Public\\Donn\u00e9es partag\u00e9es\\Rapports d'incident "
                   "\u03a9\u03bc\u03ad\u03b3\u03b1");

// The build's programs are named by host paths, which Wine shows as drive Z:.
QString windowsPath(const QString &path)
{
    return QDir::toNativeSeparators(path.startsWith('/') ? "Z:" + path : path);
}

const QString shippedProgram = windowsPath(QStringLiteral(CRASHREPORTER_EXECUTABLE));
const QString drivenProgram = windowsPath(QStringLiteral(DRIVEN_CRASHREPORTER_EXECUTABLE));
// The same, built for an upload URL whose path has a query.
const QString queryPathProgram = windowsPath(QStringLiteral(QUERYPATH_CRASHREPORTER_EXECUTABLE));

QStringList positional(const QString &baseName, int count)
{
    const QStringList all = {"Vistrel Studio", "2.4.1",  "Windows 10 x64",          "fr",
                             dumpFolder,       baseName, "Saved, then it crashed.", "1"};
    return all.mid(0, count);
}

QString dumpPath(const QString &baseName)
{
    // The shown and uploaded path: the folder as given, a slash, the file's name.
    return dumpFolder + '/' + baseName + ".dmp";
}

// Real X input on Wine's display, by xdotool on the host (through the server launcher).
bool xdotool(const QStringList &arguments)
{
    std::vector<std::string> command = {"xdotool"};
    for (const QString &argument : arguments)
        command.push_back(argument.toStdString());
    return runHelper(command);
}

// What a click on the window's close control sends.
bool requestClose(std::uintptr_t window)
{
    return PostMessageW(reinterpret_cast<HWND>(window), WM_SYSCOMMAND, SC_CLOSE, 0);
}

} // namespace

class TestWindowsReporter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void commandLineQuoting_data();
    void commandLineQuoting();
    void tooFewArguments_data();
    void tooFewArguments();
    void window_data();
    void window();
    void upload();
    void serverFailure_data();
    void serverFailure();
    void pathWithQuery();
    void closing_data();
    void closing();
    void enterKey_data();
    void enterKey();

private:
    std::unique_ptr<QTemporaryDir> folder; // the program's working directory
};

void TestWindowsReporter::initTestCase()
{
    QVERIFY2(qEnvironmentVariableIsSet("CRASHREPORTER_SERVER_LAUNCHER"),
             "run through scripts/test-windows.sh, which starts the host's server launcher");
    QVERIFY(QDir().mkpath(dumpFolder));
}

void TestWindowsReporter::init()
{
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
}

void TestWindowsReporter::cleanupTestCase()
{
    QDir().rmdir(dumpFolder);
}

void TestWindowsReporter::commandLineQuoting_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("plain") << QStringList{"Vistrel", "2.4.1"};
    QTest::newRow("empty") << QStringList{"", "x", ""};
    QTest::newRow("spaces and tabs") << QStringList{"Vistrel Studio", "a\tb", " "};
    QTest::newRow("quotes") << QStringList{"say \"hi\"", "\"", "\"\""};
    QTest::newRow("backslashes") << QStringList{"C:\\dumps\\", "C:\\my dumps\\",
                                                "\\\\server\\share", "a\\\"b", "\\"};
    QTest::newRow("line feed, non-ASCII")
        << QStringList{"two\nlines", dumpFolder, QStringLiteral("\u4e2d\u6587")};
}

void TestWindowsReporter::commandLineQuoting()
{
    QFETCH(QStringList, arguments);
    const QStringList all =
        QStringList("C:\\Program Files\\Vistrel\\crashreporter.exe") + arguments;
    QCOMPARE(splitCommandLine(quotedCommandLine(all)), all);
}

void TestWindowsReporter::tooFewArguments_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("shipped, five") << shippedProgram << positional("crash-five", 5);
    QTest::newRow("five") << drivenProgram << positional("crash-five", 5);
    QTest::newRow("none") << drivenProgram << QStringList();
    QTest::newRow("five and a toolkit option")
        << drivenProgram
        << QStringList{"Vistrel Studio", "-style", "fusion", "2.4.1", "Windows", "fr", dumpFolder};
}

void TestWindowsReporter::tooFewArguments()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    ReporterLaunch run(program, folder->path());
    QVERIFY(run.start(arguments, {"wait-shown Dialog"}));
    QVERIFY(run.waitForExit());
    QCOMPARE(run.exitCode(), 1);
    // The test build's application object existed, and nothing was shown.
    if (program == drivenProgram)
        QCOMPARE(run.driver().observations(), QList<QStringList>({{"started"}}));
}

void TestWindowsReporter::window_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("description");
    QTest::addColumn<bool>("actionsEnabled");

    QTest::newRow("six") << positional("crash-six", 6) << "" << false;
    QTest::newRow("seven") << positional("crash-seven", 7) << "Saved, then it crashed." << false;
    QTest::newRow("nine, the last ignored")
        << positional("crash-nine", 8) + QStringList{"0"} << "Saved, then it crashed." << true;
    const QString quoted = "He said \"stop\" at C:\\work\\ and \\\"then\\\" C:\\";
    QTest::newRow("quotes and backslashes in the description")
        << positional("crash-quotes", 6) + QStringList{quoted, "1"} << quoted << true;
}

void TestWindowsReporter::window()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, description);
    QFETCH(bool, actionsEnabled);
    const QString dump = dumpPath(arguments[5]);
    QVERIFY(writeFile(dump, "MDMP\x93\xa7"));

    ReporterLaunch run(drivenProgram, folder->path());
    QStringList script = {"wait-shown Dialog"};
    for (const char *name : {"Dialog", "program", "label", "label_2", "lineEdit", "label_4",
                             "lineEditEmail", "label_5", "label_3", "descriptionTextEdit",
                             "uploadButton", "pushButtonDelete", "pushButtonClose"})
        script << QString("read %1").arg(name);
    script << "mark read"
           << "wait-signal close"
           << "close Dialog";
    QVERIFY(run.start(arguments, script));
    DriverChannel &driver = run.driver();
    QVERIFY2(!driver.waitFor("mark").isEmpty(), "the dialog was not shown");
    // The title as the window system has it.
    QVERIFY(run.waitForWindow(windowTitle, 0));
    driver.signal("close");

    const auto state = [&](const char *name) { return driver.waitFor("state", name).mid(2); };
    const QString enabled = actionsEnabled ? "1" : "0";
    QCOMPARE(state("Dialog"), QStringList({"1", "1", windowTitle}));
    QCOMPARE(state("program"), QStringList({"1", "1", "Vistrel Studio"}));
    QCOMPARE(state("label_2"), QStringList({"1", "1", "Report file:"}));
    QCOMPARE(state("lineEdit"), QStringList({enabled, "1", dump}));
    QCOMPARE(state("label_4"), QStringList({"1", "1", "Email:"}));
    QCOMPARE(state("lineEditEmail"), QStringList({enabled, "1", ""}));
    QCOMPARE(state("label_5"),
             QStringList({"1", "1", "(Your email is important if we need to contact you)"}));
    QCOMPARE(state("label_3"),
             QStringList({"1", "1",
                          "Please describe what you were doing in the software when this error "
                          "occured:"}));
    QCOMPARE(state("descriptionTextEdit"), QStringList({"1", "1", description}));
    QCOMPARE(state("uploadButton"), QStringList({enabled, "1", "Upload"}));
    QCOMPARE(state("pushButtonDelete"), QStringList({enabled, "0", "Delete report"}));
    QCOMPARE(state("pushButtonClose"), QStringList({"1", "1", "Close"}));
    const QStringList explanation = state("label");
    QCOMPARE(explanation.mid(0, 2), QStringList({"1", "1"}));
    QVERIFY(explanation[2].startsWith("An unexpected error has occured during sofware execution"));
    QVERIFY(explanation[2].contains(CONTACT_EMAIL_ADDRESS ".\nNote:"));
    QVERIFY(explanation[2].contains(CONTACT_PAGE_ADDRESS ".\n\nThe report only"));

    QVERIFY(run.waitForExit());
    QCOMPARE(run.exitCode(), 0);
    QVERIFY(!QFile::exists(dump));
}

// The report goes from the non-ASCII folder through WinINet to the reference collector.
void TestWindowsReporter::upload()
{
    const QString data = folder->filePath("collected");
    LoopbackServer server;
    QVERIFY(server.start({COLLECTOR_SCRIPT, "0", data.toStdString()},
                         LoopbackServer::PortStream::Stderr));

    const QByteArray dump = sampleDump();
    const QString dumpFile = dumpPath("crash-upload");
    QVERIFY(writeFile(dumpFile, dump));
    const QString keyBefore = todaysKey();

    ReporterLaunch run(drivenProgram, folder->path());
    run.setUploadPort(server.port());
    // The driver types ASCII only: the rest of the description comes from the command line.
    const QString description = QStringLiteral(
        "Saved the file,\nthen it crashed. \u00e9\u4e2d \u03a9\u03bc\u03ad\u03b3\u03b1");
    QVERIFY(run.start(positional("crash-upload", 6) + QStringList{description, "1"},
                      {"wait-shown Dialog", "read lineEdit", "type lineEditEmail ana@example.org",
                       "click uploadButton", "wait-messagebox", "close-messagebox",
                       "read uploadButton", "close Dialog"}));
    DriverChannel &driver = run.driver();
    QCOMPARE(driver.waitFor("state", "lineEdit").value(4), dumpFile);
    // An upload may take its time; the box comes when it has ended.
    const QStringList box = driver.waitFor("messagebox", QString(), 60000);
    QVERIFY2(!box.isEmpty(), "no message box after Upload");
    QCOMPARE(box.mid(1, 2), QStringList({"information", "Report upload"}));
    QCOMPARE(box[4], "1");
    QCOMPARE(driver.waitFor("state", "uploadButton").value(2), "0");
    QVERIFY(run.waitForExit());
    QCOMPARE(run.exitCode(), 0);
    const QString keyAfter = todaysKey();

    const QJsonObject fields = {{"prod", "Vistrel Studio"},
                                {"ver", "2.4.1"},
                                {"os", "Windows 10 x64"},
                                {"comments_", "ana@example.org\n" + description}};
    verifyCollectedReport(data, box[3], dump, fields, "crash-upload.dmp");
    // In the program's working directory; the dump is gone.
    verifyOneReportCounted(folder->filePath("checkpoint"), keyBefore, keyAfter);
    QVERIFY(!QFile::exists(dumpFile));
}

void TestWindowsReporter::serverFailure_data()
{
    QTest::addColumn<QStringList>("scenario"); // empty: nothing listens
    QTest::newRow("404") << QStringList{"reply", "404", "Not found"};
    QTest::newRow("short body") << QStringList{"short", "200", "100", "Thank you"};
    QTest::newRow("refused") << QStringList();
}

// The warning; Upload stays enabled and the day's count as it was.
void TestWindowsReporter::serverFailure()
{
    QFETCH(QStringList, scenario);
    const QString requests = folder->filePath("requests");
    LoopbackServer server;
    int port = unusedLoopbackPort();
    if (!scenario.isEmpty()) {
        std::vector<std::string> command = {
            "python3",       supportDirectory() + "/scripted_http_server.py",
            "--lifetime",    "120",
            "--request-log", requests.toStdString(),
            "--default"};
        for (const QString &word : scenario)
            command.push_back(word.toStdString());
        QVERIFY(server.start(command));
        port = server.port();
    }

    QVERIFY(writeFile(dumpPath("crash-failure"), sampleDump()));
    const QByteArray checkpoint = "GBP1\r\n" + todaysKey().toLatin1() + "\r\n3\r\n";
    QVERIFY(writeFile(folder->filePath("checkpoint"), checkpoint));

    ReporterLaunch run(drivenProgram, folder->path());
    run.setUploadPort(port);
    QVERIFY(
        run.start(positional("crash-failure", 8),
                  {"wait-shown Dialog", "type lineEditEmail ana@example.org", "click uploadButton",
                   "wait-messagebox", "close-messagebox", "read uploadButton", "close Dialog"}));
    const QStringList box = run.driver().waitFor("messagebox", QString(), 60000);
    QCOMPARE(box.mid(1), QStringList({"warning", "Report upload", failureText, "1"}));
    QCOMPARE(run.driver().waitFor("state", "uploadButton").mid(2),
             QStringList({"1", "1", "Upload"}));
    QVERIFY(run.waitForExit());
    QCOMPARE(run.exitCode(), 0);
    if (!scenario.isEmpty())
        QCOMPARE(readFile(requests).count("POST /upload.php "), 1);
    QCOMPARE(readFile(folder->filePath("checkpoint")), checkpoint);
    QVERIFY(!QFile::exists(dumpPath("crash-failure")));
}

// WinINet's request line carries the upload URL's path and query as given.
void TestWindowsReporter::pathWithQuery()
{
    const QString requests = folder->filePath("requests");
    LoopbackServer server;
    QVERIFY(server.start({"python3", supportDirectory() + "/scripted_http_server.py", "--lifetime",
                          "120", "--request-log", requests.toStdString(), "--default", "reply",
                          "200", "Thank you"}));
    QVERIFY(writeFile(dumpPath("crash-query"), sampleDump()));

    ReporterLaunch run(queryPathProgram, folder->path());
    run.setUploadPort(server.port());
    QVERIFY(run.start(positional("crash-query", 8),
                      {"wait-shown Dialog", "click uploadButton", "wait-messagebox",
                       "close-messagebox", "close Dialog"}));
    QCOMPARE(run.driver().waitFor("messagebox", QString(), 60000).value(3), "Thank you");
    QVERIFY(run.waitForExit());
    QCOMPARE(readFile(requests), QByteArray("POST " UPLOAD_PATH_WITH_QUERY " HTTP/1.1\n"));
}

void TestWindowsReporter::closing_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("way");
    QTest::newRow("Close button") << drivenProgram << "button";
    QTest::newRow("Escape key") << drivenProgram << "escape";
    QTest::newRow("close request") << drivenProgram << "request";
    QTest::newRow("shipped, close request") << shippedProgram << "request";
}

void TestWindowsReporter::closing()
{
    QFETCH(QString, program);
    QFETCH(QString, way);
    const QString dump = dumpPath("crash-closing");
    QVERIFY(writeFile(dump, "MDMP\x93\xa7"));
    ReporterLaunch run(program, folder->path());
    QVERIFY(run.start(positional("crash-closing", 8),
                      {"wait-shown Dialog", "geometry pushButtonClose", "mark ready"}));
    const std::uintptr_t window = run.waitForWindow(windowTitle);
    QVERIFY2(window, "no window");

    if (way == "button") {
        QVERIFY(!run.driver().waitFor("mark").isEmpty());
        const QStringList button = run.driver().waitFor("geometry", "pushButtonClose");
        const int x = button[2].toInt() + button[4].toInt() / 2;
        const int y = button[3].toInt() + button[5].toInt() / 2;
        // Not --sync: xdotool would wait for a move when the pointer is already there. The
        // server takes the move before the click anyway.
        QVERIFY(xdotool({"mousemove", QString::number(x), QString::number(y), "click", "1"}));
    } else if (way == "escape") {
        QVERIFY(!run.driver().waitFor("mark").isEmpty());
        // No window manager gives the window the focus; the X server's focus decides which
        // window the key goes to. Wine names the X window of each of its windows in a property.
        const auto xWindow = reinterpret_cast<std::uintptr_t>(
            GetPropW(reinterpret_cast<HWND>(window), L"__wine_x11_whole_window"));
        QVERIFY2(xWindow, "no X window of Wine's for the dialog");
        QVERIFY(xdotool({"windowfocus", "--sync", QString::number(xWindow), "key", "Escape"}));
    } else {
        QVERIFY(requestClose(window));
    }

    QVERIFY(run.waitForExit());
    QCOMPARE(run.exitCode(), 0);
    QVERIFY(!QFile::exists(dump));
}

void TestWindowsReporter::enterKey_data()
{
    QTest::addColumn<KeyCase>("keyCase");
    for (const KeyCase &keyCase : keyCases())
        if (isEnterCase(keyCase))
            QTest::newRow(qPrintable(keyCase.name)) << keyCase;
}

// Return pressed for real on the program's window, with the focus where each case puts it.
void TestWindowsReporter::enterKey()
{
    QFETCH(KeyCase, keyCase);
    const QString dump = dumpPath("crash-keys");
    QVERIFY(writeFile(dump, QByteArray(1024 * 1024, '\x5a')));
    const QString requests = folder->filePath("requests");
    LoopbackServer server;
    QVERIFY(startKeyCaseServer(server, keyCase, requests));

    ReporterLaunch run(drivenProgram, folder->path());
    run.setUploadPort(server.port());
    QVERIFY(run.start(positional("crash-keys", 6) + QStringList{keyCaseDescription, "1"},
                      keyCaseScript(keyCase)));
    checkBeforeKeys(keyCase, run.driver());
    if (QTest::currentTestFailed())
        return;
    const std::uintptr_t window = run.waitForWindow(windowTitle);
    QVERIFY2(window, "no window");
    // No window manager gives the window the focus; the X server's focus decides which window
    // the keys go to.
    const auto xWindow = reinterpret_cast<std::uintptr_t>(
        GetPropW(reinterpret_cast<HWND>(window), L"__wine_x11_whole_window"));
    QVERIFY2(xWindow, "no X window of Wine's for the dialog");
    QVERIFY(xdotool(
        QStringList{"windowfocus", "--sync", QString::number(xWindow), "key", "--delay", "100"} +
        keyCase.keys));
    run.driver().signal("pressed");
    checkAfterKeys(keyCase, run.driver(), requests, dump);
    if (QTest::currentTestFailed())
        return;

    run.driver().signal("end");
    QVERIFY(run.waitForExit());
    QCOMPARE(run.exitCode(), 0);
    QVERIFY(!QFile::exists(dump));
}

QTEST_GUILESS_MAIN(TestWindowsReporter)
#include "tst_windowsreporter.moc"
