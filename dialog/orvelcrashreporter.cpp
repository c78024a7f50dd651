#include "orvelcrashreporter.h"

#include "buildsettings.h"
#include "descriptiondocument.h"
#include "dialogform.h"
#include "uploadprogressrow.h"

#include <QDesktopServices>
#include <QDir>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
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
    setUpUpload();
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
