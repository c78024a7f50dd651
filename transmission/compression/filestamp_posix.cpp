/*
 * Answers from a single stat call, which follows a symbolic link to its target; the stamp stays
 * untouched unless the answer is true.
 */
#include "filestamp.h"

#include "textconversion.h"

#include <sys/stat.h>

bool readFileStamp(const WideString &path, FileStamp &stamp)
{
    const ByteString name = toUtf8(path);
    struct stat status;
    if (name.empty() || ::stat(name.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    stamp.size = static_cast<std::uint64_t>(status.st_size);
    stamp.modified =
        static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    return true;
}
