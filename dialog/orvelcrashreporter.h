#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QString>

#include <memory>

class DialogForm;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class ReportPreparation;
class ReportUpload;

// The report dialog. It removes the dump file whenever it is destroyed.
class OrvelCrashReporter : public QDialog
{
    Q_OBJECT

public:
    OrvelCrashReporter(const QString &productName, const QString &productVersion,
                       const QString &osName, const QString &languageCode,
                       const QString &dumpDirectory, const QString &dumpBaseName,
                       const QString &initialDescription, bool reportActionsEnabled);
    ~OrvelCrashReporter() override;

private slots:
    void on_pushButtonDelete_clicked();
    void on_pushButtonVisitSR_clicked();
    void on_uploadButton_clicked();
    void on_pushButtonClose_clicked();

private:
    // dumpDirectory + "/" + dumpBaseName + ".dmp", unnormalised: shown and uploaded as is.
    QString reportFilePath() const;
    // False without touching the disk when either part of the name is empty.
    bool removeReportFile() const;

    // The upload runs on a thread of its own; these run on the GUI thread.
    void setUpUploadProgress();
    void showUploadProgress();
    void setUploadProgressVisible(bool visible);
    void uploadFinished();
    void showUploadWarning(const QString &reason);
    // Cancels the upload in flight, if any, and waits until nothing reads the report any more.
    void stopUpload();
    // In a build that sends compressed: the dump is compressed from when the dialog shows it.
    void startPreparation();

    DialogForm *ui;
    QString productName;
    QString productVersion;
    QString osName;
    QString languageCode;
    QString dumpDirectory;
    QString dumpBaseName;

    ReportUpload *upload = nullptr;                 // the upload in flight
    std::shared_ptr<ReportPreparation> preparation; // the dump compressed ahead of the click
    QElapsedTimer uploadClock;
    // Shown in the button row once an upload has taken about a second.
    QTimer *progressTimer = nullptr;
    QLabel *progressText = nullptr;
    QProgressBar *progressBar = nullptr;
    QPushButton *cancelUploadButton = nullptr;
};
