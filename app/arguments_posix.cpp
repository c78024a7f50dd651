#include "arguments.h"

// The system hands over the bytes as typed; they are UTF-8 on every desktop this runs on.
QStringList commandLineArguments(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromUtf8(argv[i]));
    return arguments;
}
