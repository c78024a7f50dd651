#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A server program started for a test: it listens on 127.0.0.1 and reports its port on stdout
// or stderr; it is stopped when this object goes away.
class LoopbackServer
{
public:
    enum class PortStream { Stdout, Stderr };

    LoopbackServer() = default;
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer &) = delete;
    LoopbackServer &operator=(const LoopbackServer &) = delete;

    // Starts the program and waits (at most 10 s) for the first number after "127.0.0.1:" or
    // a line holding only the port. False when it did not start or named no port.
    bool start(const std::vector<std::string> &arguments, PortStream stream = PortStream::Stdout);
    void stop();

    int port() const { return listeningPort; }
    std::string url(const std::string &path, bool secure = false) const;

private:
    // The server's process; on Windows, the connection to the host's server launcher.
    std::intptr_t child = -1;
    int listeningPort = 0;
};

// A fresh directory under the system's temporary folder, removed with everything in it.
class TemporaryDirectory
{
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory &) = delete;
    TemporaryDirectory &operator=(const TemporaryDirectory &) = delete;

    const std::string &path() const { return directory; }
    std::string file(const std::string &name) const { return directory + "/" + name; }

private:
    std::string directory;
};

// The file's bytes; empty when it cannot be read.
std::string readWholeFile(const std::string &path);
// Creates or replaces the file with content; throws std::runtime_error, saying why, when the file
// cannot be opened or any of it is not written (a full disk, a folder without write access).
void writeWholeFile(const std::string &path, const std::string &content);
// A FIFO at path; false where the platform has none (Windows).
bool makeFifo(const std::string &path);
// True where a file's name may hold '"', CR and LF; Windows refuses them.
bool fileNamesMayHoldQuotes();
// A file of size bytes that takes no room on disk where the file system allows it.
bool makeSparseFile(const std::string &path, std::uint64_t size);
// A loopback port on which nothing listens (bound, then released).
int unusedLoopbackPort();
// Directory of the support scripts (scripted_http_server.py and the others).
std::string supportDirectory();
// Runs a helper program (such as make_test_certificates.sh) to its end; true when it succeeded.
bool runHelper(const std::vector<std::string> &arguments);
// This process's peak resident memory in KiB (Linux: VmHWM; Windows: the peak working set); -1
// when unknown.
long peakResidentKiB();
// Sets an environment variable of this process (null: removes it).
void setEnvironment(const char *name, const char *value);
// Points the HTTP client's proxy configuration at proxy ("http://HOST:PORT");
// empty: no proxy. Linux: the http_proxy variable; Windows: the current user's proxy settings.
void useProxy(const std::string &proxy);
// Sets the TZ variable (null: removes it) and makes the C library read it again.
void setTimeZone(const char *zone);
// False where the platform's TLS client matches a server's host name only against DNS names, so
// that a certificate for the address 127.0.0.1 does not satisfy it (Wine's WinINet).
bool certificateCheckMatchesIpAddresses();
// True where the platform's HTTP client counts the bytes that have left its socket's send queue
// (libcurl on Linux); false where it counts what its system took (WinINet), so that the system's
// own queue hides how the link moves.
bool clientCountsWhatLeftTheSendQueue();
