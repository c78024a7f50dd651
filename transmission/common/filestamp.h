#pragma once

#include "widestring.h"

#include <cstdint>
#include <cstdio>

// What tells one state of a file from a later one without reading it: which file it is (its
// device and number there; on Windows its volume and file index), its size, the time it was last
// written and the time its status last changed, in the system's own units. A rewrite whose time
// of writing is put back still changes the status time, and a file renamed over it is another
// file. Equal stamps of one file at two moments mean it was not written between them, as far as
// the file system's clock can tell.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t identity = 0;
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    std::int64_t changed = 0;

    bool operator==(const FileStamp &other) const
    {
        return device == other.device && identity == other.identity && size == other.size &&
               modified == other.modified && changed == other.changed;
    }
    bool operator!=(const FileStamp &other) const { return !(*this == other); }
};

// False when the file cannot be examined (it is gone, or not a regular file).
bool readFileStamp(const WideString &path, FileStamp &stamp);
// The same of a file open for reading, whatever its name is now.
bool readFileStamp(std::FILE *file, FileStamp &stamp);
