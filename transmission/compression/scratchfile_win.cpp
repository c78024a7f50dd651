#include "scratchfile.h"

#include <windows.h>

#include <random>
#include <string>

struct ScratchFile::System {
    HANDLE handle = INVALID_HANDLE_VALUE;
    ~System()
    {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
};

namespace
{

// Windows takes at most this many bytes in one call.
constexpr std::size_t maximumTransfer = 1u << 30;

OVERLAPPED at(std::uint64_t offset)
{
    OVERLAPPED position = {};
    position.Offset = DWORD(offset & 0xFFFFFFFFu);
    position.OffsetHigh = DWORD(offset >> 32);
    return position;
}

} // namespace

ScratchFile::ScratchFile(std::unique_ptr<System> handle) : system(std::move(handle)) {}

ScratchFile::~ScratchFile() = default;

std::unique_ptr<ScratchFile> ScratchFile::create(std::string &why)
{
    wchar_t folder[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH) {
        why = "the temporary folder is not known";
        return nullptr;
    }
    std::random_device random;
    auto handle = std::make_unique<System>();
    // A fresh name each time: CREATE_NEW never opens a file that some other process made.
    for (int attempt = 0; attempt < 16 && handle->handle == INVALID_HANDLE_VALUE; ++attempt) {
        wchar_t name[32];
        swprintf(name, 32, L"crashreport-%08x%08x.tmp", random(), random());
        const std::wstring path = std::wstring(folder) + name;
        // No sharing: nobody else can open it while it exists; deleted when the last handle
        // closes, which the system does when the process ends in any way.
        handle->handle =
            CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (handle->handle == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    if (handle->handle == INVALID_HANDLE_VALUE) {
        why = "no temporary file can be made (error " + std::to_string(GetLastError()) + ")";
        return nullptr;
    }
    return std::unique_ptr<ScratchFile>(new ScratchFile(std::move(handle)));
}

bool ScratchFile::append(const char *bytes, std::size_t size)
{
    while (size > 0) {
        OVERLAPPED position = at(length);
        DWORD written = 0;
        const DWORD piece = DWORD(size < maximumTransfer ? size : maximumTransfer);
        if (!WriteFile(system->handle, bytes, piece, &written, &position) || written == 0)
            return false;
        bytes += written;
        size -= written;
        length += written;
    }
    return true;
}

bool ScratchFile::readAt(std::uint64_t offset, char *buffer, std::size_t size) const
{
    while (size > 0) {
        OVERLAPPED position = at(offset);
        DWORD got = 0;
        const DWORD piece = DWORD(size < maximumTransfer ? size : maximumTransfer);
        if (!ReadFile(system->handle, buffer, piece, &got, &position) || got == 0)
            return false;
        buffer += got;
        size -= got;
        offset += got;
    }
    return true;
}
