#pragma once

#include "reportdestination.h"

#include <QDialog>
#include <QString>

#include <memory>

class DialogForm;
class QTimer;
class ReportPreparation;
class ReportUpload;
class UploadProgressRow;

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

    // Where the report is: not sent yet, or the last try failed or was cancelled (Idle); on
    // its way, for less than a second and so without a sign of it (Sending), then with its
    // progress shown (SendingWithProgress); on its way with a cancel asked for (Cancelling);
    // accepted by the server (Sent), after which it is never sent again.
    enum class UploadState { Idle, Sending, SendingWithProgress, Cancelling, Sent };
    // Every change of state goes through here: Upload, Cancel, the progress row, the focus
    // and the default button follow the state.
    void setUploadState(UploadState next);

    // The upload runs on a thread of its own; these run on the GUI thread.
    void setUpUpload();
    void cancelUpload();
    void showUploadProgress();
    void uploadFinished();
    void showUploadWarning(const QString &reason);
    // Cancels the upload in flight, if any, and waits until nothing reads the report any more.
    void stopUpload();
    // For a destination that takes the body compressed: the dump is compressed from when the
    // dialog shows it.
    void startPreparation();
    // The upload's figures in the progress row, its preparation's while the click waits for it.
    void showUploadFigures();

    DialogForm *ui;
    QString productName;
    QString productVersion;
    QString osName;
    QString languageCode;
    QString dumpDirectory;
    QString dumpBaseName;
    const ReportDestination destination;

    UploadState uploadState = UploadState::Idle;
    // While Sending or Cancelling: the upload, and the timer that first waits a second and
    // then refreshes the progress shown.
    ReportUpload *upload = nullptr;
    // The dump compressed ahead of the click (a compressed destination only).
    std::shared_ptr<ReportPreparation> preparation;
    QTimer *progressTimer;
    // Made once an upload has taken about a second; gone when it ends.
    std::unique_ptr<UploadProgressRow> progressRow;
};
