// Part of the test build of the program: sends its uploads to a test's loopback server.
//
// The test build is made for the upload server 127.0.0.1:UPLOAD_PLACEHOLDER_PORT, a port nothing
// listens on. Each test's server listens on a port of its own, chosen by the system, and names it
// in CRASHREPORTER_DRIVER_UPLOAD_PORT; connections that WinINet is asked to make to the
// placeholder are turned to that port. The program's calls to InternetConnectW go through its
// import address table, so the entry there is pointed at a function that changes the port and
// calls the system's own. Every other connection is left alone.

#include <windows.h>

#include <wininet.h>

#include <cstdlib>
#include <cwchar>

// The import address table's entry for InternetConnectW, filled by the loader.
extern "C" decltype(&InternetConnectW) __imp_InternetConnectW;

namespace
{

decltype(&InternetConnectW) systemConnect;
INTERNET_PORT uploadPort;

HINTERNET WINAPI connectRedirected(HINTERNET session, LPCWSTR host, INTERNET_PORT port,
                                   LPCWSTR user, LPCWSTR password, DWORD service, DWORD flags,
                                   DWORD_PTR context)
{
    if (port == UPLOAD_PLACEHOLDER_PORT && host && std::wcscmp(host, L"127.0.0.1") == 0)
        port = uploadPort;
    return systemConnect(session, host, port, user, password, service, flags, context);
}

struct Redirection {
    Redirection()
    {
        const char *value = std::getenv("CRASHREPORTER_DRIVER_UPLOAD_PORT");
        const int port = value ? std::atoi(value) : 0;
        if (port <= 0 || port >= 65536)
            return;
        uploadPort = static_cast<INTERNET_PORT>(port);
        systemConnect = __imp_InternetConnectW;
        DWORD protection = 0;
        if (VirtualProtect(&__imp_InternetConnectW, sizeof __imp_InternetConnectW, PAGE_READWRITE,
                           &protection)) {
            __imp_InternetConnectW = &connectRedirected;
            VirtualProtect(&__imp_InternetConnectW, sizeof __imp_InternetConnectW, protection,
                           &protection);
        }
    }
};

// Before main, while the program has one thread.
const Redirection redirection;

} // namespace
