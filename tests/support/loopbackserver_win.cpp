#include "loopbackserver.h"

// Winsock first: windows.h would otherwise bring in its older predecessor.
#include <winsock2.h>

#include <windows.h>

#include <psapi.h>
#include <wininet.h>
#include <winioctl.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <random>
#include <stdlib.h>
#include <time.h>

// A Windows test program under Wine cannot start host programs and read what they print, so the
// servers are started by the host's server launcher (tests/windows/server_launcher.py), whose
// port scripts/test-windows.sh puts into CRASHREPORTER_SERVER_LAUNCHER. One connection to it per
// server: the server lives as long as that connection stays open.

namespace
{

struct Winsock {
    Winsock()
    {
        WSADATA data;
        started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    ~Winsock()
    {
        if (started)
            WSACleanup();
    }
    bool started = false;
};

bool winsockStarted()
{
    static const Winsock winsock;
    return winsock.started;
}

sockaddr_in loopbackAddress(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<u_short>(port));
    return address;
}

bool sendAll(SOCKET connection, const std::string &data)
{
    std::size_t sent = 0;
    while (sent < data.size()) {
        const int count =
            ::send(connection, data.data() + sent, static_cast<int>(data.size() - sent), 0);
        if (count <= 0)
            return false;
        sent += static_cast<std::size_t>(count);
    }
    return true;
}

bool receiveLine(SOCKET connection, std::string &line)
{
    line.clear();
    char byte = 0;
    while (line.size() < 32 && ::recv(connection, &byte, 1, 0) == 1) {
        if (byte == '\n')
            return true;
        line += byte;
    }
    return false;
}

// Opens a connection to the launcher and sends the program with its arguments; mode is where the
// server reports its port ("stdout", "stderr") or "wait". Gives the connection and the answer.
SOCKET askLauncher(const std::vector<std::string> &arguments, const char *mode, std::string &answer)
{
    const char *launcher = std::getenv("CRASHREPORTER_SERVER_LAUNCHER");
    if (!launcher || !*launcher) {
        std::cerr << "CRASHREPORTER_SERVER_LAUNCHER is not set: run the Windows tests through "
                     "scripts/test-windows.sh\n";
        return INVALID_SOCKET;
    }
    if (!winsockStarted())
        return INVALID_SOCKET;
    const SOCKET connection = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (connection == INVALID_SOCKET)
        return INVALID_SOCKET;
    // A server that names no port is given up by the launcher after 10 s, a helper after 120 s.
    const DWORD timeout = 130 * 1000;
    ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&timeout),
                 sizeof timeout);
    const sockaddr_in address = loopbackAddress(std::atoi(launcher));
    std::string request = std::to_string(arguments.size()) + "\n";
    for (const std::string &argument : arguments)
        request += std::to_string(argument.size()) + ":" + argument;
    request += std::string(mode) + "\n";
    if (::connect(connection, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
        !sendAll(connection, request) || !receiveLine(connection, answer)) {
        ::closesocket(connection);
        return INVALID_SOCKET;
    }
    return connection;
}

std::string utf8(const std::wstring &text)
{
    if (text.empty())
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), bytes.data(), size,
                        nullptr, nullptr);
    return bytes;
}

} // namespace

LoopbackServer::~LoopbackServer()
{
    stop();
}

bool LoopbackServer::start(const std::vector<std::string> &arguments, PortStream stream)
{
    if (arguments.empty())
        return false;
    std::string answer;
    const SOCKET connection =
        askLauncher(arguments, stream == PortStream::Stdout ? "stdout" : "stderr", answer);
    if (connection == INVALID_SOCKET)
        return false;
    child = static_cast<std::intptr_t>(connection);
    listeningPort = std::atoi(answer.c_str());
    if (listeningPort == 0) {
        stop();
        return false;
    }
    return true;
}

void LoopbackServer::stop()
{
    // The launcher ends the server when its connection closes.
    if (child != -1)
        ::closesocket(static_cast<SOCKET>(child));
    child = -1;
    listeningPort = 0;
}

bool runHelper(const std::vector<std::string> &arguments)
{
    std::string answer;
    const SOCKET connection = askLauncher(arguments, "wait", answer);
    if (connection == INVALID_SOCKET)
        return false;
    ::closesocket(connection);
    return answer == "0";
}

TemporaryDirectory::TemporaryDirectory()
{
    wchar_t base[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, base);
    if (length == 0 || length > MAX_PATH)
        return;
    static std::atomic<unsigned> counter{0};
    std::random_device entropy;
    for (int attempt = 0; attempt < 100 && directory.empty(); ++attempt) {
        const std::wstring candidate = std::wstring(base, length) + L"transmission-test-" +
                                       std::to_wstring(GetCurrentProcessId()) + L"-" +
                                       std::to_wstring(counter++) + L"-" +
                                       std::to_wstring(entropy() % 100000);
        if (CreateDirectoryW(candidate.c_str(), nullptr)) {
            directory = utf8(candidate);
            // One separator throughout, so that paths compare and print alike.
            for (char &c : directory)
                if (c == '\\')
                    c = '/';
        }
    }
}

TemporaryDirectory::~TemporaryDirectory()
{
    std::error_code ignored;
    if (!directory.empty())
        std::filesystem::remove_all(std::filesystem::u8path(directory), ignored);
}

bool makeFifo(const std::string &)
{
    return false;
}

bool fileNamesMayHoldQuotes()
{
    return false;
}

bool makeSparseFile(const std::string &path, std::uint64_t size)
{
    const std::wstring name = std::filesystem::u8path(path).wstring();
    const HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD ignored = 0;
    DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(size);
    const bool sized = SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
    CloseHandle(file);
    return sized;
}

int unusedLoopbackPort()
{
    if (!winsockStarted())
        return 0;
    const SOCKET probe = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = loopbackAddress(0);
    int size = sizeof address;
    int port = 0;
    if (::bind(probe, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        ::getsockname(probe, reinterpret_cast<sockaddr *>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::closesocket(probe);
    return port;
}

long peakResidentKiB()
{
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
        return -1;
    return static_cast<long>(counters.PeakWorkingSetSize / 1024);
}

void setEnvironment(const char *name, const char *value)
{
    // An empty value removes the variable.
    _putenv_s(name, value ? value : "");
}

void useProxy(const std::string &proxy)
{
    // The current user's proxy settings, which WinINet reads when a handle is opened with the
    // system's configuration. Loopback is listed as direct, but Wine's WinINet sends the requests
    // of every program of the prefix through the proxy all the same, so the case that sets one
    // runs alone (tests/transmission/CMakeLists.txt); the prefix is thrown away afterwards.
    const std::string scheme = "http://";
    const std::string address =
        proxy.compare(0, scheme.size(), scheme) == 0 ? proxy.substr(scheme.size()) : proxy;
    HKEY settings = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER,
                        L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings", 0,
                        nullptr, 0, KEY_SET_VALUE, nullptr, &settings, nullptr) != ERROR_SUCCESS)
        return;
    const DWORD enable = address.empty() ? 0 : 1;
    RegSetValueExW(settings, L"ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&enable),
                   sizeof enable);
    if (address.empty()) {
        RegDeleteValueW(settings, L"ProxyServer");
        RegDeleteValueW(settings, L"ProxyOverride");
    } else {
        const std::wstring server(address.begin(), address.end());
        const std::wstring direct = L"<local>;127.0.0.1;localhost";
        RegSetValueExW(settings, L"ProxyServer", 0, REG_SZ,
                       reinterpret_cast<const BYTE *>(server.c_str()),
                       static_cast<DWORD>((server.size() + 1) * sizeof(wchar_t)));
        RegSetValueExW(settings, L"ProxyOverride", 0, REG_SZ,
                       reinterpret_cast<const BYTE *>(direct.c_str()),
                       static_cast<DWORD>((direct.size() + 1) * sizeof(wchar_t)));
    }
    RegCloseKey(settings);
    InternetSetOptionW(nullptr, INTERNET_OPTION_SETTINGS_CHANGED, nullptr, 0);
    InternetSetOptionW(nullptr, INTERNET_OPTION_REFRESH, nullptr, 0);
}

void setTimeZone(const char *zone)
{
    // An empty value removes the variable.
    _putenv_s("TZ", zone ? zone : "");
    _tzset();
}

bool certificateCheckMatchesIpAddresses()
{
    // Wine's certificate check compares the host name with the certificate's DNS names only.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return !ntdll || !GetProcAddress(ntdll, "wine_get_version");
}

bool clientCountsWhatLeftTheSendQueue()
{
    return false;
}

std::string supportDirectory()
{
    // The sources lie on the host; Wine shows the host's root as drive Z:.
    return std::string("Z:") + TEST_SUPPORT_DIR;
}
