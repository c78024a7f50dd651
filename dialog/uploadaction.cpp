#include "orvelcrashreporter.h"

#include "answerbox.h"
#include "buildsettings.h"
#include "descriptiondocument.h"
#include "dialogform.h"
#include "reportpreparation.h"
#include "reportupload.h"
#include "savereportcopy.h"
#include "uploadprogressrow.h"
#include "widetext.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>

#include <functional>

namespace
{

// Return and Enter that come to the dialog itself, from a control that does not take them (the
// e-mail field) or with the focus on none: `take` says whether they are used up. A button with
// the focus takes them first, so Close still closes when the user has put the focus there.
class ReturnKeys : public QObject
{
public:
    ReturnKeys(QWidget *dialog, std::function<bool()> take) : QObject(dialog), take(std::move(take))
    {
        dialog->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        // The keys and modifiers that press a dialog's default button.
        const bool returnKey = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        return returnKey && plain && take();
    }

private:
    std::function<bool()> take;
};

// Disabling or removing a button that has the focus hands the focus, and with it the default,
// to the next button in the window, which may be Close. The dialog itself holds the focus
// instead, where Return and Enter press no button but the default.
// (The window's focus widget, not hasFocus(): it is the one that has, or gets back, the focus
// whether or not the window is active.)
void keepFocusOffNextButton(QWidget *dialog, QWidget *leaving)
{
    if (leaving && dialog->focusWidget() == leaving)
        dialog->setFocus(Qt::OtherFocusReason);
}

} // namespace

void OrvelCrashReporter::setUpUpload()
{
    progressTimer = new QTimer(this);
    // Not early, as a coarse timer may be: a report sent in less than a second shows nothing.
    progressTimer->setTimerType(Qt::PreciseTimer);
    connect(progressTimer, &QTimer::timeout, this, [this] { showUploadProgress(); });
    new ReturnKeys(this, [this] {
        switch (uploadState) {
        case UploadState::Sending:
        case UploadState::SendingWithProgress:
            cancelUpload();
            return true;
        case UploadState::Cancelling:
            return true;
        case UploadState::Idle:
        case UploadState::Sent:
            break;
        }
        return false;
    });
    // Closed in any way: the upload stops, and the destructor waits for it before the dump
    // is removed.
    connect(this, &QDialog::finished, this, [this] { cancelUpload(); });
}

void OrvelCrashReporter::setUploadState(UploadState next)
{
    QPushButton *cancel = progressRow ? progressRow->cancelButton() : nullptr;
    switch (next) {
    case UploadState::Sending:
        keepFocusOffNextButton(this, ui->uploadButton);
        ui->uploadButton->setEnabled(false);
        progressTimer->start(jobProgressDelay);
        break;
    case UploadState::SendingWithProgress:
        progressRow =
            std::make_unique<UploadProgressRow>(this, ui->horizontalLayout, ui->uploadButton);
        showUploadFigures();
        cancel = progressRow->cancelButton();
        connect(cancel, &QPushButton::clicked, this, [this] { cancelUpload(); });
        // Return and Enter now mean Cancel; the focus goes there unless the user has put it
        // somewhere meanwhile.
        cancel->setDefault(true);
        if (focusWidget() == this || !focusWidget())
            cancel->setFocus(Qt::OtherFocusReason);
        progressTimer->start(jobProgressInterval);
        break;
    case UploadState::Cancelling:
        progressTimer->stop();
        keepFocusOffNextButton(this, cancel);
        if (cancel)
            cancel->setEnabled(false);
        upload->kill();
        break;
    case UploadState::Idle:
        // After a failure or a cancel: Upload, to try again.
        progressTimer->stop();
        ui->uploadButton->setEnabled(true);
        ui->uploadButton->setDefault(true);
        ui->uploadButton->setFocus(Qt::OtherFocusReason);
        progressRow.reset();
        break;
    case UploadState::Sent:
        // Upload stays disabled for good, and stays the default, so that Return and Enter
        // press nothing; the focus goes back to where it started unless the user has put it
        // somewhere.
        progressTimer->stop();
        if (focusWidget() == this || !focusWidget() || (cancel && focusWidget() == cancel))
            ui->lineEditEmail->setFocus(Qt::OtherFocusReason);
        ui->uploadButton->setDefault(true);
        progressRow.reset();
        break;
    }
    uploadState = next;
}

void OrvelCrashReporter::showUploadProgress()
{
    if (uploadState == UploadState::Sending)
        setUploadState(UploadState::SendingWithProgress);
    else if (progressRow)
        showUploadFigures();
}

void OrvelCrashReporter::cancelUpload()
{
    if (uploadState == UploadState::Sending || uploadState == UploadState::SendingWithProgress)
        setUploadState(UploadState::Cancelling);
}

void OrvelCrashReporter::on_uploadButton_clicked()
{
    if (uploadState != UploadState::Idle)
        return;
    // The path would name a file the user was never shown.
    if (dumpDirectory.isEmpty() || dumpBaseName.isEmpty()) {
        showUploadWarning(tr("There is no report file to send."));
        return;
    }
    const QString comments = ui->lineEditEmail->text() + QChar(u'\n') +
                             descriptionText(*ui->descriptionTextEdit->document());

    ParameterMap parameters;
    parameters[u"prod"] = toWideString(productName);
    parameters[u"ver"] = toWideString(productVersion);
    parameters[u"os"] = toWideString(osName);
    parameters[u"comments_"] = toWideString(comments);

    // Built afresh on every click, whether or not the file is there.
    upload = new ReportUpload(destination, parameters, toWideString(reportFilePath()), this);
    if (preparation)
        upload->usePreparation(preparation);
    connect(upload, &ReportUpload::finished, this, [this] { uploadFinished(); });
    setUploadState(UploadState::Sending);
    upload->start();
}

void OrvelCrashReporter::uploadFinished()
{
    const SubmitResult result = upload->result();
    const QString answer = QString::fromUtf16(upload->responseText().c_str());
    const QString failureText = upload->errorText();
    const bool cancelled = uploadState == UploadState::Cancelling;
    upload->deleteLater();
    upload = nullptr;
    setUploadState(result == SubmitResult::Succeeded ? UploadState::Sent : UploadState::Idle);

    // Closed meanwhile: the user is gone, nothing more to show.
    if (!isVisible())
        return;
    if (result == SubmitResult::Succeeded) {
        // Counted and stored by the server, even when Cancel came too late to stop it.
        AnswerBox(tr("Report upload"), answer, this).exec();
        return;
    }
    if (!cancelled)
        showUploadWarning(failureText);
}

void OrvelCrashReporter::showUploadWarning(const QString &reason)
{
    QMessageBox box(
        QMessageBox::Warning, tr("Report upload"),
        tr("The server seems to be down. Please send the report to " CONTACT_EMAIL_ADDRESS "."),
        QMessageBox::Ok, this);
    box.setDefaultButton(QMessageBox::Ok);
    box.setDetailedText(reason);
    execWithReportCopy(box, reportFilePath());
}

void OrvelCrashReporter::stopUpload()
{
    cancelUpload();
    if (upload)
        upload->stop();
    // Nothing reads the dump afterwards, nor is a temporary file of it left: a cancelled upload
    // leaves the compression going, and the upload may still share it.
    if (preparation)
        preparation->kill();
    preparation.reset();
}
