// Part of the preloaded test driver: when the program removes a file, says in the driver's log
// whether the program still had that file open at that moment ("removed PATH OPEN", OPEN 0 or
// 1), so that a test can see that a report is never removed while it is being read.

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace
{

bool openInThisProcess(const struct stat &file)
{
    DIR *descriptors = ::opendir("/proc/self/fd");
    if (!descriptors)
        return false;
    bool open = false;
    while (const dirent *entry = ::readdir(descriptors)) {
        struct stat seen;
        // Each entry links to what the descriptor holds, also a file already removed.
        if (entry->d_name[0] != '.' &&
            ::fstatat(::dirfd(descriptors), entry->d_name, &seen, 0) == 0 &&
            seen.st_dev == file.st_dev && seen.st_ino == file.st_ino)
            open = true;
    }
    ::closedir(descriptors);
    return open;
}

} // namespace

extern "C" int unlink(const char *path)
{
    using Unlink = int (*)(const char *);
    static const Unlink next = reinterpret_cast<Unlink>(::dlsym(RTLD_NEXT, "unlink"));

    const char *log = std::getenv("CRASHREPORTER_DRIVER_LOG");
    struct stat file;
    if (log && ::stat(path, &file) == 0 && S_ISREG(file.st_mode)) {
        const std::string line =
            std::string("removed\t") + path + '\t' + (openInThisProcess(file) ? '1' : '0') + '\n';
        // Beside the driver's own appends: one write of a whole line.
        const int descriptor = ::open(log, O_WRONLY | O_APPEND | O_CLOEXEC);
        if (descriptor >= 0) {
            if (::write(descriptor, line.data(), line.size()) < 0) {
                // Nothing to do: the test sees no line.
            }
            ::close(descriptor);
        }
    }
    return next(path);
}
