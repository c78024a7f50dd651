#include "orvelcrashreporter.h"

#include "buildsettings.h"
#include "dialogform.h"
#include "reportupload.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>

namespace
{

// An upload shorter than this shows no progress at all.
const int progressDelayMilliseconds = 1000;
const int progressRefreshMilliseconds = 100;
const int progressSteps = 1000;

// The code units up to, not including, the first zero unit.
WideString toWideString(const QString &text)
{
    return WideString(reinterpret_cast<const char16_t *>(text.utf16()));
}

// Binary megabytes, as the file managers of Windows count them; no group separator, which
// would only widen the row.
QString megabytes(std::uint64_t bytes)
{
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(double(bytes) / (1024.0 * 1024.0), 'f', 1);
}

// What the user can tell the vendor about a failed upload.
QString reasonText(const UploadFailure &failure)
{
    QString text;
    switch (failure.reason) {
    case FailureReason::None:
        text = OrvelCrashReporter::tr("The upload failed for an unknown reason.");
        break;
    case FailureReason::InvalidUrl:
        text = OrvelCrashReporter::tr("The upload address is not a valid http or https address.");
        break;
    case FailureReason::InvalidField:
        text = OrvelCrashReporter::tr("A form field cannot be sent under its name.");
        break;
    case FailureReason::HostNotFound:
        text = OrvelCrashReporter::tr("The server's name could not be found.");
        break;
    case FailureReason::ConnectionRefused:
        text = OrvelCrashReporter::tr("The server refused the connection or cannot be reached.");
        break;
    case FailureReason::CertificateRefused:
        text = OrvelCrashReporter::tr("The server's certificate was not trusted.");
        break;
    case FailureReason::TimedOut:
        text = OrvelCrashReporter::tr("The server took too long to respond.");
        break;
    case FailureReason::ConnectionLost:
        text = OrvelCrashReporter::tr("The connection to the server was lost.");
        break;
    case FailureReason::ServerStatus:
        text = OrvelCrashReporter::tr("The server answered with status %1.").arg(failure.status);
        break;
    case FailureReason::AnswerTooLarge:
        text = OrvelCrashReporter::tr("The server's answer was too large.");
        break;
    case FailureReason::AnswerCutShort:
        text = OrvelCrashReporter::tr("The server's answer was cut short.");
        break;
    case FailureReason::ReportUnreadable:
        text = OrvelCrashReporter::tr("The report file could not be read.");
        break;
    case FailureReason::ReportChanged:
        text = OrvelCrashReporter::tr("The report file changed while it was sent.");
        break;
    case FailureReason::ReportTooLarge:
        text = OrvelCrashReporter::tr("The report file is too large to be sent.");
        break;
    case FailureReason::NoBoundary:
        text = OrvelCrashReporter::tr("The report could not be packed for sending.");
        break;
    case FailureReason::DailyLimitReached:
        text = OrvelCrashReporter::tr("Today's number of reports has been reached.");
        break;
    case FailureReason::Cancelled:
        text = OrvelCrashReporter::tr("The upload was cancelled.");
        break;
    }
    if (!failure.detail.empty())
        text += QLatin1Char('\n') + QString::fromStdString(failure.detail);
    return text;
}

} // namespace

void OrvelCrashReporter::setUpUploadProgress()
{
    // Beside Upload in the button row, where they take no height of the form's.
    progressText = new QLabel(this);
    progressText->setObjectName(QStringLiteral("uploadProgressText"));
    progressBar = new QProgressBar(this);
    progressBar->setObjectName(QStringLiteral("uploadProgressBar"));
    progressBar->setTextVisible(false);
    // Its own minimum is as wide as a line of text; the spacer beside it gives it room.
    progressBar->setMinimumWidth(3 * progressBar->fontMetrics().height());
    cancelUploadButton = new QPushButton(tr("Cancel"), this);
    cancelUploadButton->setObjectName(QStringLiteral("cancelUploadButton"));
    cancelUploadButton->setAutoDefault(false);
    // Right after Upload, in this order: text, bar, Cancel.
    const int afterUpload = ui->horizontalLayout->indexOf(ui->uploadButton) + 1;
    ui->horizontalLayout->insertWidget(afterUpload, cancelUploadButton);
    ui->horizontalLayout->insertWidget(afterUpload, progressBar);
    ui->horizontalLayout->insertWidget(afterUpload, progressText);
    setUploadProgressVisible(false);

    progressTimer = new QTimer(this);
    progressTimer->setInterval(progressRefreshMilliseconds);
    connect(progressTimer, &QTimer::timeout, this, [this] { showUploadProgress(); });
    connect(cancelUploadButton, &QPushButton::clicked, this, [this] {
        if (!upload)
            return;
        upload->cancel();
        cancelUploadButton->setEnabled(false);
    });
    // Closed in any way: the upload stops, and the destructor waits for it before the dump
    // is removed.
    connect(this, &QDialog::finished, this, [this] {
        if (upload)
            upload->cancel();
    });
}

void OrvelCrashReporter::setUploadProgressVisible(bool visible)
{
    progressText->setVisible(visible);
    progressBar->setVisible(visible);
    cancelUploadButton->setVisible(visible);
}

void OrvelCrashReporter::showUploadProgress()
{
    if (!upload || uploadClock.elapsed() < progressDelayMilliseconds)
        return;
    const std::uint64_t sent = upload->sentBytes();
    const std::uint64_t total = upload->totalBytes();
    // Short texts: the row must fit beside the buttons without widening the dialog.
    if (upload->isPreparing()) {
        progressText->setText(tr("Preparing the report"));
        const std::uint64_t of = upload->preparedTotal();
        progressBar->setRange(0, of ? progressSteps : 0);
        if (of)
            progressBar->setValue(int(upload->preparedBytes() * progressSteps / of));
    } else if (total == 0) {
        progressText->setText(tr("Connecting..."));
        progressBar->setRange(0, 0);
    } else if (sent >= total) {
        progressText->setText(tr("Waiting for the answer"));
        progressBar->setRange(0, 0);
    } else {
        if (const std::uint64_t before = upload->uncompressedBytes())
            progressText->setText(tr("%1 of %2 MB sent (%3 MB before compression)")
                                      .arg(megabytes(sent), megabytes(total), megabytes(before)));
        else
            progressText->setText(tr("%1 of %2 MB sent").arg(megabytes(sent), megabytes(total)));
        progressBar->setRange(0, progressSteps);
        progressBar->setValue(int(sent * progressSteps / total));
    }
    if (!upload->wasCancelled())
        setUploadProgressVisible(true);
}

void OrvelCrashReporter::on_uploadButton_clicked()
{
    if (upload)
        return;
    // The path would name a file the user was never shown.
    if (dumpDirectory.isEmpty() || dumpBaseName.isEmpty()) {
        showUploadWarning(tr("There is no report file to send."));
        return;
    }
    const QString comments = ui->lineEditEmail->text() + QChar(u'\n') +
                             ui->descriptionTextEdit->document()->toPlainText();

    ParameterMap parameters;
    parameters[u"prod"] = toWideString(productName);
    parameters[u"ver"] = toWideString(productVersion);
    parameters[u"os"] = toWideString(osName);
    parameters[u"comments_"] = toWideString(comments);

    // The dump holds process memory and the comments an e-mail address: https unless the
    // vendor built for a collector on the local machine or network.
    const WideString url =
        toWideString(QStringLiteral(REPORT_SERVER_SCHEME "://" REPORT_SERVER_HOST "/upload.php"));

    // Built afresh on every click, whether or not the file is there.
    upload = new ReportUpload(u"checkpoint", url, parameters, toWideString(reportFilePath()), this);
    if (preparation)
        upload->usePreparation(preparation);
    connect(upload, &ReportUpload::finished, this, [this] { uploadFinished(); });
    ui->uploadButton->setEnabled(false);
    cancelUploadButton->setEnabled(true);
    uploadClock.start();
    progressTimer->start();
    upload->start();
}

void OrvelCrashReporter::uploadFinished()
{
    progressTimer->stop();
    setUploadProgressVisible(false);
    const SubmitResult result = upload->result();
    const QString answer = QString::fromUtf16(upload->responseText().c_str());
    const UploadFailure failure = upload->failure();
    const bool cancelled = upload->wasCancelled();
    upload->deleteLater();
    upload = nullptr;

    // Closed meanwhile: the user is gone, nothing more to show.
    if (!isVisible())
        return;
    if (result == SubmitSucceeded) {
        // Counted and stored by the server, even when Cancel came too late to stop it.
        QMessageBox::information(this, tr("Report upload"), answer, QMessageBox::Ok,
                                 QMessageBox::Ok);
        ui->uploadButton->setEnabled(false);
        return;
    }
    ui->uploadButton->setEnabled(true);
    if (!cancelled)
        showUploadWarning(reasonText(failure));
}

void OrvelCrashReporter::showUploadWarning(const QString &reason)
{
    QMessageBox box(
        QMessageBox::Warning, tr("Report upload"),
        tr("The server seems to be down. Please send the report to " CONTACT_EMAIL_ADDRESS "."),
        QMessageBox::Ok, this);
    box.setDefaultButton(QMessageBox::Ok);
    box.setDetailedText(reason);
    box.exec();
}

void OrvelCrashReporter::stopUpload()
{
    if (upload)
        upload->stop();
    // Nothing reads the dump afterwards, nor is a temporary file of it left.
    preparation.reset();
}
