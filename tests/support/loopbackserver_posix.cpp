/*
 * Implements the loopback sockets, server processes and test helpers with POSIX calls. A server is
 * forked with its stdout or stderr on a pipe, whose growing text goes to the caller's callback
 * until that is satisfied or the wait ends. A detached thread then takes over the read end, while
 * the process id goes back to the caller, who must pass it to endServer to stop and reap the
 * server.
 */
#include "loopbackplatform.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{

sockaddr_in loopbackAddress(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

} // namespace

namespace loopback
{

Socket openSocket()
{
    // Close-on-exec keeps the socket out of the programs started below. A failure gives -1, which
    // is noSocket.
    return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

void closeSocket(Socket socket)
{
    ::close(static_cast<int>(socket));
}

int bindLoopback(Socket socket, int port)
{
    sockaddr_in address = loopbackAddress(port);
    socklen_t size = sizeof address;
    // getsockname overwrites address with the real one, which is how the port is learned when 0
    // was asked for.
    if (::bind(static_cast<int>(socket), reinterpret_cast<sockaddr *>(&address), sizeof address) !=
            0 ||
        ::getsockname(static_cast<int>(socket), reinterpret_cast<sockaddr *>(&address), &size) != 0)
        return 0;
    return ntohs(address.sin_port);
}

bool connectLoopback(Socket socket, int port)
{
    const sockaddr_in address = loopbackAddress(port);
    return ::connect(static_cast<int>(socket), reinterpret_cast<const sockaddr *>(&address),
                     sizeof address) == 0;
}

void setReceiveTimeout(Socket socket, int milliseconds)
{
    // Split into seconds and microseconds: 1500 ms becomes 1 s and 500000 us.
    const timeval timeout{milliseconds / 1000, (milliseconds % 1000) * 1000};
    ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

long sendSome(Socket socket, const char *data, std::size_t size)
{
    // Without MSG_NOSIGNAL, sending to a peer that has closed could end the test program with
    // SIGPIPE instead of returning -1.
    return static_cast<long>(::send(static_cast<int>(socket), data, size, MSG_NOSIGNAL));
}

bool receiveByte(Socket socket, char &byte)
{
    return ::recv(static_cast<int>(socket), &byte, 1, 0) == 1;
}

Process startServer(const std::vector<std::string> &arguments, LoopbackServer::PortStream stream,
                    const std::function<bool(const std::string &printed)> &announced)
{
    int pipeEnds[2];
    // Both ends close at exec, but the copy made by dup2 does not inherit that flag, so the server
    // keeps just its stdout or stderr.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        return -1;
    // Built before the fork: other threads, such as the drain threads below, may hold the
    // allocator's lock at that moment, and the child could then hang on an allocation. The
    // pointers refer to the strings in arguments.
    std::vector<char *> argv;
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);

    const pid_t child = ::fork();
    if (child < 0) {
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        return -1;
    }
    // If exec fails, _exit leaves without running the exit handlers or flushing the stdio buffers
    // copied from the test. The parent then reads end-of-file and still returns the process id, so
    // the caller notices by the missing port.
    if (child == 0) {
        ::dup2(pipeEnds[1],
               stream == LoopbackServer::PortStream::Stdout ? STDOUT_FILENO : STDERR_FILENO);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipeEnds[1]);

    std::string printed;
    const int reader = pipeEnds[0];
    bool named = false;
    // 100 rounds of at most 100 ms make the 10 s limit. A round that reads data counts as well,
    // even if it took no time.
    for (int waited = 0; waited < 100 && !named; ++waited) {
        pollfd ready{reader, POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0)
            continue;
        char chunk[512];
        const ssize_t got = ::read(reader, chunk, sizeof chunk);
        // End-of-file: no process holds the write end any more, so no port can follow.
        if (got <= 0)
            break;
        printed.append(chunk, static_cast<std::size_t>(got));
        named = announced(printed);
    }
    // The server may go on writing (a log line per request): keep its pipe drained.
    std::thread([reader] {
        // The thread owns the read end from here and closes it once read reports the end of the
        // stream or an error.
        char sink[4096];
        while (::read(reader, sink, sizeof sink) > 0) {
        }
        ::close(reader);
    }).detach();
    return child;
}

// Waits without a limit after SIGTERM, so a server has to end on that signal. The wait also reaps
// it, leaving no zombie.
void endServer(Process server)
{
    ::kill(static_cast<pid_t>(server), SIGTERM);
    ::waitpid(static_cast<pid_t>(server), nullptr, 0);
}

std::string makeTemporaryDirectory()
{
    const char *base = std::getenv("TMPDIR");
    // mkdtemp replaces the six X in place, so it needs this writable copy. An empty TMPDIR counts
    // as unset.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/transmission-test-XXXXXX";
    return ::mkdtemp(&pattern[0]) ? pattern : std::string();
}

} // namespace loopback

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
    // Growing the empty file by ftruncate writes no data; the bytes read as zeros.
    const bool sized = ::ftruncate(descriptor, static_cast<off_t>(size)) == 0;
    ::close(descriptor);
    return sized;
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
    // A helper killed by a signal counts as failed, as does one that could not be executed, which
    // exits with 127.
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
        // strtol skips the blanks after the label and stops before the unit; without such a line
        // the result stays -1.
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
    // Lower case matters: libcurl ignores HTTP_PROXY in capitals.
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
