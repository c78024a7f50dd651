/*
 * Joins a program and its arguments into a command line with a quoted slot for one name.
 * windowsCommandLine puts the program and the quoted arguments into beforeName; at index
 * nameArgument it drops that argument, opens the slot and sends the rest to afterName. An index
 * past the end opens no slot and leaves afterName empty.
 */
#include "windowsquoting.h"

namespace crashhandler
{

std::string quoteWindowsArgument(const std::string &argument)
{
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos)
        return argument;
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal unless a quote follows them.
        quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(2 * backslashes, '\\');
    return quoted + '"';
}

std::string quoteWindowsProgram(const std::string &program)
{
    return '"' + program + '"';
}

WindowsCommandLine windowsCommandLine(const std::string &program,
                                      const std::vector<std::string> &arguments,
                                      std::size_t nameArgument)
{
    WindowsCommandLine line;
    line.beforeName = quoteWindowsProgram(program);
    std::string *part = &line.beforeName;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i == nameArgument) {
            line.beforeName += " \"";
            line.afterName = "\"";
            part = &line.afterName;
            continue;
        }
        *part += ' ' + quoteWindowsArgument(arguments[i]);
    }
    return line;
}

} // namespace crashhandler
