// Part of the preloaded test driver: sends the program's uploads to a test's loopback server.
//
// The program under test is built for the upload server 127.0.0.1:UPLOAD_PLACEHOLDER_PORT, a
// port nothing listens on. Each test's server listens on a port of its own, chosen by the
// system, and names it in CRASHREPORTER_DRIVER_UPLOAD_PORT; connections to the placeholder are
// turned to that port, so tests run in parallel. Every other connection is left alone.

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>

namespace
{

int uploadPort()
{
    const char *value = std::getenv("CRASHREPORTER_DRIVER_UPLOAD_PORT");
    const int port = value ? std::atoi(value) : 0;
    return port > 0 && port < 65536 ? port : 0;
}

} // namespace

extern "C" int connect(int socket, const struct sockaddr *address, socklen_t length)
{
    using Connect = int (*)(int, const struct sockaddr *, socklen_t);
    static const Connect next = reinterpret_cast<Connect>(::dlsym(RTLD_NEXT, "connect"));
    static const int port = uploadPort();

    if (port != 0 && address && address->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
        sockaddr_in target;
        std::memcpy(&target, address, sizeof target);
        if (target.sin_addr.s_addr == htonl(INADDR_LOOPBACK) &&
            ntohs(target.sin_port) == UPLOAD_PLACEHOLDER_PORT) {
            target.sin_port = htons(static_cast<in_port_t>(port));
            return next(socket, reinterpret_cast<const sockaddr *>(&target), sizeof target);
        }
    }
    return next(socket, address, length);
}
