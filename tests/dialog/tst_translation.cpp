// With a translator installed, each text goes through the lookup it belongs to: the form's
// through the "Dialog" context, the upload messages through the controller's class, the reason
// in their details and the progress row through their own, and the delete action's two texts
// through none.

#include "dialogform.h"
#include "orvelcrashreporter.h"
#include "uploadprogressrow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QTranslator>

#include <functional>
#include <memory>

namespace
{

// Answers every lookup with its context in brackets before the source text, and keeps the
// source texts it was asked for.
class MarkingTranslator : public QTranslator
{
public:
    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        asked << QString::fromUtf8(sourceText);
        return marked(QString::fromUtf8(context), QString::fromUtf8(sourceText));
    }
    bool isEmpty() const override { return false; }

    static QString marked(const QString &context, const QString &text)
    {
        return QStringLiteral("\u27e6%1\u27e7%2").arg(context, text);
    }
    static bool isMarked(const QString &text, const QString &context)
    {
        return text.startsWith(marked(context, QString()));
    }

    mutable QSet<QString> asked;
};

struct SeenMessageBox {
    QString title;
    QString text;
    QString detailedText;
};

// Waits (bounded) for a message box to be shown, however the slot got to it, records it and
// presses OK. Another modal window (a progress display) may come first.
bool answerMessageBox(const std::function<void()> &trigger, SeenMessageBox &seen)
{
    bool found = false;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(top);
            if (box && box->isVisible() && !found) {
                found = true;
                seen = {box->windowTitle(), box->text(), box->detailedText()};
                QMetaObject::invokeMethod(box->button(QMessageBox::Ok), "click",
                                          Qt::QueuedConnection);
            }
        }
    });
    poll.start();
    trigger();
    return QTest::qWaitFor([&] { return found; }, 30000);
}

} // namespace

class TestTranslation : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void formTexts();
    void uploadMessages();
    void progressRowTexts();
    void deleteMessageUntranslated();

private:
    std::unique_ptr<QTemporaryDir> folder;
    std::unique_ptr<MarkingTranslator> translator;

    std::unique_ptr<OrvelCrashReporter> makeDialog() const
    {
        return std::make_unique<OrvelCrashReporter>("Vistrel Studio", "2.4.1", "Linux", "en",
                                                    folder->path(), "crash1", "", true);
    }
};

void TestTranslation::init()
{
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
    translator = std::make_unique<MarkingTranslator>();
    QVERIFY(QCoreApplication::installTranslator(translator.get()));
}

void TestTranslation::cleanup()
{
    QCoreApplication::removeTranslator(translator.get());
}

// The form as its own setupUi builds it: every text it sets, the product name's placeholder
// included, is looked up in the "Dialog" context.
void TestTranslation::formTexts()
{
    QDialog dialog;
    DialogForm form;
    form.setupUi(&dialog);
    QStringList texts = {dialog.windowTitle(), form.descriptionTextEdit->toPlainText()};
    for (QLabel *label : dialog.findChildren<QLabel *>())
        texts << label->text();
    for (QAbstractButton *button : dialog.findChildren<QAbstractButton *>())
        texts << button->text();
    QVERIFY(texts.size() > 2);
    for (const QString &text : texts)
        QVERIFY2(MarkingTranslator::isMarked(text, "Dialog"), qPrintable(text));
}

// No dump in the folder: the upload fails before it reaches any server, with the warning.
void TestTranslation::uploadMessages()
{
    auto dialog = makeDialog();
    dialog->show();
    SeenMessageBox seen;
    QVERIFY(answerMessageBox(
        [&] {
            QTest::mouseClick(dialog->findChild<QAbstractButton *>("uploadButton"), Qt::LeftButton);
        },
        seen));
    QVERIFY2(MarkingTranslator::isMarked(seen.title, "OrvelCrashReporter"), qPrintable(seen.title));
    QVERIFY2(MarkingTranslator::isMarked(seen.text, "OrvelCrashReporter"), qPrintable(seen.text));
    QVERIFY(seen.text.contains("crash-reports@vistrel.example"));
    QVERIFY2(MarkingTranslator::isMarked(seen.detailedText, "UploadFailureText"),
             qPrintable(seen.detailedText));
}

void TestTranslation::progressRowTexts()
{
    QDialog dialog;
    DialogForm form;
    form.setupUi(&dialog);
    UploadProgressRow row(&dialog, form.horizontalLayout, form.uploadButton);
    QVERIFY(MarkingTranslator::isMarked(row.cancelButton()->text(), "UploadProgressRow"));
    auto *text = dialog.findChild<QLabel *>("uploadProgressText");
    QVERIFY(text);
    for (const auto &show : std::initializer_list<std::function<void()>>{
             [&] { row.show(0, 0); }, [&] { row.show(1, 2); }, [&] { row.show(1, 2, 4); },
             [&] { row.show(2, 2); }, [&] { row.showPreparing(1, 2); }}) {
        show();
        QVERIFY2(MarkingTranslator::isMarked(text->text(), "UploadProgressRow"),
                 qPrintable(text->text()));
    }
}

void TestTranslation::deleteMessageUntranslated()
{
    auto dialog = makeDialog();
    SeenMessageBox seen;
    QVERIFY(answerMessageBox(
        [&] { QMetaObject::invokeMethod(dialog.get(), "on_pushButtonDelete_clicked"); }, seen));
    QCOMPARE(seen.title, QStringLiteral("Error"));
    QCOMPARE(seen.text, QStringLiteral("Unable to delete the file."));
    QVERIFY(!translator->asked.contains(seen.title));
    QVERIFY(!translator->asked.contains(seen.text));
}

QTEST_MAIN(TestTranslation)
#include "tst_translation.moc"
