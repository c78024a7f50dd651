#include "fileaccess.h"

#include "textconversion.h"

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// File names here are bytes; the UTF-16 path is handed to the system as UTF-8. POSIX has no
// sharing modes: other processes may always read and write an open file.

void FileCloser::operator()(std::FILE *file) const
{
    std::fclose(file);
}

namespace
{

// Opened without blocking (a FIFO would otherwise wait for a writer or reader for ever), then
// kept only when it is a regular file: a directory, pipe or device has no size that a seek can
// find, and reading or writing it could block.
FileHandle openRegularFile(const WideString &path, int flags, const char *mode)
{
    const ByteString name = toUtf8(path);
    if (name.empty())
        return FileHandle();
    const int descriptor = ::open(name.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
    if (descriptor < 0)
        return FileHandle();
    struct stat status;
    std::FILE *file = nullptr;
    if (::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) &&
        ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK) == 0)
        file = ::fdopen(descriptor, mode);
    if (!file)
        ::close(descriptor);
    return FileHandle(file);
}

} // namespace

FileHandle openSharedFileForReading(const WideString &path)
{
    return openRegularFile(path, O_RDONLY, "rb");
}

FileHandle openFile(const WideString &path, const char *mode)
{
    if (std::strcmp(mode, "wb") == 0)
        return openRegularFile(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
    return openRegularFile(path, O_RDONLY, mode);
}

bool fileSize(std::FILE *file, std::uint64_t &size)
{
    if (::fseeko(file, 0, SEEK_END) != 0)
        return false;
    const off_t end = ::ftello(file);
    if (end < 0 || ::fseeko(file, 0, SEEK_SET) != 0)
        return false;
    size = static_cast<std::uint64_t>(end);
    return true;
}
