#pragma once

#include "loopbackserver.h"

#include <string>
#include <vector>

// The command line of scripted_http_server.py with options, the words of its usage (for example
// {"--lifetime", "120", "--default", "reply", "500"}).
std::vector<std::string> scriptedServerCommand(const std::vector<std::string> &options = {});

// Starts scripted_http_server.py on server with options. False when it did not start.
bool startScriptedServer(LoopbackServer &server, const std::vector<std::string> &options = {});

// Starts the reference collector (collector/upload.php through scripts/run-collector.sh) on a
// port of its choosing, storing the reports it takes under dataFolder.
bool startReferenceCollector(LoopbackServer &server, const std::string &dataFolder);
