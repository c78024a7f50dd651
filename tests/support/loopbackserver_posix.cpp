#include "loopbackserver.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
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
        ::kill(static_cast<pid_t>(child), SIGTERM);
        ::waitpid(static_cast<pid_t>(child), nullptr, 0);
    }
    child = -1;
    listeningPort = 0;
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

bool makeFifo(const std::string &path)
{
    return ::mkfifo(path.c_str(), 0600) == 0;
}

bool fileNamesMayHoldQuotes()
{
    return true;
}

bool makeSparseFile(const std::string &path, std::uint64_t size)
{
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return false;
    const bool sized = ::ftruncate(descriptor, static_cast<off_t>(size)) == 0;
    ::close(descriptor);
    return sized;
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

bool runHelper(const std::vector<std::string> &arguments)
{
    if (arguments.empty())
        return false;
    std::vector<char *> argv;
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t helper = ::fork();
    if (helper < 0)
        return false;
    if (helper == 0) {
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    return ::waitpid(helper, &status, 0) == helper && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

long peakResidentKiB()
{
    std::FILE *status = std::fopen("/proc/self/status", "r");
    if (!status)
        return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, "VmHWM:", 6) == 0)
            kib = std::strtol(line + 6, nullptr, 10);
    }
    std::fclose(status);
    return kib;
}

void setEnvironment(const char *name, const char *value)
{
    if (value)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}

void useProxy(const std::string &proxy)
{
    if (proxy.empty())
        ::unsetenv("http_proxy");
    else
        ::setenv("http_proxy", proxy.c_str(), 1);
}

void setTimeZone(const char *zone)
{
    if (zone)
        ::setenv("TZ", zone, 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

bool certificateCheckMatchesIpAddresses()
{
    return true;
}

bool clientCountsWhatLeftTheSendQueue()
{
    return true;
}

std::string supportDirectory()
{
    return TEST_SUPPORT_DIR;
}
