#include "orvelcrashreporter.h"

#include "answerbox.h"
#include "buildsettings.h"
#include "descriptiondocument.h"
#include "dialogform.h"
#include "reportpreparation.h"
#include "reportupload.h"
#include "savereportcopy.h"
#include "uploadflow.h"
#include "uploadprogressrow.h"
#include "widetext.h"

#include <QDesktopServices>
#include <QDir>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTextDocument>
#include <QTextEdit>
#include <QUrl>

OrvelCrashReporter::OrvelCrashReporter(const QString &productName, const QString &productVersion,
                                       const QString &osName, const QString &languageCode,
                                       const QString &dumpDirectory, const QString &dumpBaseName,
                                       const QString &initialDescription, bool reportActionsEnabled,
                                       const ReportDestination &destination)
    : QDialog(nullptr, Qt::WindowFlags()), ui(new DialogForm()), productName(productName),
      productVersion(productVersion), osName(osName), languageCode(languageCode),
      dumpDirectory(dumpDirectory), dumpBaseName(dumpBaseName), destination(destination)
{
    ui->setupUi(this);
    flow = std::make_unique<UploadFlow>(
        UploadFlow::Controls{this, ui->horizontalLayout, ui->uploadButton, ui->lineEditEmail});
    connect(flow.get(), &UploadFlow::progressDue, this, [this] { showUploadFigures(); });
    connect(flow.get(), &UploadFlow::cancelRequested, this, [this] { upload->kill(); });
    // Closed in any way: the upload stops, and the destructor waits for it before the dump
    // is removed.
    connect(this, &QDialog::finished, flow.get(),
            [this] { flow->handle(UploadFlow::Event::Cancel); });
    setWindowIcon(QIcon(QStringLiteral(":/UI/mosaique.png")));
    ui->program->setText(productName);
    if (!dumpDirectory.isEmpty() && !dumpBaseName.isEmpty())
        ui->lineEdit->setText(reportFilePath());
    ui->descriptionTextEdit->setDocument(new DescriptionDocument(ui->descriptionTextEdit));
    ui->descriptionTextEdit->setText(initialDescription);
    if (!reportActionsEnabled) {
        ui->uploadButton->setEnabled(false);
        ui->pushButtonDelete->setEnabled(false);
        ui->lineEdit->setEnabled(false);
        ui->lineEditEmail->setEnabled(false);
    }
    ui->pushButtonDelete->setVisible(false);
    if (ui->uploadButton->isEnabled())
        startPreparation();

    // The fields take their accessible names from their captions.
    ui->label_2->setBuddy(ui->lineEdit);
    ui->label_4->setBuddy(ui->lineEditEmail);
    ui->label_3->setBuddy(ui->descriptionTextEdit);
    // Tab and Shift+Tab leave the description, as in every other field: a tab typed there would
    // trap the keyboard and be sent in the comments.
    ui->descriptionTextEdit->setTabChangesFocus(true);
    // The first keys typed go to the first field the user can fill in.
    if (reportActionsEnabled)
        ui->lineEditEmail->setFocus(Qt::OtherFocusReason);
}

OrvelCrashReporter::~OrvelCrashReporter()
{
    // The dump must not outlive the dialog, whatever happened to the report; but it goes only
    // once no upload reads it any more.
    stopUpload();
    removeReportFile();
    delete ui;
}

QString OrvelCrashReporter::reportFilePath() const
{
    // A host on Windows names its folder with backslashes: the path is shown, sent and copied
    // with the platform's separators throughout, not with a slash in the middle of them.
    return QDir::toNativeSeparators(dumpDirectory + QLatin1Char('/') + dumpBaseName +
                                    QLatin1String(".dmp"));
}

bool OrvelCrashReporter::removeReportFile() const
{
    // With a part missing the name would be ".dmp" or a bare base name in the current
    // directory: some other file, not the report.
    if (dumpDirectory.isEmpty() || dumpBaseName.isEmpty())
        return false;
    return QDir(dumpDirectory).remove(dumpBaseName + QLatin1String(".dmp"));
}

void OrvelCrashReporter::on_pushButtonDelete_clicked()
{
    stopUpload();
    if (removeReportFile()) {
        ui->lineEdit->setText(QString());
        ui->pushButtonDelete->setEnabled(false);
    } else {
        QMessageBox::critical(this, QStringLiteral("Error"),
                              QStringLiteral("Unable to delete the file."), QMessageBox::Ok);
    }
}

void OrvelCrashReporter::openVisitPage()
{
    // Each value is encoded whole, so an '&' or '#' in it cannot change the query's structure.
    const auto encoded = [](const QString &value) {
        return QString::fromLatin1(QUrl::toPercentEncoding(value));
    };
    const QString address =
        QStringLiteral("http://" VISIT_PAGE_HOST "/visitSR.php?prod=%1&ver=%2&os=%3&lang=%4")
            .arg(encoded(productName), encoded(productVersion), encoded(osName),
                 encoded(languageCode));
    QDesktopServices::openUrl(QUrl(address, QUrl::TolerantMode));
}

void OrvelCrashReporter::on_pushButtonClose_clicked()
{
    reject();
}

void OrvelCrashReporter::on_uploadButton_clicked()
{
    if (flow->state() != UploadFlow::State::Idle)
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
    flow->handle(UploadFlow::Event::Start);
    upload->start();
}

void OrvelCrashReporter::uploadFinished()
{
    const SubmitResult result = upload->result();
    const QString answer = QString::fromUtf16(upload->responseText().c_str());
    const QString failureText = upload->errorText();
    const bool cancelled = flow->state() == UploadFlow::State::Cancelling;
    upload->deleteLater();
    upload = nullptr;
    flow->handle(result == SubmitResult::Succeeded ? UploadFlow::Event::Succeed
                                                   : UploadFlow::Event::Fail);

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

void OrvelCrashReporter::showUploadFigures()
{
    UploadProgressRow *row = flow->progressRow();
    if (upload->isPreparing())
        row->showPreparing(upload->processedAmount(), upload->totalAmount());
    else
        row->show(upload->processedAmount(), upload->totalAmount(), upload->uncompressedBytes());
}

void OrvelCrashReporter::stopUpload()
{
    flow->handle(UploadFlow::Event::Cancel);
    if (upload)
        upload->stop();
    // Nothing reads the dump afterwards, nor is a temporary file of it left: a cancelled upload
    // leaves the compression going, and the upload may still share it.
    if (preparation)
        preparation->kill();
    preparation.reset();
}

void OrvelCrashReporter::startPreparation()
{
    if (!destination.compressed || dumpDirectory.isEmpty() || dumpBaseName.isEmpty())
        return;
    preparation = std::make_shared<ReportPreparation>(toWideString(reportFilePath()),
                                                      destination.compression);
    preparation->start();
}
