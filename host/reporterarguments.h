// The crash reporter's command line, prepared at install: its eight positional arguments, of
// which the dump's base name alone is left for the crash to fill in.
#pragma once

#include <string>
#include <vector>

namespace crashhandler
{

struct ReporterSettings {
    std::string product;
    std::string version;
    std::string operatingSystem;
    std::string language;
    std::string dumpFolder;
    std::string description;
    bool actionsEnabled = true;
};

// The index, among the positional arguments, of the dump's base name (argument 6).
constexpr std::size_t baseNameArgument = 5;

// PRODUCT VERSION OS LANGUAGE DUMP_FOLDER "" DESCRIPTION ACTIONS, with "" at baseNameArgument
// and ACTIONS "1" or "0". The description is always passed, empty or not, since the actions
// flag comes after it.
std::vector<std::string> reporterArguments(const ReporterSettings &settings);

} // namespace crashhandler
