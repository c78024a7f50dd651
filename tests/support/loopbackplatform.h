#pragma once

// What the loopback servers and the helpers beside them (loopbackserver.h) take from the
// platform: sockets and the start of programs. One source per platform, chosen in CMake
// (loopbackserver_posix.cpp, loopbackserver_win.cpp); loopbackserver.cpp holds the rest.

#include "loopbackserver.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace loopback
{

// A TCP socket; noSocket for none.
using Socket = std::intptr_t;
constexpr Socket noSocket = -1;

Socket openSocket();
void closeSocket(Socket socket);
// Binds the socket to 127.0.0.1 at port (0: one the system chooses); the port bound, 0 when it
// could not.
int bindLoopback(Socket socket, int port);
bool connectLoopback(Socket socket, int port);
// A receive that waits longer fails.
void setReceiveTimeout(Socket socket, int milliseconds);
// Sends the first bytes of data, as many as the system takes at once (at most size); how many, or
// 0 or less on a failure.
long sendSome(Socket socket, const char *data, std::size_t size);
bool sendAll(Socket socket, const std::string &data);
// False at the end of the stream, on a failure and after the receive timeout.
bool receiveByte(Socket socket, char &byte);

// A started server: on POSIX its process id, on Windows the connection to the host's server
// launcher (while it stays open, the server runs); -1 for none.
using Process = std::intptr_t;

// Starts the server program; what it prints on stream, from the start, goes to announced as it
// grows, until announced returns true or the server is given up (10 s). The server's process, or
// -1 when it could not start.
Process startServer(const std::vector<std::string> &arguments, LoopbackServer::PortStream stream,
                    const std::function<bool(const std::string &printed)> &announced);
void endServer(Process server);

// The port that a server's output announces: the first number after "127.0.0.1:", or else a
// whole line that holds only digits; 0 while it names none.
int announcedPort(const std::string &printed);

// The host's server launcher (tests/windows/server_launcher.py), at the port named by
// CRASHREPORTER_SERVER_LAUNCHER: sends it the program with its arguments and mode ("stdout" or
// "stderr": where a server names its port; "wait": a helper run to its end), and gives the
// connection, which keeps the server running, with the launcher's one-line answer (the port, or
// the helper's exit status). noSocket when the launcher could not be asked.
Socket askLauncher(const std::vector<std::string> &arguments, const char *mode,
                   std::string &answer);

// The system's temporary folder's new directory, named with a "transmission-test-" prefix, in
// UTF-8 with '/' as separator; empty when none could be made.
std::string makeTemporaryDirectory();

} // namespace loopback
