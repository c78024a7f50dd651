#include "fileaccess.h"

#include "textconversion.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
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

// Closes a descriptor on every path that does not hand it on.
class Descriptor
{
public:
    explicit Descriptor(int descriptor) : descriptor(descriptor) {}
    ~Descriptor()
    {
        if (descriptor >= 0)
            ::close(descriptor);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;

    int get() const { return descriptor; }
    int release()
    {
        const int kept = descriptor;
        descriptor = -1;
        return kept;
    }
    // Closes now; false when the close reported an error (a write that did not reach the disk).
    bool close()
    {
        const int closing = release();
        return closing < 0 || ::close(closing) == 0;
    }

private:
    int descriptor;
};

// Opened without blocking (a FIFO would otherwise wait for a writer or reader for ever), then
// kept only when it is a regular file: a directory, pipe or device has no size that a seek can
// find, and reading or writing it could block.
int openRegularDescriptor(const ByteString &name, int flags)
{
    if (name.empty())
        return -1;
    Descriptor descriptor(::open(name.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666));
    if (descriptor.get() < 0)
        return -1;
    struct stat status;
    if (::fstat(descriptor.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        ::fcntl(descriptor.get(), F_SETFL, ::fcntl(descriptor.get(), F_GETFL) & ~O_NONBLOCK) != 0)
        return -1;
    return descriptor.release();
}

FileHandle openRegularFile(const WideString &path, int flags, const char *mode)
{
    Descriptor descriptor(openRegularDescriptor(toUtf8(path), flags));
    if (descriptor.get() < 0)
        return FileHandle();
    std::FILE *file = ::fdopen(descriptor.get(), mode);
    if (file)
        descriptor.release();
    return FileHandle(file);
}

} // namespace

FileHandle openSharedFileForReading(const WideString &path)
{
    return openRegularFile(path, O_RDONLY, "rb");
}

FileHandle openFileNotFollowingLinks(const WideString &path, bool *absent)
{
    errno = 0;
    FileHandle file = openRegularFile(path, O_RDONLY | O_NOFOLLOW, "rb");
    if (absent)
        *absent = !file && errno == ENOENT;
    return file;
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

bool writeNewFile(const WideString &path, const ByteString &content)
{
    Descriptor descriptor(
        openRegularDescriptor(toUtf8(path), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW));
    if (descriptor.get() < 0)
        return false;
    for (std::size_t written = 0; written < content.size();) {
        const ssize_t wrote =
            ::write(descriptor.get(), content.data() + written, content.size() - written);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        written += static_cast<std::size_t>(wrote);
    }
    // On the disk before the name is moved over the old file: otherwise a power cut may leave the
    // new name on an empty file.
    return ::fsync(descriptor.get()) == 0 && descriptor.close();
}

bool removeFileName(const WideString &path)
{
    const ByteString name = toUtf8(path);
    return !name.empty() && (::unlink(name.c_str()) == 0 || errno == ENOENT);
}

bool moveFileOver(const WideString &from, const WideString &to)
{
    const ByteString source = toUtf8(from);
    const ByteString target = toUtf8(to);
    return !source.empty() && !target.empty() && ::rename(source.c_str(), target.c_str()) == 0;
}

FileLock::~FileLock()
{
    if (handle != -1)
        ::close(static_cast<int>(handle));
}

FileLock tryLockFile(const WideString &path, bool *held)
{
    // flock, not fcntl: its locks belong to the open file, so two threads of one process that
    // open the file separately exclude each other, and closing another descriptor of the same
    // file elsewhere in the process does not drop it.
    Descriptor descriptor(openRegularDescriptor(toUtf8(path), O_RDWR | O_CREAT | O_NOFOLLOW));
    if (held)
        *held = false;
    if (descriptor.get() < 0)
        return FileLock();
    if (::flock(descriptor.get(), LOCK_EX | LOCK_NB) != 0) {
        if (held)
            *held = errno == EWOULDBLOCK;
        return FileLock();
    }
    return FileLock(descriptor.release());
}
