// Paths and the system's name on Linux (platform.h).

#include "platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace crashhandler
{
namespace platform
{

std::string executablePath()
{
    std::string path(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", &path[0], path.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= path.size())
        return std::string();
    path.resize(static_cast<std::size_t>(length));
    return path;
}

std::string folderOf(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string reporterFileName()
{
    return "crashreporter";
}

std::string joinPath(const std::string &folder, const std::string &name)
{
    if (!folder.empty() && folder.back() == '/')
        return folder + name;
    return folder + '/' + name;
}

std::string defaultDumpFolder(const std::string &safeProduct, std::string &why)
{
    // The XDG base directory rules: a relative XDG_STATE_HOME is to be ignored.
    const char *state = std::getenv("XDG_STATE_HOME");
    std::string base;
    if (state && state[0] == '/') {
        base = state;
    } else {
        const char *home = std::getenv("HOME");
        if (!home || home[0] != '/') {
            why = "neither XDG_STATE_HOME nor HOME names an absolute folder";
            return std::string();
        }
        base = joinPath(home, ".local/state");
    }
    return joinPath(joinPath(base, safeProduct), "crashes");
}

std::string operatingSystemText()
{
    struct utsname name;
    if (::uname(&name) != 0)
        return "Linux";
    return std::string("Linux ") + name.release + ' ' + name.machine;
}

std::string checkExecutable(const std::string &path)
{
    // Started at the crash, from whatever folder the host is in by then.
    if (path.empty() || path[0] != '/')
        return "it is not an absolute path";
    struct stat status;
    if (::stat(path.c_str(), &status) != 0)
        return std::strerror(errno);
    if (!S_ISREG(status.st_mode))
        return "it is not a file";
    if (::access(path.c_str(), X_OK) != 0)
        return std::strerror(errno);
    return std::string();
}

std::string makeWritableFolder(const std::string &path)
{
    if (path.empty() || path[0] != '/')
        return "it is not an absolute path";
    // Each missing folder on the way, private to the user as the state folder is.
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return part + ": " + std::strerror(errno);
        if (slash == std::string::npos)
            break;
    }
    struct stat status;
    if (::stat(path.c_str(), &status) != 0)
        return std::strerror(errno);
    if (!S_ISDIR(status.st_mode))
        return "it is not a folder";
    // A file made and removed, as the crash will make one.
    const std::string probe = joinPath(path, ".crashhandler-probe-" + std::to_string(::getpid()));
    const int descriptor = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return std::strerror(errno);
    ::close(descriptor);
    ::unlink(probe.c_str());
    return std::string();
}

} // namespace platform
} // namespace crashhandler
