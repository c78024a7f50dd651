#pragma once

#include "reportdestination.h"

#include <QDialog>
#include <QString>

#include <memory>

class DialogForm;
class ReportPreparation;
class ReportUpload;
class UploadFlow;

// The report dialog. It removes the dump file whenever it is destroyed.
class OrvelCrashReporter : public QDialog
{
    Q_OBJECT

public:
    OrvelCrashReporter(const QString &productName, const QString &productVersion,
                       const QString &osName, const QString &languageCode,
                       const QString &dumpDirectory, const QString &dumpBaseName,
                       const QString &initialDescription, bool reportActionsEnabled,
                       const ReportDestination &destination = defaultReportDestination());
    ~OrvelCrashReporter() override;

private slots:
    void on_pushButtonDelete_clicked();
    // Opens the vendor's report page. No widget of the form asks for it, so its name is none of
    // those that the connection by name matches with a widget: it would report one missing.
    void openVisitPage();
    void on_uploadButton_clicked();
    void on_pushButtonClose_clicked();

private:
    // dumpDirectory + "/" + dumpBaseName + ".dmp" with the platform's separators, otherwise
    // unnormalised: shown and uploaded as is.
    QString reportFilePath() const;
    // False without touching the disk when either part of the name is empty.
    bool removeReportFile() const;

    // The upload runs on a thread of its own; these run on the GUI thread.
    void uploadFinished();
    void showUploadWarning(const QString &reason);
    // The upload's figures in the progress row, its preparation's while the click waits for it.
    void showUploadFigures();
    // Cancels the upload in flight, if any, and waits until nothing reads the report any more.
    void stopUpload();
    // For a destination that takes the body compressed: the dump is compressed from when the
    // dialog shows it.
    void startPreparation();

    DialogForm *ui;
    QString productName;
    QString productVersion;
    QString osName;
    QString languageCode;
    QString dumpDirectory;
    QString dumpBaseName;
    const ReportDestination destination;

    // Upload, Cancel, the progress row, the focus and the default button as the upload goes.
    std::unique_ptr<UploadFlow> flow;
    // From the click until the upload has ended.
    ReportUpload *upload = nullptr;
    // The dump compressed ahead of the click (a compressed destination only).
    std::shared_ptr<ReportPreparation> preparation;
};
