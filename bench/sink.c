// A loopback HTTP sink for the upload benchmark: accepts one POST at a time, discards the body
// without copying it (recv with MSG_TRUNC), and answers 200 with a short text. It listens on the
// port given as its argument, or on one the system chooses, prints that port on the first line
// of standard output, and ends after an idle minute, or on SIGTERM.
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

enum { HEADER_LIMIT = 64 * 1024, IDLE_LIMIT_MS = 60 * 1000 };

static const char reply[] = "HTTP/1.1 200 OK\r\n"
                            "Content-Type: text/plain; charset=utf-8\r\n"
                            "Content-Length: 17\r\n"
                            "Connection: close\r\n"
                            "\r\n"
                            "Report received.\n";

static int sendAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return -1;
        data += sent;
        size -= (size_t)sent;
    }
    return 0;
}

// Value of a header in the block [headers, end), or null; names compare case-insensitively.
static const char *findHeader(const char *headers, const char *end, const char *name)
{
    size_t nameLength = strlen(name);
    for (const char *line = headers; line < end;) {
        const char *lineEnd = memmem(line, (size_t)(end - line), "\r\n", 2);
        if (!lineEnd)
            lineEnd = end;
        if ((size_t)(lineEnd - line) > nameLength && line[nameLength] == ':' &&
            strncasecmp(line, name, nameLength) == 0) {
            const char *value = line + nameLength + 1;
            while (value < lineEnd && (*value == ' ' || *value == '\t'))
                ++value;
            return value;
        }
        line = lineEnd + 2;
    }
    return NULL;
}

static void serve(int fd)
{
    static char header[HEADER_LIMIT + 1];
    size_t filled = 0;
    char *headerEnd = NULL;
    while (!headerEnd) {
        if (filled == HEADER_LIMIT)
            return;
        ssize_t got = recv(fd, header + filled, HEADER_LIMIT - filled, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return;
        filled += (size_t)got;
        header[filled] = '\0';
        headerEnd = memmem(header, filled, "\r\n\r\n", 4);
    }
    const char *contentLength = findHeader(header, headerEnd, "Content-Length");
    if (!contentLength)
        return;
    long long remaining = strtoll(contentLength, NULL, 10);
    const char *expect = findHeader(header, headerEnd, "Expect");
    if (expect && strncasecmp(expect, "100-continue", 12) == 0) {
        static const char goOn[] = "HTTP/1.1 100 Continue\r\n\r\n";
        if (sendAll(fd, goOn, sizeof goOn - 1) != 0)
            return;
    }
    remaining -= (long long)(filled - (size_t)(headerEnd + 4 - header));
    while (remaining > 0) {
        // MSG_TRUNC on TCP drops the bytes in the kernel; the buffer is never written.
        ssize_t got =
            recv(fd, NULL, remaining < (1 << 30) ? (size_t)remaining : (1u << 30), MSG_TRUNC);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return;
        remaining -= got;
    }
    sendAll(fd, reply, sizeof reply - 1);
    shutdown(fd, SHUT_WR);
}

int main(int argc, char **argv)
{
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    if (listener < 0)
        return 1;
    int one = 1;
    int receiveBuffer = 8 * 1024 * 1024;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(argc > 1 ? (unsigned short)atoi(argv[1]) : 0);
    socklen_t length = sizeof address;
    if (bind(listener, (struct sockaddr *)&address, sizeof address) != 0 ||
        listen(listener, 16) != 0 ||
        getsockname(listener, (struct sockaddr *)&address, &length) != 0)
        return 1;
    printf("%d\n", ntohs(address.sin_port));
    fflush(stdout);

    for (;;) {
        struct pollfd waiting = {listener, POLLIN, 0};
        int ready = poll(&waiting, 1, IDLE_LIMIT_MS);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return 0;
        int fd = accept(listener, NULL, NULL);
        if (fd < 0)
            continue;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        serve(fd);
        close(fd);
    }
}
