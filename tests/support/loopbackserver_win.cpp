#include "loopbackplatform.h"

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

namespace loopback
{

Socket openSocket()
{
    if (!winsockStarted())
        return noSocket;
    const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    return socket == INVALID_SOCKET ? noSocket : static_cast<Socket>(socket);
}

void closeSocket(Socket socket)
{
    ::closesocket(static_cast<SOCKET>(socket));
}

int bindLoopback(Socket socket, int port)
{
    sockaddr_in address = loopbackAddress(port);
    int size = sizeof address;
    if (::bind(static_cast<SOCKET>(socket), reinterpret_cast<sockaddr *>(&address),
               sizeof address) != 0 ||
        ::getsockname(static_cast<SOCKET>(socket), reinterpret_cast<sockaddr *>(&address), &size) !=
            0)
        return 0;
    return ntohs(address.sin_port);
}

bool connectLoopback(Socket socket, int port)
{
    const sockaddr_in address = loopbackAddress(port);
    return ::connect(static_cast<SOCKET>(socket), reinterpret_cast<const sockaddr *>(&address),
                     sizeof address) == 0;
}

void setReceiveTimeout(Socket socket, int milliseconds)
{
    const DWORD timeout = static_cast<DWORD>(milliseconds);
    ::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_RCVTIMEO,
                 reinterpret_cast<const char *>(&timeout), sizeof timeout);
}

long sendSome(Socket socket, const char *data, std::size_t size)
{
    return ::send(static_cast<SOCKET>(socket), data, static_cast<int>(size), 0);
}

bool receiveByte(Socket socket, char &byte)
{
    return ::recv(static_cast<SOCKET>(socket), &byte, 1, 0) == 1;
}

// The launcher starts the server and waits for its port itself; its answer is one line.
Process startServer(const std::vector<std::string> &arguments, LoopbackServer::PortStream stream,
                    const std::function<bool(const std::string &printed)> &announced)
{
    std::string answer;
    const Socket connection = askLauncher(
        arguments, stream == LoopbackServer::PortStream::Stdout ? "stdout" : "stderr", answer);
    if (connection != noSocket)
        announced(answer + "\n");
    return connection;
}

void endServer(Process server)
{
    // The launcher ends the server when its connection closes.
    closeSocket(server);
}

std::string makeTemporaryDirectory()
{
    wchar_t base[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, base);
    if (length == 0 || length > MAX_PATH)
        return {};
    static std::atomic<unsigned> counter{0};
    std::random_device entropy;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::wstring candidate = std::wstring(base, length) + L"transmission-test-" +
                                       std::to_wstring(GetCurrentProcessId()) + L"-" +
                                       std::to_wstring(counter++) + L"-" +
                                       std::to_wstring(entropy() % 100000);
        if (CreateDirectoryW(candidate.c_str(), nullptr)) {
            std::string directory = utf8(candidate);
            // One separator throughout, so that paths compare and print alike.
            for (char &c : directory)
                if (c == '\\')
                    c = '/';
            return directory;
        }
    }
    return {};
}

} // namespace loopback

bool runHelper(const std::vector<std::string> &arguments)
{
    std::string answer;
    const loopback::Socket connection = loopback::askLauncher(arguments, "wait", answer);
    if (connection == loopback::noSocket)
        return false;
    loopback::closeSocket(connection);
    return answer == "0";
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
