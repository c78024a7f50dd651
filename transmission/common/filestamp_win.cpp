/*
 * Builds a FileStamp from two queries on one handle, which is either opened here by name and
 * closed again, or borrowed from a stream. The stamp is written only after both queries succeed,
 * so a failure leaves it as it was.
 */
#include "filestamp.h"

#include <windows.h>

#include <io.h>
#include <stdio.h>

namespace
{

// Closes the handle however the function ends.
struct HandleGuard {
    HANDLE handle;
    ~HandleGuard()
    {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
};

std::int64_t ticks(const FILETIME &time)
{
    // The high half is widened before the shift, or its bits would be lost: high 1 and low 2 give
    // 4294967298.
    return static_cast<std::int64_t>((std::uint64_t(time.dwHighDateTime) << 32) |
                                     time.dwLowDateTime);
}

bool stampOf(HANDLE file, FileStamp &stamp)
{
    BY_HANDLE_FILE_INFORMATION information;
    FILE_BASIC_INFO basic;
    // Also catches a failed open, so neither caller checks its handle first.
    if (file == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(file, &information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
        !GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic))
        return false;
    stamp.device = information.dwVolumeSerialNumber;
    stamp.identity = (std::uint64_t(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    stamp.size = (std::uint64_t(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    // 100-nanosecond units.
    stamp.modified = ticks(information.ftLastWriteTime);
    // BY_HANDLE_FILE_INFORMATION has no change time, hence the second query.
    stamp.changed = static_cast<std::int64_t>(basic.ChangeTime.QuadPart);
    return true;
}

} // namespace

bool readFileStamp(const WideString &path, FileStamp &stamp)
{
    // Attributes only, shared with every kind of access: the host may still hold the dump open.
    const HandleGuard file{CreateFileW(reinterpret_cast<const wchar_t *>(path.c_str()),
                                       FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, 0, nullptr)};
    return stampOf(file.handle, stamp);
}

bool readFileStamp(std::FILE *file, FileStamp &stamp)
{
    // The stream keeps ownership of this handle; a HandleGuard here would close it under the
    // caller.
    return stampOf(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))), stamp);
}
