#include "fileaccess.h"

#include "textconversion.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// File names here are bytes; the UTF-16 path is handed to the system as UTF-8. POSIX has no
// sharing modes: other processes may always read and write an open file.

void FileCloser::operator()(std::FILE *file) const
{
    std::fclose(file);
}

FileHandle openSharedFileForReading(const WideString &path)
{
    const ByteString name = toUtf8(path);
    if (name.empty())
        return FileHandle();
    const int descriptor = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return FileHandle();
    // Only a regular file has a size that a seek can find; a directory, pipe or device does not.
    struct stat status;
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        return FileHandle();
    }
    std::FILE *file = ::fdopen(descriptor, "rb");
    if (!file) {
        ::close(descriptor);
        return FileHandle();
    }
    return FileHandle(file);
}

FileHandle openFile(const WideString &path, const char *mode)
{
    const ByteString name = toUtf8(path);
    if (name.empty())
        return FileHandle();
    return FileHandle(std::fopen(name.c_str(), mode));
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
