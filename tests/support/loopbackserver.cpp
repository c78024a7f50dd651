#include "loopbackserver.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

LoopbackServer::~LoopbackServer()
{
    stop();
}

bool LoopbackServer::start(const std::vector<std::string> &arguments, PortStream stream)
{
    int pipeEnds[2];
    if (arguments.empty() || ::pipe2(pipeEnds, O_CLOEXEC) != 0)
        return false;
    std::vector<char *> argv;
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);

    child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        ::dup2(pipeEnds[1], stream == PortStream::Stdout ? STDOUT_FILENO : STDERR_FILENO);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipeEnds[1]);

    std::string seen;
    const int reader = pipeEnds[0];
    for (int waited = 0; waited < 100 && listeningPort == 0; ++waited) {
        pollfd ready{reader, POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0)
            continue;
        char chunk[512];
        const ssize_t got = ::read(reader, chunk, sizeof chunk);
        if (got <= 0)
            break;
        seen.append(chunk, static_cast<std::size_t>(got));
        const std::size_t marker = seen.find("127.0.0.1:");
        if (marker != std::string::npos) {
            listeningPort = std::atoi(seen.c_str() + marker + 10);
        } else {
            std::istringstream lines(seen);
            std::string line;
            while (std::getline(lines, line) && lines.good()) {
                if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
                    listeningPort = std::atoi(line.c_str());
            }
        }
    }
    // The server may go on writing (a log line per request): keep its pipe drained.
    std::thread([reader] {
        char sink[4096];
        while (::read(reader, sink, sizeof sink) > 0) {
        }
        ::close(reader);
    }).detach();
    if (listeningPort == 0) {
        stop();
        return false;
    }
    return true;
}

void LoopbackServer::stop()
{
    if (child > 0) {
        ::kill(child, SIGTERM);
        ::waitpid(child, nullptr, 0);
    }
    child = -1;
    listeningPort = 0;
}

std::string LoopbackServer::url(const std::string &path, bool secure) const
{
    return std::string(secure ? "https" : "http") +
           "://127.0.0.1:" + std::to_string(listeningPort) + path;
}

TemporaryDirectory::TemporaryDirectory()
{
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/transmission-test-XXXXXX";
    if (::mkdtemp(&pattern[0]))
        directory = pattern;
}

TemporaryDirectory::~TemporaryDirectory()
{
    std::error_code ignored;
    if (!directory.empty())
        std::filesystem::remove_all(directory, ignored);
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

int unusedLoopbackPort()
{
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (::bind(probe, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        ::getsockname(probe, reinterpret_cast<sockaddr *>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(probe);
    return port;
}

std::string supportDirectory()
{
    return TEST_SUPPORT_DIR;
}
