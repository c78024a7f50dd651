#pragma once

#include "widestring.h"

#include <cstdint>

// What tells one state of a file from a later one without reading it: its size and the time it
// was last written, in the system's own units.
struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t modified = 0;

    bool operator==(const FileStamp &other) const
    {
        return size == other.size && modified == other.modified;
    }
    bool operator!=(const FileStamp &other) const { return !(*this == other); }
};

// False when the file cannot be examined (it is gone, or not a regular file).
bool readFileStamp(const WideString &path, FileStamp &stamp);
