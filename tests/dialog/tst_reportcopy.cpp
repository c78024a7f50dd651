// A copy of the report that the user keeps: streamed on a thread of its own into a temporary
// file beside the target, which takes the target's name only when whole, so that a cancelled or
// failed copy leaves nothing; written where the save dialog was left, in the documents folder
// under the report's own name by default, replacing a file only when the user agreed; a failed
// copy says why in the system's words.

#include "loopbackserver.h"
#include "reportcopy.h"
#include "savereportcopy.h"
#include "testfiles.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <functional>
#include <memory>

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <unistd.h>
#endif
#if defined(Q_OS_LINUX)
#include <sched.h>
#include <sys/mount.h>
#endif

namespace
{

const qint64 mebibyte = 1024 * 1024;

QByteArray randomBytes(qint64 size)
{
    QByteArray bytes(int(size), Qt::Uninitialized);
    for (char &byte : bytes)
        byte = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

QByteArray sha256(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return QByteArray();
    return hash.result().toHex();
}

// Every name in the folder, hidden ones too: a temporary file left behind shows here.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

// What the system says when a file is created at path: the reason a failed copy must give.
QString creationFailure(const QString &path)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.remove();
        return QString();
    }
    return file.errorString();
}

// The writing end of a FIFO, opened only once something reads it (never blocks); -1 before.
int fifoWriterOnceRead(const QString &path)
{
#if defined(Q_OS_UNIX)
    return ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
#else
    Q_UNUSED(path);
    return -1;
#endif
}

void closeFifoWriter(int &descriptor)
{
#if defined(Q_OS_UNIX)
    if (descriptor >= 0)
        ::close(descriptor);
#endif
    descriptor = -1;
}

// Writes what the FIFO takes now; a full FIFO takes nothing.
void writeToFifo(int descriptor, const QByteArray &bytes)
{
#if defined(Q_OS_UNIX)
    if (::write(descriptor, bytes.constData(), size_t(bytes.size())) < 0)
        return;
#else
    Q_UNUSED(descriptor);
    Q_UNUSED(bytes);
#endif
}

// The permission bits of path as the host's own programs see them ("600"), empty when unknown.
// Asked of the host's stat, so that under Wine they are what Linux gives any process of the host.
QString hostMode(const QString &path, const QString &scratch)
{
    if (!runHelper({"sh", "-c", "stat -c %a \"$1\" >\"$2\"", "sh",
                    QFile::encodeName(path).constData(), QFile::encodeName(scratch).constData()}))
        return QString();
    QFile answer(scratch);
    return answer.open(QIODevice::ReadOnly) ? QString::fromLatin1(answer.readAll().trimmed())
                                            : QString();
}

bool setHostMode(const QString &path, const QString &mode)
{
    return runHelper({"chmod", mode.toStdString(), QFile::encodeName(path).constData()});
}

// Whether a copy's permission bits can be compared with the report's exactly. Under Wine they go
// through a Windows access list, which keeps the owner's and everyone's access (Wine gives the
// group what the owner has) and makes every reader an executer too.
#if defined(Q_OS_WIN)
const bool exactModes = false;
#else
const bool exactModes = true;
#endif

// A symbolic link at link that names target; false where the platform's links are not the
// test's to make (QFile::link makes a shortcut on Windows).
bool makeSymbolicLink(const QString &target, const QString &link)
{
#if defined(Q_OS_UNIX)
    return QFile::link(target, link) && QFileInfo(link).isSymLink();
#else
    Q_UNUSED(target);
    Q_UNUSED(link);
    return false;
#endif
}

// Runs a copy to its end.
bool copyToEnd(ReportCopy &copy)
{
    QSignalSpy finished(&copy, &ReportCopy::finished);
    copy.start();
    return finished.wait(60000);
}

// A tmpfs of `kilobytes` mounted on folder in a mount namespace of this thread's own (threads
// started from this one later share it). Only where the test may mount (root on Linux).
bool mountSmallFileSystem(const QString &folder, int kilobytes)
{
#if defined(Q_OS_LINUX)
    const QByteArray options = "size=" + QByteArray::number(kilobytes) + "k";
    return unshare(CLONE_NEWNS) == 0 &&
           mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, options.constData()) ==
               0;
#else
    Q_UNUSED(folder);
    Q_UNUSED(kilobytes);
    return false;
#endif
}

// Steps run from the event loop every few milliseconds, each until it returns true: they act on
// the windows of the operation under test, which run their own loops. After a time limit the
// steps stop, `unblock` runs and every dialog still open is left, so that a fault ends the test.
class Steps : public QObject
{
public:
    explicit Steps(std::function<void()> unblock = {})
    {
        auto *guard = new QTimer(this);
        guard->setInterval(200);
        connect(guard, &QTimer::timeout, this, [this, unblock] {
            if (!leftByTheTest && unblock)
                unblock();
            leftByTheTest = true;
            for (QWidget *top : QApplication::topLevelWidgets()) {
                if (auto *dialog = qobject_cast<QDialog *>(top); dialog && dialog->isVisible())
                    dialog->reject();
            }
        });
        QTimer::singleShot(20000, guard, qOverload<>(&QTimer::start));
    }

    void every(std::function<bool()> step)
    {
        auto *timer = new QTimer(this);
        timer->setInterval(10);
        connect(timer, &QTimer::timeout, this, [this, timer, step] {
            if (leftByTheTest || step())
                timer->deleteLater();
        });
        timer->start();
    }

    bool leftByTheTest = false;
};

// A key press delivered from the event loop, after the step that asks for it has returned: the
// press may open a box whose own loop the step would otherwise hold up.
void pressLater(QWidget *widget, Qt::Key key)
{
    QTimer::singleShot(0, widget, [widget, key] { QTest::keyClick(widget, key); });
}

template <typename T> T *visibleWindow(const QString &name)
{
    for (QWidget *top : QApplication::topLevelWidgets()) {
        auto *window = qobject_cast<T *>(top);
        if (window && window->isVisible() && (name.isEmpty() || window->objectName() == name))
            return window;
    }
    return nullptr;
}

// Remembers the object names of the windows shown while it exists, however briefly.
class ShownWindows : public QObject
{
public:
    ShownWindows() { qApp->installEventFilter(this); }
    QStringList names;

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (event->type() == QEvent::Show && object->isWidgetType() &&
            static_cast<QWidget *>(object)->isWindow())
            names << object->objectName();
        return false;
    }
};

} // namespace

class TestReportCopy : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void copies_data();
    void copies();
    void replacing_data();
    void replacing();
    void failures_data();
    void failures();
    void fullFileSystem();
    void cancel();
    void keepsPermissions_data();
    void keepsPermissions();
    void sourceChanges_data();
    void sourceChanges();
    void linkAtTarget_data();
    void linkAtTarget();
    void killedMidCopy();

    void savedWhereTheDialogOpens();
    void existingFileAsked_data();
    void existingFileAsked();
    void progressAndCancel();
    void failureBox();
    void linkAtTargetAsked_data();
    void linkAtTargetAsked();
    void warningOffersCopy_data();
    void warningOffersCopy();

private:
    std::unique_ptr<QTemporaryDir> folder;
    QString report;
    QString documents;
    // Whether the desktop takes the documents folder from HOME, as on Linux; elsewhere it names
    // the user's own, which the tests leave alone.
    bool ownDocuments = false;
    QWidget parent;
};

void TestReportCopy::initTestCase()
{
    // Qt's own dialog on every platform, so that the steps can find its fields; the desktop's
    // dialog is met by the tests of the built program.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    // The file dialog's settings are written as the application ends, after the last test's
    // folder is gone, to the place named at their first use: a folder that outlives the
    // application, removed as the process ends.
    static const QTemporaryDir settings;
    QVERIFY(settings.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(settings.path()));
}

void TestReportCopy::init()
{
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
    QVERIFY(QDir(folder->path()).mkpath("report"));
    report = folder->filePath("report/crash1.dmp");
    // The user's documents folder, as the desktop names it.
    QVERIFY(QDir(folder->path()).mkpath("home/Documents"));
    documents = folder->filePath("home/Documents");
    qputenv("HOME", QFile::encodeName(folder->filePath("home")));
    ownDocuments = QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)) ==
                   QDir(documents);
}

void TestReportCopy::copies_data()
{
    QTest::addColumn<qint64>("size");
    QTest::newRow("empty") << qint64(0);
    QTest::newRow("one byte") << qint64(1);
    QTest::newRow("just under a piece") << mebibyte - 1;
    QTest::newRow("just over a piece") << mebibyte + 1;
    QTest::newRow("several pieces") << 5 * mebibyte + 7;
}

void TestReportCopy::copies()
{
    QFETCH(qint64, size);
    QVERIFY(writeFile(report, randomBytes(size)));
    const QByteArray digest = sha256(report);
    ReportCopy copy(report, documents + "/crash1.dmp", false);
    QVERIFY(copyToEnd(copy));

    QVERIFY2(copy.succeeded(), qPrintable(copy.errorText()));
    QCOMPARE(sha256(documents + "/crash1.dmp"), digest);
    QCOMPARE(entries(documents), QStringList{"crash1.dmp"});
    QCOMPARE(sha256(report), digest); // the report stays as it was
    QCOMPARE(copy.processedAmount(), std::uint64_t(size));
    QCOMPARE(copy.totalAmount(), std::uint64_t(size));
}

void TestReportCopy::replacing_data()
{
    QTest::addColumn<bool>("allowed");
    QTest::newRow("agreed") << true;
    QTest::newRow("never offered") << false;
}

void TestReportCopy::replacing()
{
    QFETCH(bool, allowed);
    QVERIFY(writeFile(report, randomBytes(100000)));
    const QString target = documents + "/crash1.dmp";
    QVERIFY(writeFile(target, "the user's own file"));
    const QByteArray before = sha256(target);
    ReportCopy copy(report, target, allowed);
    QVERIFY(copyToEnd(copy));

    QCOMPARE(copy.succeeded(), allowed);
    QCOMPARE(sha256(target), allowed ? sha256(report) : before);
    QCOMPARE(copy.errorText().isEmpty(), allowed);
    QCOMPARE(entries(documents), QStringList{"crash1.dmp"});
}

void TestReportCopy::failures_data()
{
    QTest::addColumn<QString>("source");   // relative to the test's folder
    QTest::addColumn<QString>("target");   // relative, or absolute
    QTest::addColumn<QString>("reasonOf"); // where a plain creation gives the same reason

    // Each fails for root too.
    QTest::newRow("folder is a file") << "report/crash1.dmp"
                                      << "file/crash1.dmp"
                                      << "file/crash1.dmp";
    QTest::newRow("no such folder") << "report/crash1.dmp"
                                    << "missing/crash1.dmp"
                                    << "missing/crash1.dmp";
    QTest::newRow("no report") << "report/gone.dmp"
                               << "home/Documents/crash1.dmp"
                               << "report/gone.dmp";
    if (QFileInfo(QStringLiteral("/proc/self")).isDir())
        QTest::newRow("system folder") << "report/crash1.dmp"
                                       << "/proc/crash1.dmp"
                                       << "/proc/crash1.dmp";
}

void TestReportCopy::failures()
{
    QFETCH(QString, source);
    QFETCH(QString, target);
    QFETCH(QString, reasonOf);
    const auto inFolder = [this](const QString &path) {
        return QDir::isAbsolutePath(path) ? path : folder->filePath(path);
    };
    QVERIFY(writeFile(report, randomBytes(1000)));
    QVERIFY(writeFile(folder->filePath("file"), "a file, not a folder"));
    const QStringList before = entries(folder->path());

    ReportCopy copy(inFolder(source), inFolder(target), false);
    QVERIFY(copyToEnd(copy));

    QVERIFY(!copy.succeeded());
    QString reason = creationFailure(inFolder(reasonOf));
    if (source == reasonOf) {
        QFile missing(inFolder(source));
        QVERIFY(!missing.open(QIODevice::ReadOnly));
        reason = missing.errorString();
    }
    QVERIFY(!reason.isEmpty());
    QVERIFY2(copy.errorText().contains(reason),
             qPrintable(copy.errorText() + QStringLiteral(" lacks ") + reason));
    QVERIFY(!QFileInfo::exists(inFolder(target)));
    QCOMPARE(entries(folder->path()), before);
    QVERIFY(QFile::exists(report));
}

void TestReportCopy::fullFileSystem()
{
    const QString small = folder->filePath("small");
    QVERIFY(QDir().mkpath(small));
    if (!mountSmallFileSystem(small, 256))
        QSKIP("no small file system can be mounted here (it takes root on Linux)");
    const auto unmount = qScopeGuard([&] {
#if defined(Q_OS_LINUX)
        umount(QFile::encodeName(small).constData());
#endif
    });
    QVERIFY(writeFile(report, randomBytes(2 * mebibyte)));
    ReportCopy copy(report, small + "/crash1.dmp", false);
    QVERIFY(copyToEnd(copy));

    QVERIFY(!copy.succeeded());
    QVERIFY2(copy.errorText().contains(QString::fromLocal8Bit(strerror(ENOSPC))),
             qPrintable(copy.errorText()));
    QCOMPARE(entries(small), QStringList());
}

void TestReportCopy::cancel()
{
    // A report that comes as slowly as the test gives it.
    const QString fifo = folder->filePath("report/crash1.dmp");
    if (!makeFifo(fifo.toStdString()))
        QSKIP("no FIFO on this platform");
    ReportCopy copy(fifo, documents + "/crash1.dmp", false);
    QSignalSpy finished(&copy, &ReportCopy::finished);
    copy.start();
    QFile writer(fifo);
    QVERIFY(writer.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    // A whole piece, which the copy reads before it looks for a cancel again.
    const QByteArray piece = randomBytes(mebibyte);
    QVERIFY(writer.write(piece) == piece.size());
    QTRY_VERIFY(copy.processedAmount() > 0);

    copy.kill();
    writer.close(); // the read under way ends
    QVERIFY(finished.wait(10000));
    QVERIFY(!copy.succeeded());
    QVERIFY(copy.errorText().isEmpty());
    QCOMPARE(entries(documents), QStringList());
}

void TestReportCopy::keepsPermissions_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("replacing"); // a file of the system's default mode at the target
    QTest::newRow("private") << "600" << false;
    QTest::newRow("private, replacing") << "600" << true;
    QTest::newRow("read by the group") << "640" << false;
    QTest::newRow("read by all") << "644" << false;
}

// The copy is no more readable than the report: it takes the report's permission bits, less
// those the user's umask takes from every new file.
void TestReportCopy::keepsPermissions()
{
    QFETCH(QString, mode);
    QFETCH(bool, replacing);
    const QString scratch = folder->filePath("mode");
    QVERIFY(writeFile(report, randomBytes(100000)));
    QVERIFY(setHostMode(report, mode));
    QCOMPARE(hostMode(report, scratch), mode);
    // What a new file gets here: the system's default for this process, its umask applied.
    const QString fresh = folder->filePath("fresh");
    QVERIFY(writeFile(fresh, "new"));
    const uint defaultMode = hostMode(fresh, scratch).toUInt(nullptr, 8);
    QVERIFY(defaultMode != 0);
    const QString target = documents + "/crash1.dmp";
    if (replacing)
        QVERIFY(writeFile(target, "the user's own file"));

    ReportCopy copy(report, target, replacing);
    QVERIFY(copyToEnd(copy));

    QVERIFY2(copy.succeeded(), qPrintable(copy.errorText()));
    QCOMPARE(sha256(target), sha256(report));
    const uint expected = mode.toUInt(nullptr, 8) & defaultMode;
    const QString copyMode = hostMode(target, scratch);
    if (exactModes) {
        QCOMPARE(copyMode, QString::number(expected, 8));
    } else {
        // What the access list can carry: the owner reads and writes it, and others read or write
        // it only where they could the report.
        const uint bits = copyMode.toUInt(nullptr, 8);
        QVERIFY2((bits & 0600) == 0600 && (bits & 06) == (expected & 06), qPrintable(copyMode));
    }
}

void TestReportCopy::sourceChanges_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("cut to 40 %") << "shrink";
    QTest::newRow("grown") << "grow";
    QTest::newRow("rewritten at its size") << "rewrite";
}

// The report changes while it is copied, once the first piece is written: the copy fails and says
// so, and nothing is at the target.
void TestReportCopy::sourceChanges()
{
    QFETCH(QString, change);
    const qint64 size = 8 * mebibyte;
    QVERIFY(writeFile(report, randomBytes(size)));
    // Its time in the past, so that a write now changes it even on a coarse clock.
    {
        QFile file(report);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600),
                                 QFileDevice::FileModificationTime));
    }
    const QString target = documents + "/crash1.dmp";
    ReportCopy copy(report, target, false);
    bool changed = false;
    QString changeFailure;
    // On the copying thread, which waits for the change before it reads on.
    connect(
        &copy, &ReportCopy::progressed, &copy,
        [&] {
            if (changed)
                return;
            changed = true;
            QFile file(report);
            if (!file.open(QIODevice::ReadWrite))
                changeFailure = file.errorString();
            else if (change == "shrink" && !file.resize(size * 4 / 10))
                changeFailure = file.errorString();
            else if (change == "grow" && (!file.seek(size) || file.write("more") != 4))
                changeFailure = file.errorString();
            else if (change == "rewrite" && file.write("other bytes") != 11)
                changeFailure = file.errorString();
        },
        Qt::DirectConnection);
    QVERIFY(copyToEnd(copy));

    QVERIFY(changed);
    QVERIFY2(changeFailure.isEmpty(), qPrintable(changeFailure));
    QVERIFY(copy.processedAmount() < std::uint64_t(size) || change != "shrink");
    QVERIFY(!copy.succeeded());
    QVERIFY2(copy.errorText().contains(QStringLiteral("changed while it was copied")),
             qPrintable(copy.errorText()));
    QCOMPARE(entries(documents), QStringList());
}

void TestReportCopy::linkAtTarget_data()
{
    QTest::addColumn<bool>("dangling");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("dangling, agreed") << true << true;
    QTest::newRow("dangling, never offered") << true << false;
    QTest::newRow("to a file, agreed") << false << true;
    QTest::newRow("to a file, never offered") << false << false;
}

// A link at the target is a name like any other: replaced when the user agreed, else left; what
// it names is never written.
void TestReportCopy::linkAtTarget()
{
    QFETCH(bool, dangling);
    QFETCH(bool, allowed);
    QVERIFY(writeFile(report, randomBytes(100000)));
    const QString named = folder->filePath("elsewhere.dmp");
    if (!dangling)
        QVERIFY(writeFile(named, "the file the link names"));
    const QByteArray namedBefore = sha256(named);
    const QString target = documents + "/crash1.dmp";
    if (!makeSymbolicLink(named, target))
        QSKIP("no symbolic links that the test can make here");

    ReportCopy copy(report, target, allowed);
    QVERIFY(copyToEnd(copy));

    QCOMPARE(copy.succeeded(), allowed);
    QCOMPARE(QFileInfo(target).isSymLink(), !allowed);
    if (allowed)
        QCOMPARE(sha256(target), sha256(report));
    else
        QVERIFY(!copy.errorText().isEmpty());
    QCOMPARE(QFileInfo::exists(named), !dangling);
    QCOMPARE(sha256(named), namedBefore);
    QCOMPARE(entries(documents), QStringList{"crash1.dmp"});
}

// Ends with SIGKILL every process of the host whose command line holds token, as a user's kill -9
// would; false when none was found. A Windows program under Wine is a process of the host, but
// only its command line tells which: the files it opens, /proc/self included, are opened by the
// Wine server.
bool killByToken(const QString &token)
{
    return runHelper({"sh", "-c",
                      "for d in /proc/[0-9]*; do p=${d#/proc/}; [ \"$p\" = $$ ] && continue; "
                      "grep -qaF -- \"$1\" $d/cmdline 2>/dev/null && kill -KILL $p && k=1; "
                      "done; [ -n \"$k\" ]",
                      "sh", token.toStdString()});
}

// The copying process is killed (SIGKILL, on Linux or under Wine) after its first piece: nothing
// of the copy is left beside the target.
void TestReportCopy::killedMidCopy()
{
    QVERIFY(writeFile(report, randomBytes(4 * mebibyte)));
    // Its output in a file: under Wine a pipe from the program does not reach QProcess.
    const QString said = folder->filePath("said");
    QProcess helper;
    helper.setStandardOutputFile(said);
    helper.start(QStringLiteral(PAUSED_COPY_PROGRAM), {report, documents + "/crash1.dmp"});
    QVERIFY2(helper.waitForStarted(20000), qPrintable(helper.errorString()));
    const auto saidLine = [&said] {
        QFile file(said);
        const QByteArray text = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        return text.endsWith('\n') ? text.trimmed() : QByteArray();
    };
    QTRY_VERIFY_WITH_TIMEOUT(!saidLine().isEmpty(), 20000);
    QCOMPARE(saidLine(), QByteArray("copying"));

    // The test's folder, whose random name is in the program's arguments and nowhere else.
    QVERIFY(killByToken(QDir(folder->path()).dirName()));
    QVERIFY(helper.waitForFinished(20000));
    // The system closes what the process held as it ends.
    QTRY_COMPARE_WITH_TIMEOUT(entries(documents), QStringList(), 10000);
    QVERIFY(QFile::exists(report));
}

void TestReportCopy::savedWhereTheDialogOpens()
{
    if (!ownDocuments)
        QSKIP("the desktop names the user's own documents folder here");
    QVERIFY(writeFile(report, randomBytes(300000)));
    QString openedIn;
    QString offeredName;
    ShownWindows shown;
    Steps steps;
    steps.every([&] {
        auto *dialog = visibleWindow<QFileDialog>(QString());
        if (!dialog)
            return false;
        openedIn = dialog->directory().absolutePath();
        auto *name = dialog->findChild<QLineEdit *>("fileNameEdit");
        offeredName = name->text();
        pressLater(name, Qt::Key_Return);
        return true;
    });
    saveReportCopy(&parent, report);

    QVERIFY(!steps.leftByTheTest);
    QCOMPARE(openedIn, QDir(documents).absolutePath());
    QCOMPARE(offeredName, QStringLiteral("crash1.dmp"));
    QCOMPARE(sha256(documents + "/crash1.dmp"), sha256(report));
    QCOMPARE(entries(documents), QStringList{"crash1.dmp"});
    QVERIFY(!shown.names.contains("saveCopyProgress")); // a small copy shows nothing
}

void TestReportCopy::existingFileAsked_data()
{
    QTest::addColumn<bool>("replace");
    QTest::newRow("replaced") << true;
    QTest::newRow("kept") << false;
}

void TestReportCopy::existingFileAsked()
{
    if (!ownDocuments)
        QSKIP("the desktop names the user's own documents folder here");
    QFETCH(bool, replace);
    QVERIFY(writeFile(report, randomBytes(300000)));
    const QString target = documents + "/crash1.dmp";
    QVERIFY(writeFile(target, "the user's own file"));
    const QByteArray before = sha256(target);

    bool asked = false;
    int phase = 0;
    Steps steps;
    steps.every([&] {
        auto *dialog = visibleWindow<QFileDialog>(QString());
        auto *question = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (phase == 0 && dialog) {
            pressLater(dialog->findChild<QLineEdit *>("fileNameEdit"), Qt::Key_Return);
            phase = 1;
        } else if (phase == 1 && question) {
            asked = true;
            question->button(replace ? QMessageBox::Yes : QMessageBox::No)->click();
            phase = 2;
        } else if (phase == 2 && dialog && !question) {
            dialog->reject(); // the user leaves the dialog without a name
            return true;
        } else if (phase == 2 && !dialog) {
            return true;
        }
        return false;
    });
    saveReportCopy(&parent, report);

    QVERIFY(!steps.leftByTheTest);
    QVERIFY(asked);
    QCOMPARE(sha256(target), replace ? sha256(report) : before);
    QCOMPARE(entries(documents), QStringList{"crash1.dmp"});
}

void TestReportCopy::progressAndCancel()
{
    const QString fifo = report;
    if (!makeFifo(fifo.toStdString()))
        QSKIP("no FIFO on this platform");
    int writer = -1;
    bool progressShown = false;
    bool failureShown = false;
    int phase = 0;
    const QByteArray piece = randomBytes(4096);
    Steps steps([&writer] { closeFifoWriter(writer); }); // the report ends
    steps.every([&] {
        if (visibleWindow<QMessageBox>("saveCopyFailure"))
            failureShown = true;
        if (phase == 0) {
            if (auto *dialog = visibleWindow<QFileDialog>(QString())) {
                pressLater(dialog->findChild<QLineEdit *>("fileNameEdit"), Qt::Key_Return);
                phase = 1;
            }
        } else if (phase == 1) {
            // Once the copy has started and reads the FIFO.
            writer = fifoWriterOnceRead(fifo);
            if (writer >= 0)
                phase = 2;
        } else if (phase == 2) {
            writeToFifo(writer, piece);
            auto *progress = visibleWindow<QProgressDialog>("saveCopyProgress");
            if (progress) {
                progressShown = true;
                QTest::mouseClick(progress->findChild<QPushButton *>(), Qt::LeftButton);
                closeFifoWriter(writer);
                return true;
            }
        }
        return false;
    });
    // Should the copy block the GUI thread, no step runs: this thread then ends the report.
    QSemaphore testOver;
    std::unique_ptr<QThread> watchdog(QThread::create([&] {
        if (testOver.tryAcquire(1, 20000))
            return;
        int end = fifoWriterOnceRead(fifo);
        closeFifoWriter(end);
    }));
    watchdog->start();
    saveReportCopy(&parent, fifo);
    testOver.release();
    watchdog->wait();

    QVERIFY(!steps.leftByTheTest);
    QVERIFY(progressShown);
    QVERIFY(!failureShown);
    QCOMPARE(entries(documents), QStringList());
}

void TestReportCopy::failureBox()
{
    QVERIFY(writeFile(report, randomBytes(1000)));
    QVERIFY(writeFile(folder->filePath("file"), "a file, not a folder"));
    const QString target = folder->filePath("file/crash1.dmp");
    int ticks = 0;
    QString title;
    QString text;
    QStringList progressLeft;
    ShownWindows shown;
    Steps steps;
    steps.every([&] {
        if (auto *box = visibleWindow<QMessageBox>("saveCopyFailure")) {
            title = box->windowTitle();
            text = box->text();
            // No progress window of the copy is left, hidden or not, to show itself over the box
            // later and take its input.
            for (QWidget *top : QApplication::topLevelWidgets()) {
                if (qobject_cast<QProgressDialog *>(top))
                    progressLeft << top->objectName();
            }
            box->button(QMessageBox::Ok)->click();
            return true;
        }
        if (auto *dialog = visibleWindow<QFileDialog>(QString())) {
            auto *name = dialog->findChild<QLineEdit *>("fileNameEdit");
            // Typed again after a while should the dialog still be there. The name completer's
            // popup, which typing opens, would take the Return.
            if (ticks++ % 50 == 0) {
                name->clear();
                QTest::keyClicks(name, target);
                QTimer::singleShot(0, name, [name] {
                    if (name->completer() && name->completer()->popup())
                        name->completer()->popup()->hide();
                    QTest::keyClick(name, Qt::Key_Return);
                });
            }
        }
        return false;
    });
    saveReportCopy(&parent, report);

    QVERIFY(!steps.leftByTheTest);
    QCOMPARE(title, QStringLiteral("Save a Copy"));
    QVERIFY2(text.contains(QDir::toNativeSeparators(target)), qPrintable(text));
    QVERIFY2(text.contains(creationFailure(target)), qPrintable(text));
    QCOMPARE(progressLeft, QStringList());
    QVERIFY(!shown.names.contains("saveCopyProgress"));
    QVERIFY(QFile::exists(report));
}

void TestReportCopy::linkAtTargetAsked_data()
{
    QTest::addColumn<bool>("replace");
    QTest::newRow("replaced") << true;
    QTest::newRow("kept") << false;
}

// A dangling link at the chosen name is asked about as a file there is: Yes replaces the link
// with the copy, No brings the dialog back; the file the link names is never created.
void TestReportCopy::linkAtTargetAsked()
{
    if (!ownDocuments)
        QSKIP("the desktop names the user's own documents folder here");
    QFETCH(bool, replace);
    QVERIFY(writeFile(report, randomBytes(300000)));
    const QString named = folder->filePath("elsewhere.dmp");
    const QString target = documents + "/crash1.dmp";
    if (!makeSymbolicLink(named, target))
        QSKIP("no symbolic links that the test can make here");

    QString question;
    int dialogsShown = 0;
    int phase = 0;
    Steps steps;
    steps.every([&] {
        auto *dialog = visibleWindow<QFileDialog>(QString());
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (phase == 0 && dialog) {
            ++dialogsShown;
            pressLater(dialog->findChild<QLineEdit *>("fileNameEdit"), Qt::Key_Return);
            phase = 1;
        } else if (phase == 1 && box) {
            question = box->text();
            box->button(replace ? QMessageBox::Yes : QMessageBox::No)->click();
            phase = 2;
        } else if (phase == 2 && dialog && !box) {
            ++dialogsShown;
            dialog->reject();
            return true;
        } else if (phase == 2 && !dialog && !box) {
            return true;
        }
        return false;
    });
    saveReportCopy(&parent, report);

    QVERIFY(!steps.leftByTheTest);
    QVERIFY2(question.contains("crash1.dmp") && question.contains("replace"), qPrintable(question));
    QCOMPARE(dialogsShown, replace ? 1 : 2);
    QCOMPARE(QFileInfo(target).isSymLink(), !replace);
    if (replace)
        QCOMPARE(sha256(target), sha256(report));
    QVERIFY(!QFileInfo::exists(named));
    QCOMPARE(entries(documents), QStringList{"crash1.dmp"});
}

void TestReportCopy::warningOffersCopy_data()
{
    QTest::addColumn<bool>("reportThere");
    QTest::newRow("report there") << true;
    QTest::newRow("no report") << false;
}

// The warning box gets the button when there is a report to copy; Escape still leaves the box,
// and leaving the save dialog brings the box back.
void TestReportCopy::warningOffersCopy()
{
    QFETCH(bool, reportThere);
    if (reportThere)
        QVERIFY(writeFile(report, randomBytes(1000)));
    QMessageBox box(QMessageBox::Warning, "Report upload", "Please send the report.",
                    QMessageBox::Ok, &parent);
    box.setDefaultButton(QMessageBox::Ok);
    box.setDetailedText("why");

    int shown = 0;
    bool offered = false;
    bool saveDialogSeen = false;
    Steps steps;
    steps.every([&] {
        if (auto *dialog = visibleWindow<QFileDialog>(QString())) {
            saveDialogSeen = true;
            dialog->reject();
            return false;
        }
        if (!box.isVisible())
            return false;
        ++shown;
        auto *save = box.findChild<QPushButton *>("saveCopyButton");
        offered = save && save->isVisible() && save->text() == QStringLiteral("Save a Copy...");
        if (shown == 1 && offered)
            save->click();
        else
            QTest::keyClick(&box, Qt::Key_Escape);
        return shown == 2 || !offered;
    });
    execWithReportCopy(box, report);

    QVERIFY(!steps.leftByTheTest);
    QCOMPARE(offered, reportThere);
    QCOMPARE(saveDialogSeen, reportThere);
    QCOMPARE(shown, reportThere ? 2 : 1);
    QVERIFY(!box.isVisible());
}

QTEST_MAIN(TestReportCopy)
#include "tst_reportcopy.moc"
