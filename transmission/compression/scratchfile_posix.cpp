#include "scratchfile.h"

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

std::string temporaryFolder()
{
    const char *folder = std::getenv("TMPDIR");
    return folder && *folder ? folder : "/tmp";
}

} // namespace

ScratchFile::ScratchFile(std::unique_ptr<System> handle) : system(std::move(handle)) {}

ScratchFile::~ScratchFile() = default;

std::unique_ptr<ScratchFile> ScratchFile::create(std::string &why)
{
    auto handle = std::make_unique<System>();
    // O_EXCL: the file can never be given a name later (linkat through /proc).
    handle->descriptor =
        ::open(temporaryFolder().c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    if (handle->descriptor < 0) {
        why =
            std::string("no temporary file in ") + temporaryFolder() + ": " + std::strerror(errno);
        return nullptr;
    }
    return std::unique_ptr<ScratchFile>(new ScratchFile(std::move(handle)));
}

bool ScratchFile::append(const char *bytes, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::pwrite(system->descriptor, bytes, size, off_t(length));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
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
        if (got <= 0)
            return false;
        buffer += got;
        size -= std::size_t(got);
        offset += std::uint64_t(got);
    }
    return true;
}
