/*
 * Hands steps to the driver and reads its log back, both as files. waitFor reads the whole log
 * again on each poll, so it keeps no position, and an observation logged before the call still
 * matches.
 */
#include "driverchannel.h"

#include "driverescaping.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

bool DriverChannel::writeScript(const QStringList &steps)
{
    QFile script(scriptPath());
    const QByteArray text = (steps.join('\n') + '\n').toUtf8();
    return script.open(QIODevice::WriteOnly) && script.write(text) == text.size();
}

QList<QStringList> DriverChannel::observations() const
{
    QList<QStringList> result;
    QFile log(logPath());
    // Text: the driver writes the platform's line ends.
    if (!log.open(QIODevice::ReadOnly | QIODevice::Text))
        return result;
    // The piece after the last line feed is empty and makes no observation.
    for (const QByteArray &line : log.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        QStringList fields;
        for (const QString &field : QString::fromUtf8(line).split('\t'))
            fields << unescaped(field);
        result << fields;
    }
    return result;
}

QStringList DriverChannel::waitFor(const QString &kind, const QString &name, int milliseconds) const
{
    const QDeadlineTimer deadline(milliseconds);
    do {
        for (const QStringList &fields : observations()) {
            // Tested before the stop below, so that a caller can also wait for "timeout" or
            // "error" itself.
            if (fields[0] == kind && (name.isEmpty() || fields.value(1) == name))
                return fields;
            if (fields[0] == "timeout" || fields[0] == "error")
                return {};
        }
        QThread::msleep(20);
    } while (!deadline.hasExpired());
    return {};
}

void DriverChannel::signal(const QString &name)
{
    // Opening for writing creates the file, empty; the temporary QFile closes it at once.
    QFile(QString(path() + '/' + name)).open(QIODevice::WriteOnly);
}
