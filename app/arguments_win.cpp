#include "arguments.h"

#include <QCoreApplication>

// argv holds the arguments in the ANSI code page, which cannot carry every character of a path
// (an accented user-profile name, say). The toolkit keeps the UTF-16 command line and drops from
// it the options it took out of argv.
QStringList commandLineArguments(int, char **)
{
    return QCoreApplication::arguments();
}
