/*
 * Fills a FileStamp from the system's status record, taken by name or from an open stream; a
 * refused file leaves the caller's stamp untouched.
 */
#include "filestamp.h"

#include "textconversion.h"

#include <sys/stat.h>

namespace
{

std::int64_t nanoseconds(const timespec &time)
{
    // Widened before multiplying, so a 32-bit time_t cannot overflow: 2 s and 5 ns give
    // 2000000005.
    return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

bool stampOf(const struct stat &status, FileStamp &stamp)
{
    if (!S_ISREG(status.st_mode))
        return false;
    stamp.device = static_cast<std::uint64_t>(status.st_dev);
    stamp.identity = static_cast<std::uint64_t>(status.st_ino);
    stamp.size = static_cast<std::uint64_t>(status.st_size);
    stamp.modified = nanoseconds(status.st_mtim);
    stamp.changed = nanoseconds(status.st_ctim);
    return true;
}

} // namespace

bool readFileStamp(const WideString &path, FileStamp &stamp)
{
    const ByteString name = toUtf8(path);
    struct stat status;
    // stat follows a symbolic link, so the stamp is its target's.
    return !name.empty() && ::stat(name.c_str(), &status) == 0 && stampOf(status, stamp);
}

bool readFileStamp(std::FILE *file, FileStamp &stamp)
{
    struct stat status;
    return ::fstat(::fileno(file), &status) == 0 && stampOf(status, stamp);
}
