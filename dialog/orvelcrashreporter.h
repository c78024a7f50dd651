#pragma once

#include <QDialog>
#include <QString>

class DialogForm;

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

    DialogForm *ui;
    QString productName;
    QString productVersion;
    QString osName;
    QString languageCode;
    QString dumpDirectory;
    QString dumpBaseName;
};
