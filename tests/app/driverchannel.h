#pragma once

// The files between a test and the driver inside the program under test (testdriver.cpp): the
// script the driver runs, the log it writes, and the go-ahead files of "wait-signal" steps, all in
// a private temporary folder. The program finds the first two through the environment variables
// CRASHREPORTER_DRIVER_SCRIPT and CRASHREPORTER_DRIVER_LOG.

#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class DriverChannel
{
public:
    bool isValid() const { return folder.isValid(); }
    QString path() const { return folder.path(); }
    QString scriptPath() const { return folder.filePath("script"); }
    QString logPath() const { return folder.filePath("log"); }

    bool writeScript(const QStringList &steps);

    // Every observation so far, each split into its fields and unescaped.
    QList<QStringList> observations() const;
    // Waits for the first observation of this kind (and object name, the second field, if
    // given) and returns its fields; empty after the time limit, or once a "timeout" or "error"
    // observation shows that the script stopped.
    QStringList waitFor(const QString &kind, const QString &name = QString(),
                        int milliseconds = 20000) const;

    // Lets a script's "wait-signal NAME" step go on.
    void signal(const QString &name);

private:
    QTemporaryDir folder;
};
