/*
 * Answers from one attribute query, and leaves the stamp untouched unless the answer is true.
 */
#include "filestamp.h"

#include <windows.h>

bool readFileStamp(const WideString &path, FileStamp &stamp)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(reinterpret_cast<const wchar_t *>(path.c_str()),
                              GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return false;
    // A high half of 1 and a low half of 5 make 4294967301.
    stamp.size = (std::uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    // 100-nanosecond units.
    stamp.modified =
        static_cast<std::int64_t>((std::uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32) |
                                  data.ftLastWriteTime.dwLowDateTime);
    return true;
}
