#include "loopbackserver.h"

#include <fstream>
#include <sstream>

std::string LoopbackServer::url(const std::string &path, bool secure) const
{
    return std::string(secure ? "https" : "http") +
           "://127.0.0.1:" + std::to_string(listeningPort) + path;
}

std::string readWholeFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void writeWholeFile(const std::string &path, const std::string &content)
{
    std::ofstream(path, std::ios::binary) << content;
}
