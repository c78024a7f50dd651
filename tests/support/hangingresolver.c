/* A resolver that hangs, preloaded into a test program (LD_PRELOAD) and never linked into one.

   A name of the form MILLISECONDS.hang.invalid (for instance 20000.hang.invalid) is held for that
   many milliseconds (at most 10 minutes) and then resolves as 127.0.0.1, so that a hold shorter
   than a client's limits goes on to a test's loopback server. Every other name goes to the
   system's getaddrinfo unchanged. The .invalid domain never resolves for real, so only a test
   reaches the hold.

   Example: LD_PRELOAD=$PWD/libhangingresolver.so curl http://3000.hang.invalid:8080/ */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <netdb.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>

static const char holdSuffix[] = ".hang.invalid";
static const long longestHold = 10 * 60 * 1000;

typedef int (*Resolver)(const char *, const char *, const struct addrinfo *, struct addrinfo **);

/* The hold named by host, or -1 when host is not a held name. */
static long holdOf(const char *host)
{
    if (!host)
        return -1;
    const size_t length = strlen(host);
    const size_t suffix = sizeof holdSuffix - 1;
    if (length <= suffix || strcasecmp(host + length - suffix, holdSuffix) != 0)
        return -1;
    long milliseconds = 0;
    for (const char *c = host; c < host + length - suffix; ++c) {
        if (*c < '0' || *c > '9')
            return -1;
        milliseconds = milliseconds * 10 + (*c - '0');
        if (milliseconds > longestHold)
            milliseconds = longestHold;
    }
    return milliseconds;
}

static void hold(long milliseconds)
{
    struct timespec left = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

int getaddrinfo(const char *node, const char *service, const struct addrinfo *hints,
                struct addrinfo **result)
{
    const Resolver next = (Resolver)dlsym(RTLD_NEXT, "getaddrinfo");
    if (!next)
        return EAI_SYSTEM;
    const long milliseconds = holdOf(node);
    if (milliseconds < 0)
        return next(node, service, hints, result);
    hold(milliseconds);
    return next("127.0.0.1", service, hints, result);
}
