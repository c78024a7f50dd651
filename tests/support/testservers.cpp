/*
 * Builds the command lines of the test servers and passes them to LoopbackServer::start, whose
 * result goes back to the caller unchanged.
 */
#include "testservers.h"

std::vector<std::string> scriptedServerCommand(const std::vector<std::string> &options)
{
    std::vector<std::string> command = {"python3", supportDirectory() + "/scripted_http_server.py"};
    // Options follow the script's path: {"--lifetime", "60"} gives python3, the script,
    // --lifetime, 60.
    command.insert(command.end(), options.begin(), options.end());
    return command;
}

bool startScriptedServer(LoopbackServer &server, const std::vector<std::string> &options)
{
    return server.start(scriptedServerCommand(options));
}

bool startReferenceCollector(LoopbackServer &server, const std::string &dataFolder)
{
    // php -S names its port on stderr.
    return server.start({supportDirectory() + "/../../scripts/run-collector.sh", "0", dataFolder},
                        LoopbackServer::PortStream::Stderr);
}
