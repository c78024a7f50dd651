/*
 * Plain text searches over lldb's printed session: one cuts out a command's answer, the other
 * counts thread entries in such text.
 */
#include "hostrunparts.h"

#include <QRegularExpression>

QString lldbSection(const QString &output, const QString &command)
{
    const int at = output.indexOf("(lldb) " + command + '\n');
    if (at < 0)
        return QString();
    // 8 is the seven characters of the prompt plus the newline.
    const int from = at + command.size() + 8;
    const int end = output.indexOf("(lldb) ", from);
    return output.mid(from, end < 0 ? -1 : end - from);
}

int lldbThreadCount(const QString &threadList)
{
    return threadList.count(QRegularExpression("thread #\\d+"));
}
