/*
 * Flattens the settings into eight strings whose position alone gives their meaning, so any
 * reordering here must be matched in baseNameArgument.
 */
#include "reporterarguments.h"

namespace crashhandler
{

std::vector<std::string> reporterArguments(const ReporterSettings &settings)
{
    std::vector<std::string> arguments = {
        settings.product,         settings.version,
        settings.operatingSystem, settings.language,
        settings.dumpFolder,      std::string(),
        settings.description,     settings.actionsEnabled ? "1" : "0"};
    return arguments;
}

} // namespace crashhandler
