// The built program on a real X server: its command line, its window and the ways to close it.

#include "reporterharness.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace
{

// Runs the program once per case and compares what it reports with what its command line asked
// for. A case builds an argument list, passes it to ReporterRun with a script of driver commands,
// and reads the resulting records back by kind and widget name. The X server is shared by the
// cases, while init() gives each data row its own folder, where the dump path points. Scripts that
// stop at a signal or end at a mark leave the window open, so the test can act on it before it
// waits for the exit.
const QString windowTitle = QStringLiteral("Vistrel crash reporter");

// The first `count` of the eight arguments in the program's order: 6 ends at the report name
// "crash1", 7 adds the description and 8 adds the flag "1".
QStringList positional(const QString &dumpDirectory, int count)
{
    const QStringList all = {
        "Vistrel Studio",          "2.4.1", "Linux x86_64", "en", dumpDirectory, "crash1",
        "Saved, then it crashed.", "1"};
    return all.mid(0, count);
}

// Reads the widgets that the command line sets, then closes the window.
const QStringList readAndClose = {
    "wait-shown Dialog", "window Dialog",         "read program",
    "read lineEdit",     "read lineEditEmail",    "read descriptionTextEdit",
    "read uploadButton", "read pushButtonDelete", "read pushButtonClose",
    "mark read",         "wait-signal close",     "close Dialog",
};

} // namespace

class TestCrashReporter : public QObject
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
    void wholeText_data();
    void wholeText();

private:
    // Made once in initTestCase(). Every ReporterRun is a local that is given a reference to it.
    std::unique_ptr<XServer> x;
    // Replaced for every data row. Destroying the old QTemporaryDir deletes its contents, so no
    // row sees a dump left by another.
    std::unique_ptr<QTemporaryDir> folder;
    // Only the path: the file exists once writeDump() has run. Its name must match the directory
    // and "crash1" that positional() passes.
    QString dump;

    bool writeDump();
};

void TestCrashReporter::initTestCase()
{
    x = std::make_unique<XServer>();
    QVERIFY2(x->isRunning(), "Xvfb did not start");
}

void TestCrashReporter::init()
{
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
    dump = folder->filePath("crash1.dmp");
}

// Gives false if the file cannot be opened or takes fewer than six bytes. The file is closed on
// return, so the bytes are written out before the program starts.
bool TestCrashReporter::writeDump()
{
    QFile file(dump);
    return file.open(QIODevice::WriteOnly) && file.write("MDMP\x93\xa7", 6) == 6;
}

void TestCrashReporter::tooFewArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("none") << QStringList();
    QTest::newRow("five") << positional("/tmp", 5);
    // Seven words, but Qt takes "-style fusion" out of the list, which leaves five. A count made
    // before Qt has removed its own options would let this row through.
    QTest::newRow("five and a toolkit option")
        << QStringList{"Vistrel Studio", "-style", "fusion", "2.4.1", "Linux", "en", "/tmp"};
}

void TestCrashReporter::tooFewArguments()
{
    QFETCH(QStringList, arguments);
    ReporterRun run(*x, folder->path());
    // The dialog must not appear, so the script cannot get past this wait; the program has to end
    // by itself.
    run.start(arguments, {"wait-shown Dialog"});
    QVERIFY(run.waitForExit());
    QCOMPARE(run.exitCode(), 1);
    // The application object existed, and nothing was shown or written.
    QCOMPARE(run.observations(), QList<QStringList>({{"started"}}));
    QCOMPARE(run.standardError(), QByteArray());
}

void TestCrashReporter::window_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("description");
    QTest::addColumn<bool>("actionsEnabled");

    // Qt Test calls the _data function before init() has made the row's folder, so the real path
    // is not known yet.
    const QString path = "%1"; // the case's folder, filled in by the test
    QTest::newRow("six") << positional(path, 6) << "" << false;
    QTest::newRow("seven") << positional(path, 7) << "Saved, then it crashed." << false;
    // The ninth argument contradicts the eighth: if the last one decided, the fields would be
    // disabled.
    QTest::newRow("nine, the last ignored")
        << positional(path, 8) + QStringList{"0"} << "Saved, then it crashed." << true;
    // Eight words less the two of the style option are six arguments, so the row expects the same
    // as "six".
    QTest::newRow("toolkit option among them")
        << QStringList{"Vistrel Studio", "-style", "fusion", "2.4.1",
                       "Linux x86_64",   "en",     path,     "crash1"}
        << "" << false;
}

void TestCrashReporter::window()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, description);
    QFETCH(bool, actionsEnabled);
    arguments.replaceInStrings("%1", folder->path());
    QVERIFY(writeDump());

    ReporterRun run(*x, folder->path());
    run.start(arguments, readAndClose);
    const QStringList window = run.waitFor("window", "Dialog");
    QVERIFY2(!window.isEmpty(), run.standardError());
    QByteArray title;
    QVERIFY(x->xdotool({"getwindowname", window[2]}, &title));
    QCOMPARE(title.trimmed(), windowTitle.toUtf8());
    // The mark comes after the last read, and the script then waits for the signal. The window is
    // therefore still open while xdotool asks for its title.
    QVERIFY(!run.waitFor("mark").isEmpty());
    run.signal("close");

    // Drops the record's kind and the widget's name. What remains starts with the enabled flag and
    // ends with the text.
    const auto state = [&](const char *name) { return run.waitFor("state", name).mid(2); };
    const QString enabled = actionsEnabled ? "1" : "0";
    QCOMPARE(state("program"), QStringList({"1", "1", "Vistrel Studio"}));
    QCOMPARE(state("lineEdit"), QStringList({enabled, "1", dump}));
    QCOMPARE(state("lineEditEmail"), QStringList({enabled, "1", ""}));
    QCOMPARE(state("descriptionTextEdit"), QStringList({"1", "1", description}));
    QCOMPARE(state("uploadButton"), QStringList({enabled, "1", "Upload"}));
    QCOMPARE(state("pushButtonDelete"), QStringList({enabled, "0", "Delete report"}));
    QCOMPARE(state("pushButtonClose"), QStringList({"1", "1", "Close"}));

    QVERIFY(run.waitForExit());
    QCOMPARE(run.exitCode(), 0);
    // The dump goes on closing even in the rows where the report actions are disabled.
    QVERIFY(!QFile::exists(dump));
}

// Only a nonzero decimal integer is expected to enable the actions. "0x10" does not count as a
// number, and 99999999999 is beyond the largest 32-bit int, 2147483647, so both leave them
// disabled.
void TestCrashReporter::reportActionsFlag_data()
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

void TestCrashReporter::reportActionsFlag()
{
    QFETCH(QString, flag);
    QFETCH(bool, enabled);
    ReporterRun run(*x, folder->path());
    // The empty seventh argument stands for the description, so that the flag lands in eighth
    // place.
    run.start(positional(folder->path(), 6) << "" << flag,
              {"wait-shown Dialog", "type lineEditEmail someone@example.org",
               "type descriptionTextEdit Exporting.\\nThen it stopped.", "read uploadButton",
               "read pushButtonDelete", "read lineEdit", "read lineEditEmail",
               "read descriptionTextEdit", "close Dialog"});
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

void TestCrashReporter::closing_data()
{
    QTest::addColumn<QString>("way");
    QTest::newRow("Close button") << "button";
    QTest::newRow("Escape key") << "escape";
    QTest::newRow("close request") << "request";
}

void TestCrashReporter::closing()
{
    QFETCH(QString, way);
    QVERIFY(writeDump());
    ReporterRun run(*x, folder->path());
    // The script has no close command: only the user's action under test can end the program.
    run.start(positional(folder->path(), 8),
              {"wait-shown Dialog", "window Dialog", "geometry pushButtonClose", "mark ready"});
    // Once the mark is there, the window's id and the button's geometry are recorded, and
    // closeWindow() can use them.
    QVERIFY2(!run.waitFor("mark").isEmpty(), run.standardError());
    QVERIFY(x->closeWindow(way, run.waitFor("window", "Dialog").value(2),
                           run.waitFor("geometry", "pushButtonClose")));

    QVERIFY(run.waitForExit());
    QCOMPARE(run.exitCode(), 0);
    QVERIFY(!QFile::exists(dump));
}

void TestCrashReporter::wholeText_data()
{
    QTest::addColumn<QString>("setting"); // NAME=VALUE in the program's environment, if any
    QTest::addColumn<bool>("formFits");   // the form fits in the size it was designed for

    // Debian's default font is larger than the 8-point font the form was drawn with.
    QTest::newRow("default font") << QString() << false;
    QTest::newRow("scale 1.5") << "QT_SCALE_FACTOR=1.5" << false;
    QTest::newRow("scale 2") << "QT_SCALE_FACTOR=2" << false;
    // Half the usual 96 dots per inch, which makes the text small enough that the form need not
    // grow.
    QTest::newRow("small font") << "QT_FONT_DPI=48" << true;
}

// The dialog starts large enough for every label's text, and no smaller than it was designed.
void TestCrashReporter::wholeText()
{
    QFETCH(QString, setting);
    QFETCH(bool, formFits);
    ReporterRun run(*x, folder->path());
    // Splits at the first "=": "QT_SCALE_FACTOR=1.5" gives the name "QT_SCALE_FACTOR" and the
    // value "1.5".
    if (!setting.isEmpty())
        run.setEnvironment(setting.section('=', 0, 0), setting.section('=', 1));
    run.start(positional(folder->path(), 8),
              {"wait-shown Dialog", "geometry Dialog", "heights Dialog", "close Dialog"});
    QVERIFY2(run.waitForExit(), run.standardError());
    QCOMPARE(run.exitCode(), 0);

    const QStringList geometry = run.waitFor("geometry", "Dialog");
    QVERIFY(!geometry.isEmpty());
    const QSize size(geometry[4].toInt(), geometry[5].toInt());
    const QString dialog = QStringLiteral("dialog %1 x %2").arg(size.width()).arg(size.height());
    // 487 x 364 is the designed size: a lower bound for every row, and the exact size where the
    // form fits.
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
        // A label whose needed height is zero or less passes the comparison at any height, so it
        // is not counted as checked.
        wrapping += needed > 0;
    }
    QVERIFY(wrapping > 0); // the explanation wraps: the check above had something to check
}

// The test process itself needs no display: the windows belong to the program it starts.
QTEST_GUILESS_MAIN(TestCrashReporter)
#include "tst_crashreporter.moc"
