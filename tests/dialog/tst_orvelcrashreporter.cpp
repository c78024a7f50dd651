/*
 * Checks the crash report dialog from outside: through widgets found by object name, private slots
 * invoked by name, and its meta-object. QTest calls init() before every test row, so a row starts
 * with its own temporary folder and default arguments; the test changes the few that matter to it,
 * builds the dialog with make() and compares widgets, message boxes, files on disk or opened
 * addresses. A box closer is armed before the call that opens the box, as that call may not return
 * until the box is left. The current directory, the http handler and the Qt message handler belong
 * to the whole process, so tests that set them also put them back.
 */
#include "buildsettings.h"
#include "messageboxes.h"
#include "namedchild.h"
#include "orvelcrashreporter.h"
#include "testfiles.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaMethod>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QUrlQuery>

#include <functional>
#include <memory>

namespace
{

// Takes the browser's place: QDesktopServices calls a slot by name on a QObject, hence Q_OBJECT.
// Addresses are kept in a list, so that a test can tell one opening from two.
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> urls;

public slots:
    // Found through the string "open" in visitPage(); the compiler won't notice if only one of the
    // two is renamed.
    void open(const QUrl &url) { urls << url; }
};

// The dialog's constructor arguments, with defaults that suit most tests. The directory has no
// default here: init() fills it in, and an empty one is a case of its own.
struct Arguments {
    QString productName = QStringLiteral("Vistrel Studio");
    QString productVersion = QStringLiteral("2.4.1");
    QString osName = QStringLiteral("Windows 10 (x64)");
    QString languageCode = QStringLiteral("en");
    QString dumpDirectory;
    QString dumpBaseName = QStringLiteral("crash1");
    QString initialDescription;
    bool reportActionsEnabled = true;

    // Builds a new dialog from the present values; the caller owns it. Destroying it matters to
    // the files too, since the dialog is expected to remove its dump then. Seven strings stand in
    // a row here, so two of them swapped would still compile.
    std::unique_ptr<OrvelCrashReporter> make() const
    {
        return std::make_unique<OrvelCrashReporter>(productName, productVersion, osName,
                                                    languageCode, dumpDirectory, dumpBaseName,
                                                    initialDescription, reportActionsEnabled);
    }
};

// Every message Qt writes while it is installed, in its own words.
class QtMessages
{
public:
    QtMessages()
    {
        // The list outlives each object, so messages from an earlier capture must go first.
        messages().clear();
        // Qt takes a plain function pointer here, so the lambda can capture nothing and the list
        // has to be static. Messages are not passed on to the previous handler while this one is
        // installed.
        previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext &, const QString &text) { messages() << text; });
    }
    // Gives back the handler found at construction; captures that overlap must therefore end in
    // reverse order.
    ~QtMessages() { qInstallMessageHandler(previous); }
    static QStringList &messages()
    {
        static QStringList all;
        return all;
    }

private:
    QtMessageHandler previous;
};

} // namespace

class TestOrvelCrashReporter : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void reportActions_data();
    void reportActions();
    void contentFromArguments();
    void reportPath_data();
    void reportPath();
    void description_data();
    void description();

    void deleteSucceeds();
    void deleteFails_data();
    void deleteFails();
    void destructorRemovesDump();
    void destructorKeepsFilesWithoutName_data();
    void destructorKeepsFilesWithoutName();

    void visitPage_data();
    void visitPage();

    void closing_data();
    void closing();

    void uploadWithoutReportName_data();
    void uploadWithoutReportName();

    void metaObjectSlots();
    void connectsWithoutWarnings();

private:
    // Replacing or destroying the object deletes the folder with all that a test left in it.
    std::unique_ptr<QTemporaryDir> folder;
    Arguments arguments;
};

void TestOrvelCrashReporter::init()
{
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
    // Tests write to this member, so without the reset a row's values would carry over into the
    // next. It must precede the directory, which it clears.
    arguments = Arguments();
    arguments.dumpDirectory = folder->path();
}

void TestOrvelCrashReporter::reportActions_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::newRow("enabled") << true;
    QTest::newRow("disabled") << false;
}

void TestOrvelCrashReporter::reportActions()
{
    QFETCH(bool, enabled);
    arguments.reportActionsEnabled = enabled;
    auto dialog = arguments.make();
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));

    // The flag governs these four together; the name is the failure message, to tell which one
    // broke.
    for (const char *name : {"uploadButton", "pushButtonDelete", "lineEdit", "lineEditEmail"})
        QVERIFY2(child<QWidget>(dialog.get(), name)->isEnabled() == enabled, name);
    // Describing the crash and closing stay possible whatever the flag says.
    QVERIFY(child<QWidget>(dialog.get(), "descriptionTextEdit")->isEnabled());
    QVERIFY(child<QWidget>(dialog.get(), "pushButtonClose")->isEnabled());
    // Hidden in both rows, even when enabled. Other tests still use it, because click() works on a
    // hidden button as long as it is enabled.
    QVERIFY(!child<QWidget>(dialog.get(), "pushButtonDelete")->isVisible());
    QVERIFY(child<QWidget>(dialog.get(), "uploadButton")->isVisible());
}

void TestOrvelCrashReporter::contentFromArguments()
{
    auto dialog = arguments.make();
    QCOMPARE(child<QLabel>(dialog.get(), "program")->text(), arguments.productName);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Vistrel crash reporter"));
    // An icon whose image could not be loaded has no sizes, so this also shows that the image was
    // found.
    QVERIFY(dialog->windowIcon().availableSizes().contains(QSize(128, 128)));
}

void TestOrvelCrashReporter::reportPath_data()
{
    QTest::addColumn<QString>("directory");
    QTest::addColumn<QString>("baseName");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << "C:/dumps"
                           << "crash1"
                           << "C:/dumps/crash1.dmp";
    // The parts are joined with a slash as they come, not tidied: "C:/dumps/" + "/" + "crash1" +
    // ".dmp" keeps both slashes.
    QTest::newRow("trailing separator") << "C:/dumps/"
                                        << "crash1"
                                        << "C:/dumps//crash1.dmp";
    QTest::newRow("backslashes") << "C:\\dumps\\w1"
                                 << "crash1"
                                 << "C:\\dumps\\w1/crash1.dmp";
    // A path needs both parts; with either one empty the field stays empty instead of showing half
    // a path.
    QTest::newRow("no directory") << ""
                                  << "crash1"
                                  << "";
    QTest::newRow("no base name") << "C:/dumps"
                                  << ""
                                  << "";
}

void TestOrvelCrashReporter::reportPath()
{
    QFETCH(QString, directory);
    QFETCH(QString, baseName);
    QFETCH(QString, shown);
    arguments.dumpDirectory = directory;
    arguments.dumpBaseName = baseName;
    auto dialog = arguments.make();
    // With the platform's separators: on Windows a backslash for every slash.
    QCOMPARE(child<QLineEdit>(dialog.get(), "lineEdit")->text(), QDir::toNativeSeparators(shown));
}

void TestOrvelCrashReporter::description_data()
{
    QTest::addColumn<QString>("initial");
    QTest::addColumn<QString>("plain");
    QTest::addColumn<bool>("bold");
    QTest::newRow("empty") << ""
                           << "" << false;
    // A lone "<" must not turn plain text into markup, which could swallow what follows it.
    QTest::newRow("plain text") << "a < b, then it crashed"
                                << "a < b, then it crashed" << false;
    QTest::newRow("rich text") << "<b>Saving</b> failed"
                               << "Saving failed" << true;
}

void TestOrvelCrashReporter::description()
{
    QFETCH(QString, initial);
    QFETCH(QString, plain);
    QFETCH(bool, bold);
    arguments.initialDescription = initial;
    auto dialog = arguments.make();
    auto *editor = child<QTextEdit>(dialog.get(), "descriptionTextEdit");
    QCOMPARE(editor->toPlainText(), plain);
    QTextCursor cursor(editor->document());
    // charFormat() describes the character before the cursor, so one step on reads the first: the
    // "S" of "Saving" is bold. In an empty document the cursor can't move and the weight is not
    // bold.
    cursor.movePosition(QTextCursor::NextCharacter);
    QCOMPARE(cursor.charFormat().fontWeight() == QFont::Bold, bold);
}

void TestOrvelCrashReporter::deleteSucceeds()
{
    const QString dump = folder->filePath("crash1.dmp");
    QVERIFY(writeFile(dump, "MDMP"));
    auto dialog = arguments.make();
    auto *button = child<QPushButton>(dialog.get(), "pushButtonDelete");

    SeenMessageBox seen;
    closeNextMessageBox(seen);
    button->click(); // reaches the slot through the connection made by name
    // Whatever the click shows, at once or from the event loop, comes before a call queued after
    // it: a box of its own would be seen by the time this call has run.
    bool queuedRan = false;
    QMetaObject::invokeMethod(
        this, [&queuedRan] { queuedRan = true; }, Qt::QueuedConnection);
    // Runs the event loop until the queued call has been made; a plain check here would come too
    // early.
    QTRY_VERIFY(queuedRan);

    QVERIFY(!seen.seen);
    // Looked at while the dialog still lives, since its destructor removes the dump as well and
    // would hide a button that does nothing.
    QVERIFY(!QFile::exists(dump));
    QVERIFY(child<QLineEdit>(dialog.get(), "lineEdit")->text().isEmpty());
    QVERIFY(!button->isEnabled());
}

void TestOrvelCrashReporter::deleteFails_data()
{
    QTest::addColumn<QString>("baseName");
    // The folder holds only ".dmp" here, so crash1.dmp is missing and its removal fails.
    QTest::newRow("no such file") << "crash1";
    QTest::newRow("no base name") << "";
}

void TestOrvelCrashReporter::deleteFails()
{
    QFETCH(QString, baseName);
    arguments.dumpBaseName = baseName;
    // A ".dmp" file stands where an empty base name would point; it must survive.
    QVERIFY(writeFile(folder->filePath(".dmp"), "MDMP"));
    auto dialog = arguments.make();
    const QString shown = child<QLineEdit>(dialog.get(), "lineEdit")->text();

    SeenMessageBox seen;
    closeNextMessageBox(seen);
    // The slot is private, so it is reached through the meta-object rather than called directly.
    QVERIFY(QMetaObject::invokeMethod(dialog.get(), "on_pushButtonDelete_clicked"));

    QVERIFY(seen.seen);
    QCOMPARE(seen.title, QStringLiteral("Error"));
    QCOMPARE(seen.text, QStringLiteral("Unable to delete the file."));
    QCOMPARE(seen.icon, QMessageBox::Critical);
    QCOMPARE(seen.buttonCount, 1);
    // A failed delete changes nothing in the dialog: the path stays, even if it was empty, and the
    // button can be tried again.
    QCOMPARE(child<QLineEdit>(dialog.get(), "lineEdit")->text(), shown);
    QVERIFY(child<QPushButton>(dialog.get(), "pushButtonDelete")->isEnabled());
    QVERIFY(QFile::exists(folder->filePath(".dmp")));
}

void TestOrvelCrashReporter::destructorRemovesDump()
{
    const QString dump = folder->filePath("crash1.dmp");
    QVERIFY(writeFile(dump, "MDMP"));
    arguments.reportActionsEnabled = false; // removal does not depend on the flag
    // The temporary pointer is reset at once, so the dialog is built and destroyed without ever
    // being shown.
    arguments.make().reset();
    QVERIFY(!QFile::exists(dump));
}

void TestOrvelCrashReporter::destructorKeepsFilesWithoutName_data()
{
    QTest::addColumn<bool>("withDirectory");
    QTest::addColumn<QString>("baseName");
    QTest::addColumn<QString>("bystander");
    QTest::newRow("no directory: base name in the current directory") << false << "crash1"
                                                                      << "crash1.dmp";
    QTest::newRow("no base name: .dmp in the directory") << true << ""
                                                         << ".dmp";
}

void TestOrvelCrashReporter::destructorKeepsFilesWithoutName()
{
    QFETCH(bool, withDirectory);
    QFETCH(QString, baseName);
    QFETCH(QString, bystander);
    const QString previous = QDir::currentPath();
    // With no directory, a bare "crash1.dmp" would be resolved against the current directory;
    // making that the test's folder puts the bystander exactly where a wrong removal would strike.
    QVERIFY(QDir::setCurrent(folder->path()));
    QVERIFY(writeFile(folder->filePath(bystander), "MDMP"));
    arguments.dumpDirectory = withDirectory ? folder->path() : QString();
    arguments.dumpBaseName = baseName;
    arguments.make().reset();
    // Stored and checked last: a failing QVERIFY returns at once and would leave the process in
    // the temporary folder.
    const bool kept = QFile::exists(folder->filePath(bystander));
    QDir::setCurrent(previous);
    QVERIFY(kept);
}

void TestOrvelCrashReporter::visitPage_data()
{
    QTest::addColumn<QStringList>("values"); // product, version, os, language
    QTest::addColumn<QString>("query");
    QTest::newRow("plain") << QStringList{"Studio", "2.4.1", "Linux", "en"}
                           << "prod=Studio&ver=2.4.1&os=Linux&lang=en";
    // A space becomes %20, not "+", and the parentheses are escaped too.
    QTest::newRow("spaces") << QStringList{"Vistrel Studio", "2.4", "Windows 10 (x64)", "en"}
                            << "prod=Vistrel%20Studio&ver=2.4&os=Windows%2010%20%28x64%29&lang=en";
    // Left as they are, "&" would start a new item, "#" would end the query, and "+" is read as a
    // space by many servers.
    QTest::newRow("query characters") << QStringList{"A&B #1", "1=2", "a+b?", "fr/ca"}
                                      << "prod=A%26B%20%231&ver=1%3D2&os=a%2Bb%3F&lang=fr%2Fca";
    // Values that look like QString::arg() markers: filled in by chained calls, a product named
    // "%2" would be replaced by the version. It must arrive as "%252", its percent sign escaped
    // once.
    QTest::newRow("placeholders and percent")
        << QStringList{"%2", "100%", "%4", "x"} << "prod=%252&ver=100%25&os=%254&lang=x";
    // The "é" is escaped as its two UTF-8 bytes, C3 and A9.
    QTest::newRow("non-ASCII") << QStringList{"Café", "1", "Ubuntu", "de"}
                               << "prod=Caf%C3%A9&ver=1&os=Ubuntu&lang=de";
    // Empty values keep their keys, so the query has four items in every row.
    QTest::newRow("empty") << QStringList{"", "", "", ""} << "prod=&ver=&os=&lang=";
}

void TestOrvelCrashReporter::visitPage()
{
    QFETCH(QStringList, values);
    QFETCH(QString, query);
    arguments.productName = values[0];
    arguments.productVersion = values[1];
    arguments.osName = values[2];
    arguments.languageCode = values[3];
    auto dialog = arguments.make();

    UrlCatcher catcher;
    // Sends http addresses to the catcher instead of a browser, for the whole process until it is
    // unset below.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "open");
    QVERIFY(QMetaObject::invokeMethod(dialog.get(), "openVisitPage"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));

    QCOMPARE(catcher.urls.size(), 1);
    const QUrl url = catcher.urls.first();
    // Compared fully encoded, because the default form of toString() decodes some escapes and
    // would hide a missing one. The host macro must be a string literal, as it is joined to its
    // neighbours.
    QCOMPARE(url.toString(QUrl::FullyEncoded),
             QStringLiteral("http://" VISIT_PAGE_HOST "/visitSR.php?") + query);
    const QUrlQuery items(url);
    const QStringList names = {"prod", "ver", "os", "lang"};
    // The way back: a separator left unescaped in a value would change the number of items or cut
    // the value short.
    QCOMPARE(items.queryItems().size(), 4);
    for (int i = 0; i < 4; ++i)
        QCOMPARE(items.queryItemValue(names[i], QUrl::FullyDecoded), values[i]);
}

void TestOrvelCrashReporter::closing_data()
{
    // An index into the array of actions in closing(); the rows and that array must keep the same
    // order.
    QTest::addColumn<int>("way");
    QTest::newRow("close button") << 0;
    QTest::newRow("escape key") << 1;
    QTest::newRow("close request") << 2;
}

void TestOrvelCrashReporter::closing()
{
    QFETCH(int, way);
    auto dialog = arguments.make();
    dialog->show();
    QVERIFY(QTest::qWaitForWindowActive(dialog.get()));
    const std::function<void()> ways[] = {
        [&] {
            QTest::mouseClick(child<QPushButton>(dialog.get(), "pushButtonClose"), Qt::LeftButton);
        },
        [&] { QTest::keyClick(dialog.get(), Qt::Key_Escape); },
        [&] { dialog->close(); },
    };
    ways[way]();
    QVERIFY(!dialog->isVisible());
    // However the user leaves, it doesn't count as accepting the dialog.
    QCOMPARE(dialog->result(), int(QDialog::Rejected));
}

void TestOrvelCrashReporter::uploadWithoutReportName_data()
{
    QTest::addColumn<bool>("withDirectory");
    QTest::addColumn<QString>("baseName");
    QTest::newRow("no directory") << false << "crash1";
    QTest::newRow("no base name") << true << "";
}

// Without a name the dialog shows no path; it must not send /crash1.dmp or DIR/.dmp either.
void TestOrvelCrashReporter::uploadWithoutReportName()
{
    QFETCH(bool, withDirectory);
    QFETCH(QString, baseName);
    const QString previous = QDir::currentPath();
    // A checkpoint file written under a relative name would land in the test's folder, where it is
    // looked for below.
    QVERIFY(QDir::setCurrent(folder->path()));
    arguments.dumpDirectory = withDirectory ? folder->path() : QString();
    arguments.dumpBaseName = baseName;
    auto dialog = arguments.make();
    dialog->show();
    auto *upload = child<QPushButton>(dialog.get(), "uploadButton");

    SeenMessageBox seen;
    closeNextMessageBox(seen);
    upload->click(); // the box comes at once: nothing is started
    // Read before the directory is put back and before any check can return early.
    const bool checkpointWritten = QFile::exists(folder->filePath("checkpoint"));
    QDir::setCurrent(previous);

    QVERIFY(seen.seen);
    QCOMPARE(seen.icon, QMessageBox::Warning);
    QCOMPARE(seen.title, QStringLiteral("Report upload"));
    QCOMPARE(seen.text,
             QStringLiteral(
                 "The server seems to be down. Please send the report to " CONTACT_EMAIL_ADDRESS
                 "."));
    QCOMPARE(seen.detailedText, QStringLiteral("There is no report file to send."));
    QCOMPARE(seen.buttonCount, 2); // OK, and the toggle of the detailed text
    // The user can try again, and no cancel button exists, since no upload began.
    QVERIFY(upload->isEnabled());
    QVERIFY(!child<QWidget>(dialog.get(), "cancelUploadButton"));
    QVERIFY(!checkpointWritten);
}

void TestOrvelCrashReporter::metaObjectSlots()
{
    const QMetaObject &meta = OrvelCrashReporter::staticMetaObject;
    QCOMPARE(meta.className(), "OrvelCrashReporter");
    QCOMPARE(meta.superClass(), &QDialog::staticMetaObject);
    // The counts include what is inherited and the offsets are the inherited part, so equal
    // numbers mean that the class adds nothing of its own.
    QCOMPARE(meta.classInfoCount(), meta.classInfoOffset());
    QCOMPARE(meta.propertyCount(), meta.propertyOffset());
    QCOMPARE(meta.enumeratorCount(), meta.enumeratorOffset());
    QCOMPARE(meta.constructorCount(), 0);

    // The order counts as well as the names: each entry is compared with the method at the same
    // index. A signal or another slot added to the class would change the count and fail here.
    const QByteArrayList expected = {"on_pushButtonDelete_clicked()", "openVisitPage()",
                                     "on_uploadButton_clicked()", "on_pushButtonClose_clicked()"};
    QCOMPARE(meta.methodCount() - meta.methodOffset(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        const QMetaMethod method = meta.method(meta.methodOffset() + i);
        QCOMPARE(method.methodSignature(), expected[i]);
        QCOMPARE(method.methodType(), QMetaMethod::Slot);
        QCOMPARE(method.access(), QMetaMethod::Private);
        QCOMPARE(method.returnType(), int(QMetaType::Void));
    }

    auto dialog = arguments.make();
    QCOMPARE(dialog->qt_metacast("OrvelCrashReporter"), static_cast<void *>(dialog.get()));
    QCOMPARE(dialog->qt_metacast("QDialog"),
             static_cast<void *>(static_cast<QDialog *>(dialog.get())));
    // QPaintDevice is a second base of QWidget, so its part of the object has another address; the
    // cast must return that adjusted pointer, not the dialog's own.
    QCOMPARE(dialog->qt_metacast("QPaintDevice"),
             static_cast<void *>(static_cast<QPaintDevice *>(dialog.get())));
    // Neither a null name nor a class that isn't a base gives a pointer.
    QCOMPARE(dialog->qt_metacast(nullptr), nullptr);
    QCOMPARE(dialog->qt_metacast("QLabel"), nullptr);
    QCOMPARE(dialog->metaObject(), &meta);
}

// Building the form connects its buttons by name and says nothing: a slot named for a widget that
// the form lacks would be reported on standard error at every start.
void TestOrvelCrashReporter::connectsWithoutWarnings()
{
    // Installed before the dialog is built, because the connecting by name happens during
    // construction.
    QtMessages seen;
    {
        auto dialog = arguments.make();
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    }
    // Only messages that name this function count; whatever else Qt or the platform says meanwhile
    // is no concern of this test.
    const QStringList about = QtMessages::messages().filter(QStringLiteral("connectSlotsByName"));
    QVERIFY2(about.isEmpty(), qPrintable(about.join('\n')));
    // The buttons are still connected.
    arguments.dumpBaseName = QStringLiteral("crash2");
    QVERIFY(writeFile(folder->filePath("crash2.dmp"), "MDMP"));
    auto dialog = arguments.make();
    child<QPushButton>(dialog.get(), "pushButtonDelete")->click();
    // Checked before the dialog is destroyed, so that the click, not the destructor, must have
    // removed the file.
    QVERIFY(!QFile::exists(folder->filePath("crash2.dmp")));
    dialog->show();
    child<QPushButton>(dialog.get(), "pushButtonClose")->click();
    QVERIFY(!dialog->isVisible());
}

// Supplies main() with an application object and runs the private slots. The .moc file has to be
// included after it because classes with Q_OBJECT are defined in this source file, not in a
// header.
QTEST_MAIN(TestOrvelCrashReporter)
#include "tst_orvelcrashreporter.moc"
