#pragma once

// What both platforms' HostRun (hostrun_posix.cpp, hostrun_win.cpp) do alike.

#include <QDeadlineTimer>
#include <QString>
#include <QThread>

// Calls find every 20 ms until what it gives is not empty or milliseconds have passed; what it
// gave last.
template <typename Find> auto pollUntilFound(int milliseconds, Find find) -> decltype(find())
{
    const QDeadlineTimer deadline(milliseconds);
    auto found = find();
    while (found.isEmpty() && !deadline.hasExpired()) {
        QThread::msleep(20);
        found = find();
    }
    return found;
}

// The part of lldb's output after the line that echoes this command, up to the next one.
QString lldbSection(const QString &output, const QString &command);

// The threads in lldb's answer to "thread list".
int lldbThreadCount(const QString &threadList);
