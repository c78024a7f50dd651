// The description from the host, or pasted into the editor, may be rich text; it still makes
// the program read no file: images, backgrounds and style sheets it names are left unread
// (each case watches the folder of the files it names), and the text that goes out holds no
// placeholder character for an image.

#include "descriptiondocument.h"
#include "orvelcrashreporter.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QImage>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include <sys/inotify.h>
#include <unistd.h>

#include <memory>

namespace
{

// The names of the files opened in a folder since it began to watch.
class OpenedFiles
{
public:
    // The watch lies on the folder, so inotify reports its direct entries by name. Reads must not
    // block, since names() drains the queue until nothing is left.
    explicit OpenedFiles(const QString &folder)
        : descriptor(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (descriptor >= 0)
            inotify_add_watch(descriptor, QFile::encodeName(folder).constData(),
                              IN_OPEN | IN_ACCESS);
    }
    ~OpenedFiles()
    {
        if (descriptor >= 0)
            close(descriptor);
    }
    // A copy would close the same descriptor a second time.
    OpenedFiles(const OpenedFiles &) = delete;
    OpenedFiles &operator=(const OpenedFiles &) = delete;

    bool isWatching() const { return descriptor >= 0; }

    QStringList names()
    {
        QStringList seen;
        // The kernel writes whole event records, and the alignment lets them be read in place
        // through the cast. 4096 bytes are ample for one event with the longest file name, without
        // which read() would fail.
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            // With the queue empty the non-blocking read returns -1, which ends the loop. Reading
            // takes the events out, so a second call lists only later ones.
            const ssize_t count = read(descriptor, buffer, sizeof buffer);
            if (count <= 0)
                return seen;
            for (ssize_t at = 0; at < count;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                // An event on the watched folder itself carries no name. It is listed as an empty
                // string, so merely listing the folder also counts.
                const QString name = event->len ? QFile::decodeName(event->name) : QString();
                if (!seen.contains(name))
                    seen << name;
                // Records vary in length, and len includes the padding: "picture.png" with its
                // terminator takes 12 bytes, padded to 16, so the step is 16 + 16 = 32.
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    const int descriptor;
};

} // namespace

class TestDescriptionDocument : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each data row, not once per test function, so every row gets fresh files.
    void init();
    void cleanup();

    void loadsNothing_data();
    void loadsNothing();
    void sentText_data();
    void sentText();

private:
    std::unique_ptr<QTemporaryDir> folder;
    QString previousFolder;
};

void TestDescriptionDocument::init()
{
    // Replacing the pointer deletes the previous row's folder, which cleanup() has already left.
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
    QImage picture(16, 16, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QVERIFY(picture.save(folder->filePath("picture.png")));
    QFile style(folder->filePath("style.css"));
    QVERIFY(style.open(QIODevice::WriteOnly) && style.write("p { color: red; }") > 0);
    style.close();
    // Relative names are taken from the current directory.
    previousFolder = QDir::currentPath();
    QVERIFY(QDir::setCurrent(folder->path()));
}

void TestDescriptionDocument::cleanup()
{
    QDir::setCurrent(previousFolder);
}

void TestDescriptionDocument::loadsNothing_data()
{
    QTest::addColumn<QString>("markup"); // PICTURE and STYLE stand for the files' paths
    QTest::addColumn<bool>("pasted");    // into the editor, rather than from the host

    // Each case gives two rows, so these eight make sixteen.
    const QList<std::pair<const char *, QString>> cases = {
        {"image", "<b>Saving</b> <img src=\"PICTURE\"> failed"},
        {"image by URL", "<p><img src=\"file://PICTURE\"></p>"},
        {"image by relative name", "<p><img src=\"picture.png\"></p>"},
        {"image with a size", "<p><img src=\"PICTURE\" width=\"400\" height=\"300\"></p>"},
        {"page background", "<body background=\"PICTURE\"><p>x</p></body>"},
        {"table background", "<table background=\"PICTURE\"><tr><td>x</td></tr></table>"},
        {"background in a style", "<p style=\"background-image: url(PICTURE)\">x</p>"},
        {"style sheet",
         "<html><head><link rel=\"stylesheet\" type=\"text/css\" href=\"STYLE\"></head>"
         "<body><p>x</p></body></html>"},
    };
    for (const auto &[name, markup] : cases) {
        QTest::newRow(name) << markup << false;
        QTest::newRow(qPrintable(QStringLiteral("pasted: ") + name)) << markup << true;
    }
}

void TestDescriptionDocument::loadsNothing()
{
    QFETCH(QString, markup);
    QFETCH(bool, pasted);
    // The match is case-sensitive, so the row with the relative name "picture.png" stays as it is
    // and is resolved through the current directory set in init().
    markup.replace("PICTURE", folder->filePath("picture.png"));
    markup.replace("STYLE", folder->filePath("style.css"));

    // The watch starts after init() has written the files, whose opening must not count, and
    // before the dialog exists, since its constructor already receives the markup.
    OpenedFiles opened(folder->path());
    QVERIFY(opened.isWatching());
    OrvelCrashReporter dialog("Vistrel Studio", "2.4.1", "Linux", "en", folder->path(), "crash1",
                              pasted ? QString() : markup, true);
    auto *editor = dialog.findChild<QTextEdit *>("descriptionTextEdit");
    if (pasted) {
        auto *data = new QMimeData;
        data->setHtml(markup);
        // The clipboard takes ownership of the data.
        QApplication::clipboard()->setMimeData(data);
        editor->paste();
    }
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    dialog.grab(); // laid out and painted, images and backgrounds with it
    // Shows that the markup reached the editor; a row with an image may leave no text.
    QVERIFY(!editor->toPlainText().isEmpty() || markup.contains("<img"));
    QCOMPARE(opened.names(), QStringList());
}

void TestDescriptionDocument::sentText_data()
{
    QTest::addColumn<QString>("markup");
    QTest::addColumn<QString>("sent");

    // Removing the images must leave the text around them joined as it was.
    QTest::newRow("images") << "<p>Before <img src=\"/dev/zero\">after<img src=\"a.png\"></p>"
                            << "Before after";
    QTest::newRow("only an image") << "<img src=\"/dev/zero\">"
                                   << "";
    QTest::newRow("lines and spaces kept") << "<p>one&nbsp;two</p><p>three<br>four</p>"
                                           << "one two\nthree\nfour";
    // U+FFFC is the character a QTextDocument holds in place of an image. Without a tag this row
    // takes the plain text branch of sentText(), and the character is dropped there too.
    QTest::newRow("placeholder typed as text") << QString("a\ufffcb") << "ab";
}

void TestDescriptionDocument::sentText()
{
    QFETCH(QString, markup);
    QFETCH(QString, sent);
    DescriptionDocument document;
    if (Qt::mightBeRichText(markup))
        document.setHtml(markup);
    else
        document.setPlainText(markup);
    QCOMPARE(descriptionText(document), sent);
}

QTEST_MAIN(TestDescriptionDocument)
#include "tst_descriptiondocument.moc"
