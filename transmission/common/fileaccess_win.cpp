#include "fileaccess.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <stdio.h>

#include <algorithm>
#include <string>

static_assert(sizeof(wchar_t) == sizeof(char16_t), "WideString holds the units of a Win32 path");

namespace
{

const wchar_t *widePath(const WideString &path)
{
    return reinterpret_cast<const wchar_t *>(path.c_str());
}

// Closes a file handle on every path that does not hand it on.
class Handle
{
public:
    explicit Handle(HANDLE handle) : handle(handle) {}
    ~Handle()
    {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;

    HANDLE get() const { return handle; }
    HANDLE release()
    {
        const HANDLE kept = handle;
        handle = INVALID_HANDLE_VALUE;
        return kept;
    }
    // Closes now; false when the close reported an error.
    bool close()
    {
        const HANDLE closing = release();
        return closing == INVALID_HANDLE_VALUE || CloseHandle(closing) != 0;
    }

private:
    HANDLE handle;
};

// Only a file on a disk: a pipe or a device has no size that a seek can find, and reading or
// writing it could block.
FileHandle regularFileOnly(std::FILE *file)
{
    FileHandle handle(file);
    if (handle &&
        GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)))) != FILE_TYPE_DISK)
        handle.reset();
    return handle;
}

// Opens path without following a symbolic link, junction or mount point there (a reparse point
// that stands for another name): such a name gives an invalid handle. FILE_FLAG_OPEN_REPARSE_POINT
// opens any reparse point itself, so one of another kind (a cloud placeholder, a deduplicated
// file) is opened again as usual, and kept only when that second open reached the same file.
// absent (when given) is set when nothing at all is at path.
HANDLE openWithoutFollowing(const WideString &path, DWORD access, DWORD disposition,
                            bool *absent = nullptr)
{
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    Handle point(CreateFileW(widePath(path), access, share, nullptr, disposition,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (absent)
        *absent = point.get() == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND;
    BY_HANDLE_FILE_INFORMATION information;
    if (point.get() == INVALID_HANDLE_VALUE || GetFileType(point.get()) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(point.get(), &information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return INVALID_HANDLE_VALUE;
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        return point.release();
    FILE_ATTRIBUTE_TAG_INFO tag;
    if (!GetFileInformationByHandleEx(point.get(), FileAttributeTagInfo, &tag, sizeof tag) ||
        IsReparseTagNameSurrogate(tag.ReparseTag))
        return INVALID_HANDLE_VALUE;
    Handle file(CreateFileW(widePath(path), access, share, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    BY_HANDLE_FILE_INFORMATION reached;
    if (file.get() == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(file.get(), &reached) ||
        reached.dwVolumeSerialNumber != information.dwVolumeSerialNumber ||
        reached.nFileIndexHigh != information.nFileIndexHigh ||
        reached.nFileIndexLow != information.nFileIndexLow)
        return INVALID_HANDLE_VALUE;
    return file.release();
}

} // namespace

void FileCloser::operator()(std::FILE *file) const
{
    std::fclose(file);
}

FileHandle openSharedFileForReading(const WideString &path)
{
    // The host application may still hold the dump open, for reading or writing.
    return regularFileOnly(_wfsopen(widePath(path), L"rb", _SH_DENYNO));
}

FileHandle openFileNotFollowingLinks(const WideString &path, bool *absent)
{
    // Shared for deletion too, so that another program may move a new file over the name while
    // this one reads the old.
    Handle handle(openWithoutFollowing(path, GENERIC_READ, OPEN_EXISTING, absent));
    if (handle.get() == INVALID_HANDLE_VALUE)
        return FileHandle();
    const int descriptor =
        _open_osfhandle(reinterpret_cast<intptr_t>(handle.get()), _O_RDONLY | _O_BINARY);
    if (descriptor == -1)
        return FileHandle();
    handle.release();
    std::FILE *file = _fdopen(descriptor, "rb");
    if (!file)
        _close(descriptor);
    return FileHandle(file);
}

bool fileSize(std::FILE *file, std::uint64_t &size)
{
    if (_fseeki64(file, 0, SEEK_END) != 0)
        return false;
    const __int64 end = _ftelli64(file);
    if (end < 0 || _fseeki64(file, 0, SEEK_SET) != 0)
        return false;
    size = static_cast<std::uint64_t>(end);
    return true;
}

bool writeNewFile(const WideString &path, const ByteString &content)
{
    Handle handle(CreateFileW(widePath(path), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (handle.get() == INVALID_HANDLE_VALUE)
        return false;
    for (std::size_t written = 0; written < content.size();) {
        const DWORD piece =
            static_cast<DWORD>(std::min<std::size_t>(content.size() - written, 1u << 30));
        DWORD wrote = 0;
        if (!WriteFile(handle.get(), content.data() + written, piece, &wrote, nullptr) ||
            wrote == 0)
            return false;
        written += wrote;
    }
    // On the disk before the name is moved over the old file.
    return FlushFileBuffers(handle.get()) != 0 && handle.close();
}

bool removeFileName(const WideString &path)
{
    return DeleteFileW(widePath(path)) != 0 || GetLastError() == ERROR_FILE_NOT_FOUND;
}

bool moveFileOver(const WideString &from, const WideString &to)
{
    // A link at to is replaced as a name: the rename never opens what it points to.
    return MoveFileExW(widePath(from), widePath(to),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

FileLock::~FileLock()
{
    if (handle == -1)
        return;
    // Unlocked at once: the system releases the locks of a closed handle only when it gets to it.
    OVERLAPPED start = {};
    UnlockFileEx(reinterpret_cast<HANDLE>(handle), 0, 1, 0, &start);
    CloseHandle(reinterpret_cast<HANDLE>(handle));
}

FileLock tryLockFile(const WideString &path, bool *held)
{
    // A link at path is opened as itself and refused, so that its target is neither created nor
    // opened.
    Handle handle(openWithoutFollowing(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS));
    if (held)
        *held = false;
    if (handle.get() == INVALID_HANDLE_VALUE)
        return FileLock();
    OVERLAPPED start = {};
    if (!LockFileEx(handle.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                    &start)) {
        if (held)
            *held = GetLastError() == ERROR_LOCK_VIOLATION;
        return FileLock();
    }
    return FileLock(reinterpret_cast<std::intptr_t>(handle.release()));
}
