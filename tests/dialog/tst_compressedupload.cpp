// The dialog that sends its report gzip-coded, in this process against a scripted server on
// loopback: what arrives, the click that waits for the compression, Cancel while it waits, a
// click after a failed preparation, the close while the dump is compressed, and the progress
// row's figures while the body goes out, compressed or, after a 415, as is.

#include "announcedboundary.h"
#include "formrequest.h"
#include "gunzip.h"
#include "loopbackserver.h"
#include "namedchild.h"
#include "orvelcrashreporter.h"
#include "testfiles.h"
#include "testservers.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace
{

const qint64 mebibyte = 1024 * 1024;
const QString dumpBaseName = QStringLiteral("crash1");
const QString email = QStringLiteral("someone@example.com");
const QString description = QStringLiteral("It stopped while saving.");

// size bytes of random letters from a 16-letter alphabet, different in every mebibyte: it halves
// when compressed, and its many short matches make deflate work hard on every byte, so that a
// dump of a few hundred mebibytes takes seconds to compress on every thread.
bool writeLetters(const QString &path, qint64 size, std::uint64_t seed)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(mebibyte, Qt::Uninitialized);
    std::uint64_t state = seed | 1;
    for (qint64 written = 0; written < size; written += block.size()) {
        for (char &byte : block) {
            // xorshift64
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            byte = char('a' + (state >> 60));
        }
        const qint64 take = std::min<qint64>(block.size(), size - written);
        if (file.write(block.constData(), take) != take)
            return false;
    }
    return file.flush();
}

// The names in a folder, hidden ones too.
QStringList listing(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

// This process's open files in folder, named or not any more: a scratch file made without a name,
// or a dump removed while still read, shows as "FOLDER/NAME (deleted)".
QStringList openFilesIn(const QString &folder)
{
    QStringList open;
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QFileInfo &entry : descriptors.entryInfoList(QDir::AllEntries | QDir::System |
                                                            QDir::Hidden | QDir::NoDotAndDotDot)) {
        const QString target = entry.symLinkTarget();
        if (target.startsWith(folder + '/'))
            open << target;
    }
    return open;
}

// What happens to one file, in order: "opened" each time it is opened, "closed" each time an open
// of it ends, "unlinked" when its link count changes (its name removed).
class FileEvents
{
public:
    explicit FileEvents(const QString &path) : queue(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (queue >= 0)
            inotify_add_watch(queue, QFile::encodeName(path).constData(),
                              IN_OPEN | IN_CLOSE | IN_ATTRIB);
    }
    ~FileEvents()
    {
        if (queue >= 0)
            ::close(queue);
    }
    FileEvents(const FileEvents &) = delete;
    FileEvents &operator=(const FileEvents &) = delete;

    bool watching() const { return queue >= 0; }
    // The events since the last call.
    QStringList take()
    {
        QStringList events;
        alignas(inotify_event) char buffer[4096];
        ssize_t got;
        while ((got = ::read(queue, buffer, sizeof buffer)) > 0) {
            for (ssize_t at = 0; at < got;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                if (event->mask & IN_OPEN)
                    events << "opened";
                if (event->mask & IN_CLOSE)
                    events << "closed";
                if (event->mask & IN_ATTRIB)
                    events << "unlinked";
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return events;
    }

private:
    int queue;
};

// Holds the reads of one file: each read of it, from any thread, waits for this to answer (a
// fanotify permission event); the first `allowed` go through at once, the later ones wait until
// release(). Marking a file takes CAP_SYS_ADMIN (root on Linux).
class ReadHold
{
public:
    ReadHold(const QString &path, int allowed)
        : queue(fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK,
                              O_RDONLY | O_LARGEFILE)),
          wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), allowed(allowed)
    {
        marked = queue >= 0 && wake >= 0 &&
                 fanotify_mark(queue, FAN_MARK_ADD, FAN_ACCESS_PERM, AT_FDCWD,
                               QFile::encodeName(path).constData()) == 0;
        if (marked)
            answering = std::thread([this] { answer(); });
    }
    ~ReadHold()
    {
        if (answering.joinable()) {
            {
                std::lock_guard<std::mutex> guard(lock);
                stopping = released = true;
            }
            const std::uint64_t one = 1;
            (void)!::write(wake, &one, sizeof one);
            answering.join();
        }
        if (queue >= 0)
            ::close(queue);
        if (wake >= 0)
            ::close(wake);
    }
    ReadHold(const ReadHold &) = delete;
    ReadHold &operator=(const ReadHold &) = delete;

    bool holding() const { return marked; }
    // True while a read waits for release().
    bool readHeld()
    {
        std::lock_guard<std::mutex> guard(lock);
        return !held.empty();
    }
    // The held reads go on, and every later one.
    void release()
    {
        std::lock_guard<std::mutex> guard(lock);
        released = true;
        const std::uint64_t one = 1;
        (void)!::write(wake, &one, sizeof one);
    }

private:
    void respond(int descriptor)
    {
        fanotify_response response{};
        response.fd = descriptor;
        response.response = FAN_ALLOW;
        (void)!::write(queue, &response, sizeof response);
        ::close(descriptor);
    }
    void answer()
    {
        for (;;) {
            pollfd waits[2] = {{queue, POLLIN, 0}, {wake, POLLIN, 0}};
            if (::poll(waits, 2, -1) < 0 && errno != EINTR)
                return;
            std::uint64_t count;
            while (::read(wake, &count, sizeof count) > 0) {
            }
            alignas(fanotify_event_metadata) char buffer[4096];
            ssize_t got;
            std::lock_guard<std::mutex> guard(lock);
            while ((got = ::read(queue, buffer, sizeof buffer)) > 0) {
                auto *event = reinterpret_cast<fanotify_event_metadata *>(buffer);
                for (; FAN_EVENT_OK(event, got); event = FAN_EVENT_NEXT(event, got))
                    held.push_back(event->fd);
            }
            while (!held.empty() && (released || allowed > 0)) {
                if (!released)
                    --allowed;
                respond(held.front());
                held.erase(held.begin());
            }
            if (stopping)
                return;
        }
    }

    const int queue;
    const int wake;
    bool marked = false;
    std::mutex lock;
    int allowed;
    bool released = false;
    bool stopping = false;
    std::vector<int> held;
    std::thread answering;
};

// TMPDIR set to folder while it lives, then as it was, whichever way the test ends.
class TemporaryFolderSetting
{
public:
    explicit TemporaryFolderSetting(const QString &folder) : previous(qgetenv("TMPDIR"))
    {
        setEnvironment("TMPDIR", QFile::encodeName(folder).constData());
    }
    ~TemporaryFolderSetting()
    {
        setEnvironment("TMPDIR", previous.isNull() ? nullptr : previous.constData());
    }
    TemporaryFolderSetting(const TemporaryFolderSetting &) = delete;
    TemporaryFolderSetting &operator=(const TemporaryFolderSetting &) = delete;

private:
    const QByteArray previous;
};

// A compression that takes seconds for a dump of a few mebibytes: pieces so small that priming
// each with the 32 KiB before it is most of the work, on one thread, with nothing kept in memory
// so that the scratch file is open from the first piece on.
CompressionOptions slowCompression(std::size_t pieceSize)
{
    CompressionOptions options;
    options.threads = 1;
    options.pieceSize = pieceSize;
    options.memoryLimit = 0;
    return options;
}

} // namespace

class TestCompressedUpload : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void formArrives_data();
    void formArrives();
    void cancelWhilePreparing();
    void failedPreparationIsTriedAgain();
    void closeWhilePreparing_data();
    void closeWhilePreparing();
    void progressTellsBothSizes();
    void progressAfterA415TellsOneSize();

private:
    // A shown dialog whose destination takes the body compressed, for the dump in `folder`.
    std::unique_ptr<OrvelCrashReporter> dialogFor(const std::string &url,
                                                  const CompressionOptions &compression = {});
    // The request lines that reached the server for path.
    int requestsFor(const QString &path) const;

    QTemporaryDir records;
    LoopbackServer server;
    std::unique_ptr<QTemporaryDir> folder;
    // Every message box shown, answered at once: "warning: TEXT" or "information: TEXT".
    QStringList boxes;
    QTimer boxWatch;
};

void TestCompressedUpload::initTestCase()
{
    QVERIFY(records.isValid());
    QVERIFY(startScriptedServer(server,
                                {"--lifetime", "600", "--record-dir", records.path().toStdString(),
                                 "--request-log", records.filePath("requests.log").toStdString()}));
    connect(&boxWatch, &QTimer::timeout, this, [this] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        const char *kind = box->icon() == QMessageBox::Warning ? "warning: " : "information: ";
        boxes << kind + box->text();
        box->done(QMessageBox::Ok);
    });
    boxWatch.start(20);
}

void TestCompressedUpload::init()
{
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
    boxes.clear();
}

void TestCompressedUpload::cleanup()
{
    folder.reset();
}

std::unique_ptr<OrvelCrashReporter>
TestCompressedUpload::dialogFor(const std::string &url, const CompressionOptions &compression)
{
    ReportDestination destination = {wide(QString::fromStdString(url)),
                                     wide(folder->filePath("checkpoint")), makePlatformTransport()};
    destination.compressed = true;
    destination.compression = compression;
    auto dialog = std::make_unique<OrvelCrashReporter>("Vistrel Studio", "2.4.1", "Linux", "en",
                                                       folder->path(), dumpBaseName, description,
                                                       true, destination);
    dialog->show();
    child<QLineEdit>(dialog.get(), "lineEditEmail")->setText(email);
    return dialog;
}

int TestCompressedUpload::requestsFor(const QString &path) const
{
    const QString log = QString::fromUtf8(readFile(records.filePath("requests.log")));
    return log.count(QLatin1Char(' ') + path + QLatin1Char(' '));
}

// What the server gets is the form, gzip-coded, with the dump's bytes: whether the click comes
// once the dump is compressed or before, and, from a server that takes no coding, once more as is.
void TestCompressedUpload::formArrives_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("compressedBeforeClick");
    QTest::addColumn<bool>("gzipCoded");
    QTest::addColumn<int>("requests");
    QTest::newRow("click once compressed") << "/record/compressed" << true << true << 1;
    QTest::newRow("click at once") << "/record/atonce" << false << true << 1;
    QTest::newRow("coding refused") << "/identity-only/refused" << true << false << 2;
}

void TestCompressedUpload::formArrives()
{
    QFETCH(QString, path);
    QFETCH(bool, compressedBeforeClick);
    QFETCH(bool, gzipCoded);
    QFETCH(int, requests);
    const QString dumpPath = folder->filePath(dumpBaseName + ".dmp");
    // Several pieces, half of them compressible.
    QVERIFY(writeLetters(dumpPath, 3 * mebibyte, 7));
    {
        QFile dump(dumpPath);
        QVERIFY(dump.open(QIODevice::Append));
        dump.write(QByteArray(2 * mebibyte + 12345, 'x'));
    }
    FileEvents dumpEvents(dumpPath);
    QVERIFY(dumpEvents.watching());
    auto dialog = dialogFor(server.url(path.toStdString()));
    if (compressedBeforeClick) {
        // The compression opens the dump once, and closes it as it ends, once it has checked
        // that the dump stayed as it was read.
        QStringList events;
        QTRY_VERIFY_WITH_TIMEOUT((events << dumpEvents.take()).contains("closed"), 30000);
        QCOMPARE(events, (QStringList{"opened", "closed"}));
        QCOMPARE(openFilesIn(folder->path()), QStringList());
    }
    child<QPushButton>(dialog.get(), "uploadButton")->click();
    const QString name = path.section('/', -1);
    QTRY_VERIFY_WITH_TIMEOUT(!boxes.isEmpty(), 30000);
    QCOMPARE(boxes, QStringList{"information: recorded " + name});
    QCOMPARE(requestsFor(path), requests);
    // The click found the compression done and sent its bytes: the dump was read no more (as
    // is, after a 415, it is read once again).
    if (compressedBeforeClick)
        QCOMPARE(dumpEvents.take(), gzipCoded ? QStringList() : (QStringList{"opened", "closed"}));

    const ByteString head = readFile(records.filePath(name + ".head")).toStdString();
    const ByteString body = readFile(records.filePath(name + ".body")).toStdString();
    QCOMPARE(head.find("\r\nContent-Encoding: gzip\r\n") != ByteString::npos, gzipCoded);
    QVERIFY(head.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n") !=
            ByteString::npos);
    QVERIFY(head.find("Transfer-Encoding") == ByteString::npos);
    ByteString form = body;
    if (gzipCoded)
        QVERIFY(gunzip(body, form));
    const ParameterMap fields = {{u"prod", u"Vistrel Studio"},
                                 {u"ver", u"2.4.1"},
                                 {u"os", u"Linux"},
                                 {u"comments_", wide(email + '\n' + description)}};
    const Expected<ByteString> expected =
        buildFormBody(fields, wide(dumpPath), u"upload_file_minidump", announcedBoundary(head));
    QVERIFY(expected);
    QCOMPARE(form.size(), expected->size());
    QVERIFY(form == *expected);
    // Upload stays disabled after a success.
    QVERIFY(!child<QPushButton>(dialog.get(), "uploadButton")->isEnabled());
}

// A click before the dump is compressed waits for it, saying so, with Cancel; Cancel gives Upload
// back without a word, and nothing has gone to the server. The compression's reads of the dump
// are held after its first pieces until the cancel has come back, so that the cancel comes while
// it compresses; it then goes on by itself, and the next click sends its bytes without reading
// the dump again.
void TestCompressedUpload::cancelWhilePreparing()
{
    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    const TemporaryFolderSetting setting(temporary.path());
    const QString dumpPath = folder->filePath(dumpBaseName + ".dmp");
    QVERIFY(writeLetters(dumpPath, 3 * mebibyte, 11));
    FileEvents dumpEvents(dumpPath);
    QVERIFY(dumpEvents.watching());
    ReadHold hold(dumpPath, 4);
    if (!hold.holding())
        QSKIP("the reads of a file cannot be held here (fanotify takes root on Linux)");
    // Nothing kept in memory: the compressed bytes are in the scratch file from the first piece.
    auto dialog = dialogFor(server.url("/sink"), slowCompression(1 << 16));
    // Let go before the dialog waits for the compression as it ends, whichever way the test does.
    const std::unique_ptr<ReadHold, void (*)(ReadHold *)> releaseFirst(
        &hold, [](ReadHold *held) { held->release(); });
    auto *upload = child<QPushButton>(dialog.get(), "uploadButton");
    upload->click();
    QVERIFY(!upload->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(child<QPushButton>(dialog.get(), "cancelUploadButton"), 20000);
    QCOMPARE(child<QLabel>(dialog.get(), "uploadProgressText")->text(), "Preparing the report");
    auto *cancel = child<QPushButton>(dialog.get(), "cancelUploadButton");
    QVERIFY(cancel->isVisible());
    QVERIFY(cancel->isEnabled());
    // Into the compression, and held there: its scratch file is open, its next read waits.
    QTRY_VERIFY_WITH_TIMEOUT(hold.readHeld(), 20000);
    QVERIFY(!openFilesIn(temporary.path()).isEmpty());
    cancel->click();
    QTRY_VERIFY_WITH_TIMEOUT(upload->isEnabled(), 20000);
    QVERIFY(!child<QPushButton>(dialog.get(), "cancelUploadButton"));
    // Upload is enabled by the handler of the upload's end, which would show a warning right
    // after, within the same call; the watch answers any box, so it would be counted by now.
    QCOMPARE(boxes, QStringList());
    QCOMPARE(requestsFor("/sink"), 0);
    // The cancel came back while the compression was held in the middle of the dump.
    QVERIFY(hold.readHeld());
    QCOMPARE(dumpEvents.take(), QStringList{"opened"});

    // Let go, the compression goes on to its end with no click, and keeps its bytes.
    hold.release();
    QStringList events;
    QTRY_VERIFY_WITH_TIMEOUT((events << dumpEvents.take()).contains("closed"), 30000);
    QCOMPARE(events, QStringList{"closed"});
    QVERIFY(!openFilesIn(temporary.path()).isEmpty());

    upload->click();
    QTRY_VERIFY_WITH_TIMEOUT(!boxes.isEmpty(), 30000);
    QCOMPARE(boxes, QStringList{"information: OK"});
    QCOMPARE(requestsFor("/sink"), 1);
    QCOMPARE(dumpEvents.take(), QStringList());
}

// A click after the preparation failed prepares again: a dump that was not there when the dialog
// showed, and then is, goes out.
void TestCompressedUpload::failedPreparationIsTriedAgain()
{
    auto dialog = dialogFor(server.url("/record/late"));
    auto *upload = child<QPushButton>(dialog.get(), "uploadButton");
    upload->click();
    QTRY_VERIFY_WITH_TIMEOUT(!boxes.isEmpty(), 20000);
    QVERIFY2(boxes.value(0).startsWith("warning: "), qPrintable(boxes.join('\n')));
    QTRY_VERIFY_WITH_TIMEOUT(upload->isEnabled(), 20000);

    const QString dumpPath = folder->filePath(dumpBaseName + ".dmp");
    QVERIFY(writeLetters(dumpPath, 3 * mebibyte, 5));
    boxes.clear();
    upload->click();
    QTRY_VERIFY_WITH_TIMEOUT(!boxes.isEmpty(), 30000);
    QCOMPARE(boxes, QStringList{"information: recorded late"});
    const ByteString head = readFile(records.filePath("late.head")).toStdString();
    ByteString form;
    QVERIFY(gunzip(readFile(records.filePath("late.body")).toStdString(), form));
    const ParameterMap fields = {{u"prod", u"Vistrel Studio"},
                                 {u"ver", u"2.4.1"},
                                 {u"os", u"Linux"},
                                 {u"comments_", wide(email + '\n' + description)}};
    const Expected<ByteString> expected =
        buildFormBody(fields, wide(dumpPath), u"upload_file_minidump", announcedBoundary(head));
    QVERIFY(expected);
    QVERIFY(form == *expected);
}

// Closed while the dump is compressed, before a click or while a click waits for it: the dump is
// removed once nothing reads it, and nothing is left in the temporary folder or beside the dump,
// nor is anything of them still open.
void TestCompressedUpload::closeWhilePreparing_data()
{
    QTest::addColumn<bool>("clicked");
    QTest::newRow("before a click") << false;
    QTest::newRow("while the click waits") << true;
}

void TestCompressedUpload::closeWhilePreparing()
{
    QFETCH(bool, clicked);
    // The compression's scratch file goes to the temporary folder: one of this test's own.
    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    const TemporaryFolderSetting setting(temporary.path());

    const QString dumpPath = folder->filePath(dumpBaseName + ".dmp");
    // Many seconds of compression: the close comes long before its end.
    QVERIFY(writeLetters(dumpPath, 8 * mebibyte, 13));
    const QStringList besideBefore = listing(folder->path());
    FileEvents dumpEvents(dumpPath);
    QVERIFY(dumpEvents.watching());
    auto dialog = dialogFor(server.url("/record/closed"), slowCompression(128));
    if (clicked) {
        child<QPushButton>(dialog.get(), "uploadButton")->click();
        QTRY_VERIFY_WITH_TIMEOUT(child<QPushButton>(dialog.get(), "cancelUploadButton"), 20000);
        QCOMPARE(child<QLabel>(dialog.get(), "uploadProgressText")->text(), "Preparing the report");
    }
    // Well into the compression: its scratch file is open.
    QTRY_VERIFY_WITH_TIMEOUT(!openFilesIn(temporary.path()).isEmpty(), 20000);
    QVERIFY(!openFilesIn(folder->path()).isEmpty());
    child<QPushButton>(dialog.get(), "pushButtonClose")->click();
    dialog.reset();

    QStringList besideAfter = besideBefore;
    besideAfter.removeAll(dumpBaseName + ".dmp");
    QCOMPARE(listing(folder->path()), besideAfter);
    QCOMPARE(listing(temporary.path()), QStringList());
    QCOMPARE(openFilesIn(folder->path()), QStringList());
    QCOMPARE(openFilesIn(temporary.path()), QStringList());
    // Removed once nothing read it any more: no read of it ended after its name went.
    const QStringList events = dumpEvents.take();
    QVERIFY2(events.contains("closed") && events.last() == "unlinked",
             qPrintable(events.join(' ')));
    QCOMPARE(boxes, QStringList());
    QCOMPARE(requestsFor("/record/closed"), 0);
}

// While the compressed body goes out, the row tells how much of it has gone and the dump's size
// before compression. The server takes the head and leaves the body queued.
void TestCompressedUpload::progressTellsBothSizes()
{
    const qint64 dumpSize = 64 * mebibyte;
    QVERIFY(writeLetters(folder->filePath(dumpBaseName + ".dmp"), dumpSize, 17));
    auto dialog = dialogFor(server.url("/deaf"));
    child<QPushButton>(dialog.get(), "uploadButton")->click();
    const QRegularExpression figures(
        QStringLiteral("^([0-9.]+) of ([0-9.]+) MB sent \\(([0-9.]+) MB before compression\\)$"));
    QLabel *text = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((text = child<QLabel>(dialog.get(), "uploadProgressText")) &&
                                 figures.match(text->text()).hasMatch(),
                             30000);
    const QRegularExpressionMatch shown = figures.match(text->text());
    const double sent = shown.captured(1).toDouble();
    const double total = shown.captured(2).toDouble();
    QCOMPARE(shown.captured(3), "64.0");
    // The body is the compressed one: about half the dump, and not all of it sent yet.
    QVERIFY2(total > 24 && total < 40, qPrintable(text->text()));
    QVERIFY2(sent < total, qPrintable(text->text()));
    child<QPushButton>(dialog.get(), "cancelUploadButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(child<QPushButton>(dialog.get(), "uploadButton")->isEnabled(), 20000);
    QCOMPARE(boxes, QStringList());
}

// After a 415 the same report goes once more as is: the row then tells that body's size alone,
// with nothing about compression. The server refuses the coded body and leaves the plain one
// queued.
void TestCompressedUpload::progressAfterA415TellsOneSize()
{
    QVERIFY(writeLetters(folder->filePath(dumpBaseName + ".dmp"), 64 * mebibyte, 19));
    auto dialog = dialogFor(server.url("/identity-deaf"));
    child<QPushButton>(dialog.get(), "uploadButton")->click();
    const QRegularExpression figures(QStringLiteral("^([0-9.]+) of ([0-9.]+) MB sent"));
    QLabel *text = nullptr;
    // The body as is: the whole dump and the fields, more than the compressed one.
    QTRY_VERIFY_WITH_TIMEOUT((text = child<QLabel>(dialog.get(), "uploadProgressText")) &&
                                 figures.match(text->text()).captured(2).toDouble() >= 64,
                             30000);
    QVERIFY2(!text->text().contains("compression"), qPrintable(text->text()));
    QVERIFY2(figures.match(text->text()).captured(1).toDouble() < 64, qPrintable(text->text()));
    child<QPushButton>(dialog.get(), "cancelUploadButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(child<QPushButton>(dialog.get(), "uploadButton")->isEnabled(), 20000);
    QCOMPARE(boxes, QStringList());
}

QTEST_MAIN(TestCompressedUpload)
#include "tst_compressedupload.moc"
