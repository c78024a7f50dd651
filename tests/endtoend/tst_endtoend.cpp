// The built program, started as a crashed host starts it, on whichever platform this is built
// for (programrun.h): its command line, its window as the running program shows it, the ways to
// close it, Upload to the reference collector, and the servers that fail.
//
// The dump lies in a folder whose name has spaces, accents, an apostrophe and Greek letters that
// no ANSI code page of a Western system holds: the folder a host names must reach the dialog and
// the file system unchanged, and the count of reports stays in the working directory.
//
// Every case runs on both platforms, but for what one platform lacks, which the case says: the
// description's image on /dev/zero, and the copy's names typed into Qt's own save dialog. What
// one platform has alone stays beside its harness: the command line quoted for
// CommandLineToArgvW (tests/windows).

#include "collectedreport.h"
#include "keycases.h"
#include "loopbackserver.h"
#include "programrun.h"
#include "testfiles.h"
#include "testservers.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSize>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <memory>

Q_DECLARE_METATYPE(Build)

namespace
{

const QString windowTitle = QStringLiteral("Vistrel crash reporter");
const QString failureText = QStringLiteral(
    "The server seems to be down. Please send the report to " CONTACT_EMAIL_ADDRESS ".");
const QString dumpFolderName = QStringLiteral(
    "Donn\u00e9es partag\u00e9es/Rapports d'incident \u03a9\u03bc\u03ad\u03b3\u03b1");

// The scripted server's options for a run whose every upload meets scenario; its request lines go
// to requestLog.
std::vector<std::string> loggedScenario(const QStringList &scenario, const QString &requestLog)
{
    return toStdStrings(QStringList{"--lifetime", "120", "--request-log", requestLog, "--default"} +
                        scenario);
}

int uploadsIn(const QString &requestLog)
{
    return readFile(requestLog).count("POST /upload.php ");
}

// The message boxes the program showed, also those the script did not wait for.
int messageBoxes(const ProgramRun &run)
{
    int count = 0;
    for (const QStringList &fields : run.observations())
        count += fields[0] == "messagebox" || (fields[0] == "shown" && fields[1] == "QMessageBox");
    return count;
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

class TestEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void tooFewArguments_data();
    void tooFewArguments();
    void window_data();
    void window();
    void reportActionsFlag_data();
    void reportActionsFlag();
    void closing_data();
    void closing();
    void closingDuringUpload_data();
    void closingDuringUpload();
    void servedWhileWaiting();
    void progressAndCancelWhileSending();
    void compressedProgressFits_data();
    void compressedProgressFits();
    void upload_data();
    void upload();
    void filePartName_data();
    void filePartName();
    void pathWithQuery();
    void serverFailure_data();
    void serverFailure();
    void wholeText_data();
    void wholeText();
    void keys_data();
    void keys();
    void accessibleNames();
    void saveCopy_data();
    void saveCopy();
    void answer_data();
    void answer();
    void descriptionImage();

private:
    // The first count of a host's positional arguments, the dump named baseName.
    QStringList positional(const QString &baseName, int count) const;
    // Writes a checkpoint in the working directory that counts three reports today already;
    // returns its content, empty when it could not be written.
    QByteArray threeReportsToday() const;
    // The shown and uploaded path: the folder as given and the file's name, with the platform's
    // separators.
    QString dumpPath(const QString &baseName) const
    {
        return QDir::toNativeSeparators(dumpFolder + '/' + baseName + ".dmp");
    }
    // The rows of the cases that send a dump: a name as a host names it, and, where a file's name
    // may hold them, a folder and a name with quotes that the filename attribute escapes.
    void dumpNameRows() const;
    // Moves the dump folder into its subfolder (none when empty); the path sent for the dump is
    // then the folder before it, a separator and sentTail.
    QString enterDumpSubfolder(const QString &subfolder, const QString &sentTail);

    std::unique_ptr<QTemporaryDir> folder; // the program's working directory
    QString dumpFolder;                    // inside it, as the host names it
};

void TestEndToEnd::initTestCase()
{
    const QString failure = ProgramRun::setUpFailure();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

void TestEndToEnd::init()
{
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
    dumpFolder = QDir::toNativeSeparators(folder->filePath(dumpFolderName));
    QVERIFY(QDir().mkpath(dumpFolder));
}

QStringList TestEndToEnd::positional(const QString &baseName, int count) const
{
    const QStringList all = {"Vistrel Studio", "2.4.1",  ProgramRun::systemName(),  "fr",
                             dumpFolder,       baseName, "Saved, then it crashed.", "1"};
    return all.mid(0, count);
}

void TestEndToEnd::dumpNameRows() const
{
    QTest::addColumn<QString>("subfolder"); // of the dump folder, where the host wrote the dump
    QTest::addColumn<QString>("baseName");
    QTest::addColumn<QString>("sentTail"); // subfolder and name as the filename attribute has them
    QTest::newRow("asNamed") << ""
                             << "crash1"
                             << "crash1.dmp";
    if (fileNamesMayHoldQuotes())
        QTest::newRow("quotes") << "a\"b'c"
                                << "na\"me;x=y"
                                << "a%22b'c/na%22me;x=y.dmp";
}

QString TestEndToEnd::enterDumpSubfolder(const QString &subfolder, const QString &sentTail)
{
    const QString sent = QDir::toNativeSeparators(dumpFolder + '/' + sentTail);
    if (!subfolder.isEmpty()) {
        dumpFolder = QDir::toNativeSeparators(dumpFolder + '/' + subfolder);
        if (!QDir().mkpath(dumpFolder))
            return QString();
    }
    return sent;
}

QByteArray TestEndToEnd::threeReportsToday() const
{
    const QByteArray checkpoint = "GBP1\r\n" + todaysKey().toLatin1() + "\r\n3\r\n";
    return writeFile(folder->filePath("checkpoint"), checkpoint) ? checkpoint : QByteArray();
}

void TestEndToEnd::tooFewArguments_data()
{
    QTest::addColumn<Build>("build");
    QTest::addColumn<QStringList>("arguments"); // "DUMPS" stands for the dump folder
    QTest::newRow("shipped, five")
        << Build::Shipped << QStringList{"Vistrel", "2", "OS", "en", "DUMPS"};
    QTest::newRow("five") << Build::Test << QStringList{"Vistrel", "2", "OS", "en", "DUMPS"};
    QTest::newRow("none") << Build::Test << QStringList();
    QTest::newRow("five and a toolkit option")
        << Build::Test
        << QStringList{"Vistrel Studio", "-style", "fusion", "2.4.1", "OS", "en", "DUMPS"};
}

void TestEndToEnd::tooFewArguments()
{
    QFETCH(Build, build);
    QFETCH(QStringList, arguments);
    arguments.replaceInStrings("DUMPS", dumpFolder);
    ProgramRun run(build, folder->path());
    QVERIFY(run.start(arguments, {"wait-shown Dialog"}));
    QVERIFY(run.waitForExit());
    QCOMPARE(run.exitCode(), 1);
    // The application object existed, and nothing was shown or written.
    if (ProgramRun::observes(build))
        QCOMPARE(run.observations(), QList<QStringList>({{"started"}}));
    QCOMPARE(run.standardError(), QByteArray());
}

void TestEndToEnd::window_data()
{
    QTest::addColumn<QStringList>("arguments"); // "DUMPS" stands for the dump folder
    QTest::addColumn<QString>("description");
    QTest::addColumn<bool>("actionsEnabled");

    const QStringList eight = {"Vistrel Studio",          "2.4.1", "OS", "en", "DUMPS", "crash1",
                               "Saved, then it crashed.", "1"};
    QTest::newRow("six") << QStringList(eight.mid(0, 6)) << "" << false;
    QTest::newRow("seven") << QStringList(eight.mid(0, 7)) << "Saved, then it crashed." << false;
    QTest::newRow("nine, the last ignored")
        << eight + QStringList{"0"} << "Saved, then it crashed." << true;
    QTest::newRow("toolkit option among them")
        << QStringList{"Vistrel Studio", "-style", "fusion", "2.4.1", "OS", "en", "DUMPS", "crash1"}
        << "" << false;
    const QString quoted = "He said \"stop\" at C:\\work\\ and \\\"then\\\" C:\\";
    QTest::newRow("quotes and backslashes in the description")
        << QStringList(eight.mid(0, 6)) + QStringList{quoted, "1"} << quoted << true;
}

// The texts, states and object names as the running program has them.
void TestEndToEnd::window()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, description);
    QFETCH(bool, actionsEnabled);
    arguments.replaceInStrings("DUMPS", dumpFolder);
    const QString dump = dumpPath("crash1");
    QVERIFY(writeFile(dump, "MDMP\x93\xa7"));

    ProgramRun run(Build::Test, folder->path());
    QStringList script = {"wait-shown Dialog"};
    for (const char *name : {"Dialog", "program", "label", "label_2", "lineEdit", "label_4",
                             "lineEditEmail", "label_5", "label_3", "descriptionTextEdit",
                             "uploadButton", "pushButtonDelete", "pushButtonClose"})
        script << QString("read %1").arg(name);
    script << "mark read"
           << "wait-signal close"
           << "close Dialog";
    QVERIFY(run.start(arguments, script));
    QVERIFY2(!run.waitFor("mark").isEmpty(), run.standardError());
    // The title as the window system has it.
    QVERIFY(!run.waitForWindow(windowTitle).isEmpty());
    run.signal("close");

    const auto state = [&](const char *name) { return run.waitFor("state", name).mid(2); };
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
    // The form's buttons are connected by name without a word on standard error.
    const QByteArray errors = run.standardError();
    QVERIFY2(!errors.contains("connectSlotsByName"), errors.constData());
}

void TestEndToEnd::reportActionsFlag_data()
{
    QTest::addColumn<QString>("flag");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("1") << "1" << true;
    QTest::newRow("7") << "7" << true;
    QTest::newRow("-1") << "-1" << true;
    QTest::newRow("0") << "0" << false;
    QTest::newRow("abc") << "abc" << false;
    QTest::newRow("0x10") << "0x10" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("99999999999") << "99999999999" << false;
}

void TestEndToEnd::reportActionsFlag()
{
    QFETCH(QString, flag);
    QFETCH(bool, enabled);
    ProgramRun run(Build::Test, folder->path());
    QVERIFY(run.start(positional("crash1", 6) << "" << flag,
                      {"wait-shown Dialog", "type lineEditEmail someone@example.org",
                       "type descriptionTextEdit Exporting.\\nThen it stopped.",
                       "read uploadButton", "read pushButtonDelete", "read lineEdit",
                       "read lineEditEmail", "read descriptionTextEdit", "close Dialog"}));
    const QString expected = enabled ? "1" : "0";
    for (const char *name : {"uploadButton", "pushButtonDelete", "lineEdit", "lineEditEmail"})
        QCOMPARE(run.waitFor("state", name).value(2), expected);
    // Typing reaches the e-mail field only while it is enabled; the description always.
    QCOMPARE(run.waitFor("state", "lineEditEmail").value(4),
             enabled ? QStringLiteral("someone@example.org") : QString());
    QCOMPARE(run.waitFor("state", "descriptionTextEdit").mid(2),
             QStringList({"1", "1", "Exporting.\nThen it stopped."}));
    QVERIFY(run.waitForExit());
    QCOMPARE(run.exitCode(), 0);
}

void TestEndToEnd::closing_data()
{
    QTest::addColumn<Build>("build");
    QTest::addColumn<QString>("way");
    QTest::newRow("Close button") << Build::Test << "button";
    QTest::newRow("Escape key") << Build::Test << "escape";
    QTest::newRow("close request") << Build::Test << "request";
    QTest::newRow("shipped, close request") << Build::Shipped << "request";
}

// Each way of closing ends the program with 0 and the dump deleted.
void TestEndToEnd::closing()
{
    QFETCH(Build, build);
    QFETCH(QString, way);
    const QString dump = dumpPath("crash1");
    QVERIFY(writeFile(dump, "MDMP\x93\xa7"));
    ProgramRun run(build, folder->path());
    QVERIFY(run.start(positional("crash1", 8),
                      {"wait-shown Dialog", "geometry pushButtonClose", "mark ready"}));
    const QString window = run.waitForWindow(windowTitle);
    QVERIFY2(!window.isEmpty(), run.standardError());
    if (ProgramRun::observes(build))
        QVERIFY(!run.waitFor("mark").isEmpty());
    QVERIFY(run.closeWindow(way, window, run.waitFor("geometry", "pushButtonClose", 0)));

    QVERIFY(run.waitForExit());
    QCOMPARE(run.exitCode(), 0);
    QVERIFY(!QFile::exists(dump));
}

void TestEndToEnd::closingDuringUpload_data()
{
    QTest::addColumn<QString>("way");
    QTest::newRow("Close button") << "button";
    QTest::newRow("Escape key") << "escape";
    QTest::newRow("close request") << "request";
}

// Closed in the middle of the send, to a server that reads no body: the upload stops, the
// program ends with 0 and the dump is gone, removed only after the upload closed it, with no
// message box on the way.
void TestEndToEnd::closingDuringUpload()
{
    QFETCH(QString, way);
    const QString requests = folder->filePath("requests");
    LoopbackServer server;
    QVERIFY(startScriptedServer(server, loggedScenario({"deaf"}, requests)));
    const QString dump = dumpPath("crash1");
    QVERIFY(writeFile(dump, QByteArray(32 * 1024 * 1024, '\x5a')));
    const QByteArray checkpoint = threeReportsToday();
    QVERIFY(!checkpoint.isEmpty());

    ProgramRun run(Build::Test, folder->path());
    run.setUploadPort(server.port());
    QVERIFY(run.start(positional("crash1", 8),
                      {"wait-shown Dialog", "geometry pushButtonClose", "click uploadButton",
                       "wait-shown cancelUploadButton", "mark sending"}));
    QVERIFY2(!run.waitFor("mark", "sending").isEmpty(), run.standardError());
    QVERIFY(run.closeWindow(way, run.waitForWindow(windowTitle),
                            run.waitFor("geometry", "pushButtonClose")));

    QVERIFY(run.waitForExit());
    QCOMPARE(run.exitCode(), 0);
    QVERIFY(!QFile::exists(dump));
    QCOMPARE(uploadsIn(requests), 1);
    // Where the driver watches removals: the sending thread had let go of the file by then.
    // (Windows refuses to delete a file that the upload still holds open: the dump being gone
    // says the same there.)
    if (ProgramRun::watchesRemovals())
        QCOMPARE(run.waitFor("removed").mid(1), QStringList({dump, "0"}));
    QCOMPARE(messageBoxes(run), 0);
    QCOMPARE(readFile(folder->filePath("checkpoint")), checkpoint);
}

// The server has the whole report and holds its answer: meanwhile the window repaints, moves,
// takes real keyboard input, and its Cancel ends the wait without a message box.
void TestEndToEnd::servedWhileWaiting()
{
    const QString requests = folder->filePath("requests");
    LoopbackServer server;
    QVERIFY(startScriptedServer(server, loggedScenario({"silent"}, requests)));
    const QString dump = dumpPath("crash1");
    QVERIFY(writeFile(dump, QByteArray(1024 * 1024, '\x5a')));
    const QByteArray checkpoint = threeReportsToday();
    QVERIFY(!checkpoint.isEmpty());

    ProgramRun run(Build::Test, folder->path());
    run.setUploadPort(server.port());
    QVERIFY(run.start(positional("crash1", 8), {"wait-shown Dialog",
                                                "click uploadButton",
                                                "wait-shown cancelUploadButton",
                                                "wait-text uploadProgressText Waiting",
                                                "read uploadProgressText",
                                                "read uploadButton",
                                                "paints Dialog",
                                                "geometry lineEditEmail",
                                                "mark waiting",
                                                "wait-signal moved",
                                                "geometry Dialog",
                                                "paints Dialog",
                                                "read lineEditEmail",
                                                "geometry cancelUploadButton",
                                                "mark checked",
                                                "wait-enabled uploadButton",
                                                "read uploadButton",
                                                "wait-gone cancelUploadButton",
                                                "mark cancelled",
                                                "close Dialog"}));
    QVERIFY2(!run.waitFor("mark", "waiting", 60000).isEmpty(), run.standardError());
    QCOMPARE(uploadsIn(requests), 1);
    QCOMPARE(run.waitFor("state", "uploadButton").value(2), "0");
    QCOMPARE(run.waitFor("state", "uploadProgressText").value(4), "Waiting for the answer");
    const int paintsBefore = run.waitFor("paints").value(2).toInt();

    // Real X input while the upload is in flight.
    const QString shown = run.waitForWindow(windowTitle);
    const QString window = run.xWindow(shown);
    QVERIFY(!window.isEmpty());
    // No window manager gives the window the focus: the X server's focus says where keys go.
    QVERIFY(run.xdotool({"windowfocus", "--sync", window}));
    QVERIFY(run.click(run.waitFor("geometry", "lineEditEmail")));
    QVERIFY(run.xdotool({"type", "--delay", "5", "ana@example.org"}));
    QVERIFY(run.placeWindow(shown, QRect(40, 30, 800, 600)));
    run.signal("moved");

    QVERIFY(!run.waitFor("mark", "checked").isEmpty());
    QList<QStringList> paints;
    for (const QStringList &fields : run.observations())
        if (fields[0] == "paints")
            paints << fields;
    QCOMPARE(paints.size(), 2);
    QVERIFY2(paints[1][2].toInt() > paintsBefore, qPrintable(paints[1][2]));
    QCOMPARE(run.waitFor("geometry", "Dialog").mid(2), QStringList({"40", "30", "800", "600"}));
    QCOMPARE(run.waitFor("state", "lineEditEmail").value(4), "ana@example.org");

    QVERIFY(run.click(run.waitFor("geometry", "cancelUploadButton")));
    QVERIFY2(!run.waitFor("mark", "cancelled").isEmpty(), run.standardError());
    QCOMPARE(messageBoxes(run), 0);
    QVERIFY(run.waitForExit());
    QCOMPARE(run.exitCode(), 0);
    QCOMPARE(readFile(folder->filePath("checkpoint")), checkpoint);
    QVERIFY(!QFile::exists(dump));
}

// The server takes no body: the send is stuck part of the way, and the dialog says how far.
void TestEndToEnd::progressAndCancelWhileSending()
{
    const QString requests = folder->filePath("requests");
    LoopbackServer server;
    QVERIFY(startScriptedServer(server, loggedScenario({"deaf"}, requests)));
    QVERIFY(writeFile(dumpPath("crash1"), QByteArray(32 * 1024 * 1024, '\x5a')));
    const QByteArray checkpoint = threeReportsToday();
    QVERIFY(!checkpoint.isEmpty());

    ProgramRun run(Build::Test, folder->path());
    run.setUploadPort(server.port());
    QVERIFY(run.start(positional("crash1", 8),
                      {"wait-shown Dialog", "geometry Dialog", "mark before", "click uploadButton",
                       "wait-shown cancelUploadButton", "wait-shown uploadProgressBar",
                       "read uploadProgressText", "geometry Dialog", "geometry cancelUploadButton",
                       "mark sending", "wait-enabled uploadButton", "read uploadButton",
                       "wait-gone cancelUploadButton", "mark cancelled", "wait-signal again",
                       "click uploadButton", "wait-shown cancelUploadButton", "mark again",
                       "close Dialog"}));
    QVERIFY2(!run.waitFor("mark", "sending").isEmpty(), run.standardError());
    const QString progress = run.waitFor("state", "uploadProgressText").value(4);
    const QRegularExpressionMatch figures =
        QRegularExpression("^(\\d+)[.,]\\d of 32[.,]0 MB sent$").match(progress);
    QVERIFY2(figures.hasMatch(), qPrintable(progress));
    QVERIFY(figures.captured(1).toInt() < 32);
    // The progress fits in the button row: the window keeps its place and size.
    QList<QStringList> geometries;
    for (const QStringList &fields : run.observations())
        if (fields[0] == "geometry" && fields[1] == "Dialog")
            geometries << fields;
    QCOMPARE(geometries.size(), 2);
    QCOMPARE(geometries[1], geometries[0]);

    QVERIFY(run.click(run.waitFor("geometry", "cancelUploadButton")));
    QVERIFY2(!run.waitFor("mark", "cancelled").isEmpty(), run.standardError());
    QCOMPARE(messageBoxes(run), 0);
    QCOMPARE(run.waitFor("state", "uploadButton").mid(2), QStringList({"1", "1", "Upload"}));
    QCOMPARE(uploadsIn(requests), 1);

    // Upload works again: the whole report goes out anew.
    run.signal("again");
    QVERIFY2(!run.waitFor("mark", "again").isEmpty(), run.standardError());
    QTRY_COMPARE_WITH_TIMEOUT(uploadsIn(requests), 2, 10000);
    QVERIFY(run.waitForExit());
    QCOMPARE(run.exitCode(), 0);
    QCOMPARE(readFile(folder->filePath("checkpoint")), checkpoint);
}

void TestEndToEnd::compressedProgressFits_data()
{
    QTest::addColumn<QString>("setting"); // NAME=VALUE in the program's environment, if any
    QTest::newRow("default font") << QString();
    QTest::newRow("scale 2") << "QT_SCALE_FACTOR=2";
    QTest::newRow("fonts at 144 dpi") << "QT_FONT_DPI=144";
}

// A compressed report's progress tells both sizes, and its row fits in the window: the window
// keeps its place and size while the row is there and after it has gone. The server takes no
// body, so the row stays until Cancel.
void TestEndToEnd::compressedProgressFits()
{
    QFETCH(QString, setting);
    const QString requests = folder->filePath("requests");
    LoopbackServer server;
    QVERIFY(startScriptedServer(server, loggedScenario({"deaf"}, requests)));
    // Letters at random: the body comes to some 60 % of the dump, more than the sockets hold.
    QByteArray dump(48 * 1024 * 1024, Qt::Uninitialized);
    quint32 state = 12345;
    for (char &byte : dump) {
        state = state * 1103515245u + 12345u;
        byte = char('a' + (state >> 16) % 26);
    }
    QFile dumpFile(dumpPath("crash1"));
    QVERIFY2(dumpFile.open(QIODevice::WriteOnly) && dumpFile.write(dump) == dump.size(),
             qPrintable(dumpFile.errorString() + " " + dumpPath("crash1")));
    dumpFile.close();
    const QByteArray checkpoint = threeReportsToday();
    QVERIFY(!checkpoint.isEmpty());

    ProgramRun run(Build::Compressed, folder->path());
    run.setUploadPort(server.port());
    if (!setting.isEmpty())
        run.setEnvironment(setting.section('=', 0, 0), setting.section('=', 1));
    // The driver's click on Cancel: at scale 2 the window is larger than the X screen.
    QVERIFY(run.start(positional("crash1", 8),
                      {"wait-shown Dialog", "geometry Dialog", "click uploadButton",
                       "wait-shown cancelUploadButton", "wait-text uploadProgressText compression",
                       "read uploadProgressText", "geometry Dialog", "geometry uploadProgressText",
                       "geometry pushButtonClose", "mark sending", "wait-signal cancel",
                       "click cancelUploadButton", "wait-gone cancelUploadButton",
                       "geometry Dialog", "mark cancelled", "close Dialog"}));
    QVERIFY2(!run.waitFor("mark", "sending", 60000).isEmpty(), run.standardError());
    const QString progress = run.waitFor("state", "uploadProgressText").value(4);
    QVERIFY2(QRegularExpression("^\\d+[.,]\\d of \\d+[.,]\\d MB sent \\(48[.,]0 MB before "
                                "compression\\)$")
                 .match(progress)
                 .hasMatch(),
             qPrintable(progress));
    const auto rect = [](const QStringList &geometry) {
        return QRect(geometry.value(2).toInt(), geometry.value(3).toInt(),
                     geometry.value(4).toInt(), geometry.value(5).toInt());
    };
    QList<QRect> window;
    for (const QStringList &fields : run.observations())
        if (fields[0] == "geometry" && fields[1] == "Dialog")
            window << rect(fields);
    QCOMPARE(window.size(), 2);
    const QString sizes = QStringLiteral("window %1 x %2 before, %3 x %4 while sending")
                              .arg(window[0].width())
                              .arg(window[0].height())
                              .arg(window[1].width())
                              .arg(window[1].height());
    qInfo("%s", qPrintable(sizes));
    QCOMPARE(window[1], window[0]);
    QVERIFY2(window[0].contains(rect(run.waitFor("geometry", "uploadProgressText"))),
             qPrintable(sizes));
    QVERIFY2(window[0].contains(rect(run.waitFor("geometry", "pushButtonClose"))),
             qPrintable(sizes));

    run.signal("cancel");
    QVERIFY2(!run.waitFor("mark", "cancelled").isEmpty(), run.standardError());
    window.clear();
    for (const QStringList &fields : run.observations())
        if (fields[0] == "geometry" && fields[1] == "Dialog")
            window << rect(fields);
    QCOMPARE(window.size(), 3);
    QCOMPARE(window[2], window[0]);
    QCOMPARE(messageBoxes(run), 0);
    QVERIFY(run.waitForExit());
    QCOMPARE(run.exitCode(), 0);
    QCOMPARE(readFile(folder->filePath("checkpoint")), checkpoint);
}

void TestEndToEnd::upload_data()
{
    dumpNameRows();
}

// The report goes to the reference collector, which stores it byte for byte under the whole
// name of the file; the answer is shown and the day's count written.
void TestEndToEnd::upload()
{
    QFETCH(QString, subfolder);
    QFETCH(QString, baseName);
    QFETCH(QString, sentTail);
    QVERIFY(!enterDumpSubfolder(subfolder, sentTail).isEmpty());
    const QString data = folder->filePath("collected");
    LoopbackServer server;
    QVERIFY(startReferenceCollector(server, data.toStdString()));

    const QByteArray dump = sampleDump();
    const QString dumpFile = dumpPath(baseName);
    QVERIFY(writeFile(dumpFile, dump));
    const QString keyBefore = todaysKey();

    ProgramRun run(Build::Test, folder->path());
    run.setUploadPort(server.port());
    // The driver types ASCII only: the rest of the description comes from the command line.
    const QString description = QStringLiteral(
        "Saved the file,\nthen it crashed. \u00e9\u4e2d \u03a9\u03bc\u03ad\u03b3\u03b1");
    QVERIFY(run.start(positional(baseName, 6) + QStringList{description, "1"},
                      {"wait-shown Dialog", "read lineEdit", "type lineEditEmail ana@example.org",
                       "click uploadButton", "wait-messagebox", "close-messagebox",
                       "read uploadButton", "close Dialog"}));
    QCOMPARE(run.waitFor("state", "lineEdit").value(4), dumpFile);
    // An upload may take its time; the box comes when it has ended.
    const QStringList box = run.waitFor("messagebox", QString(), 60000);
    QVERIFY2(!box.isEmpty(), run.standardError());
    QCOMPARE(box.mid(1, 2), QStringList({"information", "Report upload"}));
    QCOMPARE(box[4], "1");
    QCOMPARE(run.waitFor("state", "uploadButton").value(2), "0");
    QVERIFY(run.waitForExit());
    QCOMPARE(run.exitCode(), 0);
    const QString keyAfter = todaysKey();

    const QJsonObject fields = {{"prod", "Vistrel Studio"},
                                {"ver", "2.4.1"},
                                {"os", ProgramRun::systemName()},
                                {"comments_", "ana@example.org\n" + description}};
    verifyCollectedReport(data, box[3], dump, fields, sentTail.section('/', -1));
    // In the program's working directory, not beside the dump; the dump is gone.
    verifyOneReportCounted(folder->filePath("checkpoint"), keyBefore, keyAfter);
    QVERIFY(!QFile::exists(dumpFolder + "/checkpoint"));
    QVERIFY(!QFile::exists(dumpFile));
}

void TestEndToEnd::filePartName_data()
{
    dumpNameRows();
}

// The file part's filename is the dump's whole path as the dialog shows it: the program runs in
// a folder of its own, away from the dump, where a collector that keeps the last part would not
// show a slot that sent or read the base name only.
void TestEndToEnd::filePartName()
{
    QFETCH(QString, subfolder);
    QFETCH(QString, baseName);
    QFETCH(QString, sentTail);
    const QString sent = enterDumpSubfolder(subfolder, sentTail);
    QVERIFY(!sent.isEmpty());
    const QString shown = dumpPath(baseName);
    const QString records = folder->filePath("records");
    QVERIFY(QDir().mkpath(records));
    LoopbackServer server;
    QVERIFY(startScriptedServer(server, {"--lifetime", "120", "--record-dir", records.toStdString(),
                                         "--default", "record", "upload"}));
    const QByteArray dump("MDMP\x93\xa7\0\0 crash1 \r\n", 18);
    QVERIFY(writeFile(shown, dump));

    ProgramRun run(Build::Test, folder->path());
    run.setUploadPort(server.port());
    QVERIFY(run.start(positional(baseName, 8),
                      {"wait-shown Dialog", "read lineEdit", "click uploadButton",
                       "wait-messagebox", "close-messagebox", "close Dialog"}));
    QCOMPARE(run.waitFor("state", "lineEdit").value(4), shown);
    // The answer arrives once the upload is done; the recording is complete by then.
    const QStringList box = run.waitFor("messagebox", QString(), 60000);
    QVERIFY2(!box.isEmpty(), run.standardError());
    QCOMPARE(box.mid(1, 3), QStringList({"information", "Report upload", "recorded upload"}));
    QVERIFY(run.waitForExit());
    QCOMPARE(run.exitCode(), 0);

    const QByteArray body = readFile(records + "/upload.body");
    const QByteArray part = "Content-Disposition: form-data; name=\"upload_file_minidump\"; "
                            "filename=\"" +
                            sent.toUtf8() +
                            "\"\r\n"
                            "Content-Type: application/octet-stream\r\n\r\n" +
                            dump + "\r\n--";
    QVERIFY2(body.contains(part), body.constData());
}

// The request line carries the upload URL's path and query as given.
void TestEndToEnd::pathWithQuery()
{
    const QString requests = folder->filePath("requests");
    LoopbackServer server;
    QVERIFY(startScriptedServer(server, loggedScenario({"reply", "200", "Thank you"}, requests)));
    QVERIFY(writeFile(dumpPath("crash1"), sampleDump()));

    ProgramRun run(Build::QueryPath, folder->path());
    run.setUploadPort(server.port());
    QVERIFY(run.start(positional("crash1", 8),
                      {"wait-shown Dialog", "click uploadButton", "wait-messagebox",
                       "close-messagebox", "close Dialog"}));
    QCOMPARE(run.waitFor("messagebox", QString(), 60000).value(3), "Thank you");
    QVERIFY(run.waitForExit());
    QCOMPARE(readFile(requests), QByteArray("POST " UPLOAD_PATH_WITH_QUERY " HTTP/1.1\n"));
}

void TestEndToEnd::serverFailure_data()
{
    QTest::addColumn<QStringList>("scenario"); // empty: a port where nothing listens
    QTest::addColumn<QString>("baseName");
    QTest::addColumn<bool>("dumpPresent");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("uploadsPerClick"); // what reaches the server

    const QStringList thanks = {"reply", "200", "Thank you"};
    QTest::newRow("404") << QStringList{"reply", "404", "Not found"} << "crash1" << true
                         << "The server answered with status 404." << 1;
    QTest::newRow("500") << QStringList{"reply", "500", "Internal error"} << "crash1" << true
                         << "The server answered with status 500." << 1;
    QTest::newRow("short body") << QStringList{"short", "200", "100", "Thank you"} << "crash1"
                                << true << "The server's answer was cut short." << 1;
    QTest::newRow("answer without end") << QStringList{"endless", "200"} << "crash1" << true
                                        << "The server's answer was too large." << 1;
    QTest::newRow("refused") << QStringList() << "crash1" << true
                             << "The server refused the connection or cannot be reached." << 0;
    QTest::newRow("report missing")
        << thanks << "crash1" << false << "The report file could not be read." << 0;
    // DIR/.dmp exists, but the user was shown no path: it is neither sent nor removed.
    QTest::newRow("no base name") << thanks << "" << true << "There is no report file to send."
                                  << 0;
}

// Each click shows the warning with the reason as its detailed text, and leaves Upload enabled
// and the day's count as it was; the second click sends the whole report again.
void TestEndToEnd::serverFailure()
{
    QFETCH(QStringList, scenario);
    QFETCH(QString, baseName);
    QFETCH(bool, dumpPresent);
    QFETCH(QString, reason);
    QFETCH(int, uploadsPerClick);

    const QString requests = folder->filePath("requests");
    LoopbackServer server;
    if (!scenario.isEmpty())
        QVERIFY(startScriptedServer(server, loggedScenario(scenario, requests)));
    if (dumpPresent)
        QVERIFY(writeFile(dumpPath(baseName), sampleDump()));
    // A failure must not touch the day's count.
    const QByteArray checkpoint = threeReportsToday();
    QVERIFY(!checkpoint.isEmpty());

    ProgramRun run(Build::Test, folder->path());
    run.setUploadPort(scenario.isEmpty() ? unusedLoopbackPort() : server.port());
    QStringList script = {"wait-shown Dialog", "type lineEditEmail ana@example.org"};
    for (int click = 1; click <= 2; ++click)
        script << "click uploadButton"
               << "wait-messagebox"
               << "close-messagebox"
               << "read uploadButton" << QString("mark %1").arg(click)
               << QString("wait-signal after%1").arg(click);
    script << "close Dialog";
    QVERIFY(run.start(positional(baseName, 8), script));

    for (int click = 1; click <= 2; ++click) {
        QVERIFY2(!run.waitFor("mark", QString::number(click), 60000).isEmpty(),
                 run.standardError());
        int boxes = 0;
        for (const QStringList &fields : run.observations()) {
            if (fields[0] == "messagebox") {
                ++boxes;
                QCOMPARE(fields.mid(1),
                         QStringList({"warning", "Report upload", failureText, "1"}));
            }
            // The reason first; the client's own words may follow on a line of their own.
            if (fields[0] == "details")
                QCOMPARE(fields.value(1).section('\n', 0, 0), reason);
            if (fields[0] == "state")
                QCOMPARE(fields.mid(2), QStringList({"1", "1", "Upload"}));
        }
        QCOMPARE(boxes, click);
        QCOMPARE(uploadsIn(requests), click * uploadsPerClick);
        QCOMPARE(readFile(folder->filePath("checkpoint")), checkpoint);
        run.signal(QString("after%1").arg(click));
    }
    QVERIFY(run.waitForExit());
    QCOMPARE(run.exitCode(), 0);
    // Removed on closing; without a base name nothing is removed.
    QCOMPARE(QFile::exists(dumpPath(baseName)), dumpPresent && baseName.isEmpty());
}

void TestEndToEnd::wholeText_data()
{
    QTest::addColumn<QString>("setting"); // NAME=VALUE in the program's environment, if any
    QTest::addColumn<bool>("formFits");   // the form fits in the size it was designed for

    // Debian's default font is larger than the 8-point font the form was drawn with.
    QTest::newRow("default font") << QString() << false;
    QTest::newRow("scale 1.5") << "QT_SCALE_FACTOR=1.5" << false;
    QTest::newRow("scale 2") << "QT_SCALE_FACTOR=2" << false;
    QTest::newRow("small font") << "QT_FONT_DPI=48" << true;
}

// The dialog starts large enough for every label's text, and no smaller than it was designed.
void TestEndToEnd::wholeText()
{
    QFETCH(QString, setting);
    QFETCH(bool, formFits);
    ProgramRun run(Build::Test, folder->path());
    if (!setting.isEmpty())
        run.setEnvironment(setting.section('=', 0, 0), setting.section('=', 1));
    QVERIFY(run.start(positional("crash1", 8),
                      {"wait-shown Dialog", "geometry Dialog", "heights Dialog", "close Dialog"}));
    QVERIFY2(run.waitForExit(), run.standardError());
    QCOMPARE(run.exitCode(), 0);

    const QStringList geometry = run.waitFor("geometry", "Dialog");
    QVERIFY(!geometry.isEmpty());
    const QSize size(geometry[4].toInt(), geometry[5].toInt());
    const QString dialog = QStringLiteral("dialog %1 x %2").arg(size.width()).arg(size.height());
    QVERIFY2(size.width() >= 487 && size.height() >= 364, qPrintable(dialog));
    if (formFits)
        QCOMPARE(size, QSize(487, 364));

    int wrapping = 0;
    for (const QStringList &fields : run.observations()) {
        if (fields.value(0) != "height" || fields.value(2) != "QLabel")
            continue;
        const int height = fields[4].toInt(), needed = fields[5].toInt();
        const QString label = fields[1] + " is " + fields[4] + " high and needs " + fields[5] +
                              " at its width " + fields[3] + ", " + dialog;
        QVERIFY2(height >= needed, qPrintable(label));
        wrapping += needed > 0;
    }
    QVERIFY(wrapping > 0); // the explanation wraps: the check above had something to check
}

void TestEndToEnd::keys_data()
{
    QTest::addColumn<KeyCase>("keyCase");
    for (const KeyCase &keyCase : keyCases())
        QTest::newRow(qPrintable(keyCase.name)) << keyCase;
}

// Real keys on the program's window, with the focus where each case of keycases.h puts it.
void TestEndToEnd::keys()
{
    QFETCH(KeyCase, keyCase);
    const QString dump = dumpPath("crash1");
    QVERIFY(writeFile(dump, QByteArray(1024 * 1024, '\x5a')));
    LoopbackServer server;
    const QString requests = folder->filePath("requests");
    QVERIFY(keyCase.scenario.isEmpty() ||
            startScriptedServer(server, loggedScenario(keyCase.scenario, requests)));

    ProgramRun run(Build::Test, folder->path());
    run.setUploadPort(server.port());
    QVERIFY(run.start(positional("crash1", 6) + QStringList{keyCaseDescription, "1"},
                      keyCaseScript(keyCase)));
    checkBeforeKeys(keyCase, run.driver(), requests);
    if (QTest::currentTestFailed())
        return;
    // No window manager gives the window the focus: the X server's focus says where keys go.
    const QString window = run.xWindow(run.waitForWindow(windowTitle));
    QVERIFY(!window.isEmpty());
    QVERIFY(run.xdotool(QStringList{"windowfocus", "--sync", window, "key", "--delay", "100"} +
                        keyCase.keys));
    if (keyCase.stillOpen) {
        run.signal("pressed");
        checkAfterKeys(keyCase, run.driver(), requests, dump);
        if (QTest::currentTestFailed())
            return;
        run.signal("end");
    }
    // Closed by its keys, the window goes with no go-ahead: the script still waits for one.
    QVERIFY(run.waitForExit());
    QCOMPARE(run.exitCode(), 0);
    QVERIFY(!QFile::exists(dump));
}

// What a screen reader gets from the running program: the fields named by their captions, the
// explanation's text, and the progress row's figures as the bar's name beside its value.
void TestEndToEnd::accessibleNames()
{
    QVERIFY(writeFile(dumpPath("crash1"), QByteArray(1024 * 1024, '\x5a')));
    LoopbackServer server;
    QVERIFY(startScriptedServer(server, loggedScenario({"silent"}, folder->filePath("requests"))));

    ProgramRun run(Build::Test, folder->path());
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
    QVERIFY(run.start(positional("crash1", 6) + QStringList{"", "1"}, script));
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

void TestEndToEnd::saveCopy_data()
{
    QTest::addColumn<QString>("typed");  // into the save dialog; empty: its own offer
    QTest::addColumn<QString>("copy");   // where the copy is then: DOCUMENTS or FOLDER/...
    QTest::addColumn<QString>("reason"); // said by the failure box, when the copy fails

    QTest::newRow("offered name in the documents folder") << ""
                                                          << "DOCUMENTS/crash1.dmp"
                                                          << "";
    // Under Wine the desktop's own save dialog takes the name and checks its folder itself.
    if (!ProgramRun::savesThroughQtDialog())
        return;
    QTest::newRow("another place") << "FOLDER/kept/report copy.dmp"
                                   << "FOLDER/kept/report copy.dmp"
                                   << "";
    // Fails for root too: the folder is a regular file.
    QTest::newRow("folder that is a file") << "FOLDER/file/crash1.dmp"
                                           << "" << QString::fromLocal8Bit(strerror(ENOTDIR));
}

// After a failed upload the user saves a copy with the mouse and the keyboard, through the save
// dialog the platform gives; the copy is the dump's bytes and stays after the program has ended
// and removed the dump.
void TestEndToEnd::saveCopy()
{
    QFETCH(QString, typed);
    QFETCH(QString, copy);
    QFETCH(QString, reason);
    typed.replace("FOLDER", folder->path());

    LoopbackServer server;
    QVERIFY(startScriptedServer(
        server, loggedScenario({"reply", "500", "Internal error"}, folder->filePath("requests"))));
    const QByteArray dump = sampleDump();
    const QString dumpFile = dumpPath("crash1");
    QVERIFY(writeFile(dumpFile, dump));
    QVERIFY(QDir(folder->path()).mkpath("kept"));
    QVERIFY(writeFile(folder->filePath("file"), "a file, not a folder"));

    ProgramRun run(Build::Test, folder->path());
    const QString documents = run.documentsFolder();
    QVERIFY(!documents.isEmpty());
    copy.replace("DOCUMENTS", documents).replace("FOLDER", folder->path());
    QFile::remove(documents + "/crash1.dmp"); // under Wine the prefix outlives the case
    // What the copy's folder held before: under Wine the prefix's documents hold other files.
    const auto entries = [](const QString &folder) {
        QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        names.sort();
        return names;
    };
    const QString copyFolder = copy.isEmpty() ? documents : QFileInfo(copy).absolutePath();
    const QStringList before = entries(copyFolder);
    run.setUploadPort(server.port());
    QStringList script = {"wait-shown Dialog", "geometry uploadButton", "wait-messagebox",
                          "geometry saveCopyButton", "wait-signal saved"};
    if (!reason.isEmpty())
        script << "wait-messagebox"
               << "mark failure box"
               << "close-messagebox";
    script << "wait-messagebox"
           << "mark warning again"
           << "close-messagebox"
           << "close Dialog";
    QVERIFY(run.start(positional("crash1", 8), script));

    QVERIFY2(run.click(run.waitFor("geometry", "uploadButton")), run.standardError());
    QVERIFY(run.click(run.waitFor("geometry", "saveCopyButton", 60000)));
    const QString window = run.xWindow(run.waitForWindow("Save a Copy of the Report"));
    QVERIFY2(!window.isEmpty(), "no save dialog");
    // The file name field has the focus; what is typed replaces the offered name.
    QVERIFY(run.xdotool({"windowfocus", "--sync", window}));
    if (!typed.isEmpty()) {
        QVERIFY(run.xdotool({"key", "ctrl+a"}));
        QVERIFY(run.xdotool({"type", "--delay", "5", typed})); // takes every argument as text
    }
    QVERIFY(run.xdotool({"key", "Return"}));
    run.signal("saved");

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
    if (run.waitFor("mark", "warning again", 60000).isEmpty()) {
        for (const QStringList &fields : run.observations())
            qInfo() << fields;
        QFAIL("the warning did not come back");
    }
    QVERIFY(run.waitForExit());
    QCOMPARE(run.exitCode(), 0);

    QVERIFY(!QFile::exists(dumpFile));
    // The copy, and nothing else, is new in its folder: no file left half-written.
    QStringList expected = before;
    if (!copy.isEmpty()) {
        QCOMPARE(sha256(readFile(copy)), sha256(dump));
        expected << QFileInfo(copy).fileName();
        expected.sort();
    }
    QCOMPARE(entries(copyFolder), expected);
    QFile::remove(documents + "/crash1.dmp");
}

void TestEndToEnd::answer_data()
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
void TestEndToEnd::answer()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, whole);
    QVERIFY(writeFile(folder->filePath("answer"), answer));
    LoopbackServer server;
    QVERIFY(startScriptedServer(server, loggedScenario({"file", "200", folder->filePath("answer")},
                                                       folder->filePath("requests"))));
    QVERIFY(writeFile(dumpPath("crash1"), sampleDump()));

    ProgramRun run(Build::Test, folder->path());
    run.setUploadPort(server.port());
    QVERIFY(run.start(positional("crash1", 8),
                      {"wait-shown Dialog", "geometry uploadButton", "wait-messagebox",
                       "format qt_msgbox_label", "peak", "close-messagebox", "close Dialog"}));
    const QStringList button = run.waitFor("geometry", "uploadButton");
    QElapsedTimer clock;
    clock.start();
    QVERIFY2(run.click(button), run.standardError());
    const QStringList box = run.waitFor("messagebox", QString(), 60000);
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
    if (ProgramRun::readsPeakMemory())
        qInfo("peak resident size %s kB", qPrintable(run.waitFor("peak").value(1)));
    QVERIFY(run.waitForExit());
    QCOMPARE(run.exitCode(), 0);
}

// The image is /dev/zero: read, it would take the program's memory until it aborted. Linux
// only: the device is Linux's, and the driver reads the peak memory from /proc.
void TestEndToEnd::descriptionImage()
{
    if (!ProgramRun::readsPeakMemory())
        QSKIP("no /dev/zero and no peak memory from the driver here");
    const QString records = folder->filePath("records");
    QVERIFY(QDir().mkpath(records));
    LoopbackServer server;
    QVERIFY(startScriptedServer(server, {"--lifetime", "120", "--record-dir", records.toStdString(),
                                         "--default", "record", "upload"}));
    QVERIFY(writeFile(dumpPath("crash1"), sampleDump()));

    ProgramRun run(Build::Test, folder->path());
    run.setUploadPort(server.port());
    QVERIFY(run.start(positional("crash1", 6) +
                          QStringList{"<p><b>Saving</b> failed <img src=\"/dev/zero\"> again "
                                      "<img src=\"/dev/zero\" width=\"300\" height=\"200\"></p>",
                                      "1"},
                      {"wait-shown Dialog", "type lineEditEmail ana@example.org", "peak",
                       "geometry uploadButton", "wait-messagebox", "close-messagebox",
                       "close Dialog"}));
    QVERIFY2(run.click(run.waitFor("geometry", "uploadButton")), run.standardError());
    QVERIFY2(!run.waitFor("messagebox", QString(), 60000).isEmpty(), run.standardError());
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

QTEST_GUILESS_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
