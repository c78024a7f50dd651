/*
 * Keeps temporary bytes in a nameless file made with O_TMPFILE, in the first folder that allows
 * one. folders lists the candidates, create tries them, and the object it returns owns the
 * descriptor until it is destroyed. append and readAt give their own offsets to the system, so
 * that reading does not move the place where the next bytes go; length is that place and grows
 * with each write.
 */
#include "scratchfile.h"

#include "textconversion.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

struct ScratchFile::System {
    int descriptor = -1;
    ~System()
    {
        if (descriptor >= 0)
            ::close(descriptor);
    }
};

namespace
{

WideString environmentFolder(const char *name)
{
    const char *folder = std::getenv(name);
    return folder && *folder ? fromUtf8(folder) : WideString();
}

} // namespace

ScratchFile::ScratchFile(std::unique_ptr<System> handle) : system(std::move(handle)) {}

// Defaulted here, where System is complete, as unique_ptr needs to delete it.
ScratchFile::~ScratchFile() = default;

std::vector<WideString> ScratchFile::folders(const WideString &reportPath)
{
    std::vector<WideString> places;
    const WideString temporary = environmentFolder("TMPDIR");
    places.push_back(temporary.empty() ? u"/tmp" : temporary);
    // /var/crash/a.dmp gives /var/crash, /a.dmp gives /, and a bare a.dmp gives the current
    // folder.
    const std::size_t slash = reportPath.rfind(u'/');
    places.push_back(slash == WideString::npos ? u"."
                     : slash == 0              ? u"/"
                                               : reportPath.substr(0, slash));
    // The XDG base directory rule: a relative XDG_CACHE_HOME is ignored.
    const WideString cache = environmentFolder("XDG_CACHE_HOME");
    const WideString home = environmentFolder("HOME");
    if (!cache.empty() && cache[0] == u'/')
        places.push_back(cache);
    else if (!home.empty())
        places.push_back(home + u"/.cache");
    return places;
}

std::unique_ptr<ScratchFile> ScratchFile::create(const std::vector<WideString> &folders,
                                                 std::string &why)
{
    auto handle = std::make_unique<System>();
    why = "no temporary file can be made";
    for (const WideString &folder : folders) {
        const ByteString name = toUtf8(folder);
        // O_EXCL: the file can never be given a name later (linkat through /proc). Some file
        // systems make no such file (EOPNOTSUPP): the next place is tried.
        handle->descriptor = ::open(name.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
        if (handle->descriptor >= 0)
            return std::unique_ptr<ScratchFile>(new ScratchFile(std::move(handle)));
        // Gathers the reason of each folder, as in "(in /tmp: reason; in /var/crash: reason)".
        why += (folder == folders.front() ? " (in " : "; in ") + name + ": " + std::strerror(errno);
    }
    why += folders.empty() ? "" : ")";
    return nullptr;
}

bool ScratchFile::append(const char *bytes, std::size_t size, std::string &why)
{
    // A write may take only part: when 4 of 10 bytes are written, the loop goes on with the other
    // 6, and length has grown by 4. Bytes written before a failure stay counted in length.
    while (size > 0) {
        // Past a file-size limit this is EFBIG, as long as the program ignores SIGXFSZ.
        const ssize_t written = ::pwrite(system->descriptor, bytes, size, off_t(length));
        if (written < 0 && errno == EINTR)
            continue;
        // A write of nothing leaves no meaning in errno, so it is told as a full disk.
        if (written <= 0) {
            why = std::string("the temporary file cannot be written: ") +
                  std::strerror(written < 0 ? errno : ENOSPC);
            return false;
        }
        bytes += written;
        size -= std::size_t(written);
        length += std::uint64_t(written);
    }
    return true;
}

bool ScratchFile::readAt(std::uint64_t offset, char *buffer, std::size_t size) const
{
    while (size > 0) {
        const ssize_t got = ::pread(system->descriptor, buffer, size, off_t(offset));
        if (got < 0 && errno == EINTR)
            continue;
        // Zero is the end of the file: fewer bytes are there than were asked for.
        if (got <= 0)
            return false;
        buffer += got;
        size -= std::size_t(got);
        offset += std::uint64_t(got);
    }
    return true;
}
