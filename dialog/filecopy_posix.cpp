#include "filecopy.h"

#include "textconversion.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// File names are bytes here; the UTF-16 path is handed to the system as UTF-8.

namespace
{

#ifdef O_TMPFILE
// A file without a name in a folder, linked in at commit: a process killed before leaves nothing.
const int unnamedFile = O_TMPFILE;
#else
const int unnamedFile = 0; // none: the copy has a name from the start
#endif

WideString systemWords(int error)
{
    char buffer[256];
    // The GNU form, which gives its own string or one in buffer.
    return fromUtf8(strerror_r(error, buffer, sizeof buffer));
}

std::int64_t nanoseconds(const struct timespec &time)
{
    return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// The folder that holds path, as open() takes it.
ByteString folderOf(const ByteString &path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == ByteString::npos)
        return ".";
    return slash == 0 ? ByteString("/") : path.substr(0, slash);
}

// path with a dot and six random letters after it, as a temporary name beside path.
ByteString besideName(const ByteString &path)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device entropy;
    ByteString name = path + ".";
    for (int i = 0; i < 6; ++i)
        name += letters[entropy() % (sizeof letters - 1)];
    return name;
}

const int attempts = 100;

} // namespace

CopySource::~CopySource()
{
    if (handle >= 0)
        ::close(static_cast<int>(handle));
}

bool CopySource::open(const WideString &path)
{
    const ByteString name = toUtf8(path);
    int descriptor;
    do
        descriptor = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) {
        why = systemWords(errno);
        return false;
    }
    handle = descriptor;
    return true;
}

std::int64_t CopySource::read(char *buffer, std::size_t size)
{
    for (;;) {
        const ssize_t count = ::read(static_cast<int>(handle), buffer, size);
        if (count >= 0)
            return count;
        if (errno != EINTR) {
            why = systemWords(errno);
            return -1;
        }
    }
}

bool CopySource::state(CopySourceState &state) const
{
    struct stat status;
    if (::fstat(static_cast<int>(handle), &status) != 0)
        return false;
    state.regular = S_ISREG(status.st_mode);
    state.size = static_cast<std::uint64_t>(status.st_size);
    state.modified = nanoseconds(status.st_mtim);
    state.changed = nanoseconds(status.st_ctim);
    return true;
}

CopyTarget::~CopyTarget()
{
    discard();
}

void CopyTarget::discard()
{
    if (handle >= 0)
        ::close(static_cast<int>(handle));
    handle = -1;
    if (!temporary.empty())
        ::unlink(toUtf8(temporary).c_str());
    temporary.clear();
}

bool CopyTarget::create(const WideString &targetPath, const CopySource &source)
{
    target = targetPath;
    const ByteString name = toUtf8(target);
    struct stat status;
    if (::fstat(static_cast<int>(source.handle), &status) != 0) {
        why = systemWords(errno);
        return false;
    }
    // The creation applies the umask, as for any new file.
    const mode_t mode = status.st_mode & 0777;
    int descriptor = -1;
    if (unnamedFile != 0)
        descriptor = ::open(folderOf(name).c_str(), unnamedFile | O_WRONLY | O_CLOEXEC, mode);
    // Where the file system has no unnamed files, one named beside the target; a failure of
    // both is told by this one, whose reason names the target's folder as the user sees it.
    for (int attempt = 0; descriptor < 0 && attempt < attempts; ++attempt) {
        const ByteString candidate = besideName(name);
        descriptor =
            ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (descriptor >= 0)
            temporary = fromUtf8(candidate);
        else if (errno != EEXIST)
            break;
    }
    if (descriptor < 0) {
        why = systemWords(errno);
        return false;
    }
    handle = descriptor;
    return true;
}

bool CopyTarget::write(const char *bytes, std::size_t size)
{
    while (size > 0) {
        const ssize_t count = ::write(static_cast<int>(handle), bytes, size);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            // A write cut short by a full disk sets no error; the next one gives it.
            why = systemWords(count < 0 ? errno : ENOSPC);
            return false;
        }
        bytes += count;
        size -= static_cast<std::size_t>(count);
    }
    return true;
}

CopyTarget::Commit CopyTarget::commit(bool replace)
{
    const ByteString name = toUtf8(target);
    const int descriptor = static_cast<int>(handle);
    if (::fsync(descriptor) != 0) {
        why = systemWords(errno);
        return Commit::Failed;
    }
    if (temporary.empty()) {
        // The unnamed file gets a name through its descriptor: straight the target's when nothing
        // may be replaced (the link fails when anything is there), else one beside it first.
        const std::string self = "/proc/self/fd/" + std::to_string(descriptor);
        ByteString linked = replace ? besideName(name) : name;
        int linkedAt = -1;
        for (int attempt = 0; attempt < attempts; ++attempt) {
            linkedAt =
                ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, linked.c_str(), AT_SYMLINK_FOLLOW);
            if (linkedAt == 0 || errno != EEXIST || !replace)
                break;
            linked = besideName(name);
        }
        if (linkedAt != 0) {
            const int error = errno;
            why = systemWords(error);
            return error == EEXIST ? Commit::NameTaken : Commit::Failed;
        }
        if (replace)
            temporary = fromUtf8(linked);
    }
    if (!temporary.empty()) {
        const ByteString from = toUtf8(temporary);
        int renamed;
        if (replace) {
            renamed = ::rename(from.c_str(), name.c_str());
        } else {
            renamed = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE);
            // A file system that cannot rename without replacing: a second name, then the first
            // one goes.
            if (renamed != 0 && errno == EINVAL) {
                renamed = ::link(from.c_str(), name.c_str());
                if (renamed == 0)
                    ::unlink(from.c_str());
            }
        }
        if (renamed != 0) {
            const int error = errno;
            why = systemWords(error);
            return error == EEXIST ? Commit::NameTaken : Commit::Failed;
        }
        temporary.clear();
    }
    // The copy has its name, and its content is on the disk already.
    handle = -1;
    ::close(descriptor);
    return Commit::Done;
}
