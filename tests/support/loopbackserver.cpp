/*
 * Holds the part of the loopback test support that is the same on every platform.
 * LoopbackServer::start passes the platform's startServer a callback that parses the output so far
 * with announcedPort and keeps the port, and stop ends that server and clears both fields. Message
 * passing to the launcher is built on the platform's sendSome and receiveByte.
 */
#include "loopbackserver.h"

#include "loopbackplatform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

LoopbackServer::~LoopbackServer()
{
    stop();
}

bool LoopbackServer::start(const std::vector<std::string> &arguments, PortStream stream)
{
    if (arguments.empty())
        return false;
    child = loopback::startServer(arguments, stream, [this](const std::string &printed) {
        listeningPort = loopback::announcedPort(printed);
        return listeningPort != 0;
    });
    if (child == -1)
        return false;
    // The server may be running without having named a port, so it is ended here and a failed
    // start leaves child at -1.
    if (listeningPort == 0) {
        stop();
        return false;
    }
    return true;
}

void LoopbackServer::stop()
{
    // The reset to -1 below makes a second call harmless, such as the destructor's after an
    // explicit stop.
    if (child != -1)
        loopback::endServer(child);
    child = -1;
    listeningPort = 0;
}

std::string LoopbackServer::url(const std::string &path, bool secure) const
{
    return std::string(secure ? "https" : "http") +
           "://127.0.0.1:" + std::to_string(listeningPort) + path;
}

TemporaryDirectory::TemporaryDirectory() : directory(loopback::makeTemporaryDirectory()) {}

TemporaryDirectory::~TemporaryDirectory()
{
    // Takes the error of a failed removal, which would otherwise be thrown out of the destructor.
    std::error_code ignored;
    if (!directory.empty())
        std::filesystem::remove_all(std::filesystem::u8path(directory), ignored);
}

int unusedLoopbackPort()
{
    const loopback::Socket probe = loopback::openSocket();
    if (probe == loopback::noSocket)
        return 0;
    const int port = loopback::bindLoopback(probe, 0);
    loopback::closeSocket(probe);
    return port;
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
    // The stream buffers: a failed write may only show when the rest is flushed at the close.
    errno = 0;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out)
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (out)
        out.close();
    if (!out || out.is_open()) {
        // Copied first, because building the message may change errno.
        const int error = errno;
        throw std::runtime_error("cannot write " + std::to_string(content.size()) + " bytes to " +
                                 path + ": " +
                                 (error ? std::strerror(error) : "the stream failed"));
    }
}

namespace loopback
{

int announcedPort(const std::string &printed)
{
    const std::size_t marker = printed.find("127.0.0.1:");
    if (marker != std::string::npos)
        return std::atoi(printed.c_str() + marker + 10);
    int port = 0;
    std::istringstream lines(printed);
    std::string line;
    // A last line without its newline sets end-of-file, so good() skips it: "80" may be the start
    // of "8080". Of several digit lines the last one counts.
    while (std::getline(lines, line) && lines.good()) {
        if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
            port = std::atoi(line.c_str());
    }
    return port;
}

bool sendAll(Socket socket, const std::string &data)
{
    std::size_t sent = 0;
    while (sent < data.size()) {
        const long count = sendSome(socket, data.data() + sent, data.size() - sent);
        // Zero must end the loop too, or it would repeat without progress.
        if (count <= 0)
            return false;
        sent += static_cast<std::size_t>(count);
    }
    return true;
}

namespace
{

// Accepts at most 31 characters before the newline. Reading byte by byte takes nothing beyond it.
bool receiveLine(Socket connection, std::string &line)
{
    line.clear();
    char byte = 0;
    while (line.size() < 32 && receiveByte(connection, byte)) {
        if (byte == '\n')
            return true;
        line += byte;
    }
    return false;
}

} // namespace

Socket askLauncher(const std::vector<std::string> &arguments, const char *mode, std::string &answer)
{
    const char *launcher = std::getenv("CRASHREPORTER_SERVER_LAUNCHER");
    if (!launcher || !*launcher) {
        std::cerr << "CRASHREPORTER_SERVER_LAUNCHER is not set: run the Windows tests through "
                     "scripts/test-windows.sh\n";
        return noSocket;
    }
    const Socket connection = openSocket();
    if (connection == noSocket)
        return noSocket;
    // A server that names no port is given up by the launcher after 10 s, a helper after 120 s.
    setReceiveTimeout(connection, 130 * 1000);
    // Each argument is preceded by its length, so it may hold spaces or newlines: {"python3",
    // "a.py"} with "stdout" becomes "2\n7:python34:a.pystdout\n".
    std::string request = std::to_string(arguments.size()) + "\n";
    for (const std::string &argument : arguments)
        request += std::to_string(argument.size()) + ":" + argument;
    request += std::string(mode) + "\n";
    // The steps run in this order and the first failure closes the connection; on success the
    // caller must close it.
    if (!connectLoopback(connection, std::atoi(launcher)) || !sendAll(connection, request) ||
        !receiveLine(connection, answer)) {
        closeSocket(connection);
        return noSocket;
    }
    return connection;
}

} // namespace loopback
