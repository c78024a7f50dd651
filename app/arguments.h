#pragma once

#include <QStringList>

// The command line as text, program name first, after the application object has taken the
// toolkit's own options out of argc and argv. Needs the application object to exist.
QStringList commandLineArguments(int argc, char **argv);
