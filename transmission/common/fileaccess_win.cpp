#include "fileaccess.h"

#include <windows.h>

#include <io.h>
#include <share.h>
#include <stdio.h>

#include <string>

static_assert(sizeof(wchar_t) == sizeof(char16_t), "WideString holds the units of a Win32 path");

namespace
{

const wchar_t *widePath(const WideString &path)
{
    return reinterpret_cast<const wchar_t *>(path.c_str());
}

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

FileHandle openFile(const WideString &path, const char *mode)
{
    const std::string narrowMode(mode);
    const std::wstring wideMode(narrowMode.begin(), narrowMode.end());
    std::FILE *file = nullptr;
    if (_wfopen_s(&file, widePath(path), wideMode.c_str()) != 0)
        return FileHandle();
    return regularFileOnly(file);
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
