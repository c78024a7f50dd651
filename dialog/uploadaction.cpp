#include "orvelcrashreporter.h"

#include "buildsettings.h"
#include "dialogform.h"
#include "reportsubmitter.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTextDocument>
#include <QTextEdit>

namespace
{

// The code units up to, not including, the first zero unit.
WideString toWideString(const QString &text)
{
    return WideString(reinterpret_cast<const char16_t *>(text.utf16()));
}

} // namespace

void OrvelCrashReporter::on_uploadButton_clicked()
{
    // Built afresh on every click, whether or not the file is there.
    const QString path = reportFilePath();
    const QString comments = ui->lineEditEmail->text() + QChar(u'\n') +
                             ui->descriptionTextEdit->document()->toPlainText();

    ReportSubmitter submitter(u"checkpoint");
    ParameterMap parameters;
    parameters[u"prod"] = toWideString(productName);
    parameters[u"ver"] = toWideString(productVersion);
    parameters[u"os"] = toWideString(osName);
    parameters[u"comments_"] = toWideString(comments);

    WideString responseText;
    const WideString reportFilePath = toWideString(path);
    // The dump holds process memory and the comments an e-mail address: https unless the
    // vendor built for a collector on the local machine or network.
    const WideString url =
        toWideString(QStringLiteral(REPORT_SERVER_SCHEME "://" REPORT_SERVER_HOST "/upload.php"));

    if (submitter.submit(url, parameters, reportFilePath, responseText) == SubmitSucceeded) {
        const QString answer = QString::fromUtf16(responseText.c_str());
        QMessageBox::information(this, tr("Report upload"), answer, QMessageBox::Ok,
                                 QMessageBox::Ok);
        ui->uploadButton->setEnabled(false);
    } else {
        QMessageBox::warning(
            this, tr("Report upload"),
            tr("The server seems to be down. Please send the report to " CONTACT_EMAIL_ADDRESS "."),
            QMessageBox::Ok, QMessageBox::Ok);
    }
}
