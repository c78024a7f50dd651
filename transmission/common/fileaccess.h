#pragma once

#include "widestring.h"

#include <cstdint>
#include <cstdio>
#include <memory>

// The file operations whose form differs between platforms: how a UTF-16 path becomes a file
// name, how a file is shared, and how a 64-bit size is found.

struct FileCloser {
    void operator()(std::FILE *file) const;
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Both opens never block, and give null for anything but a regular file (a FIFO, a device, a
// directory) as for any other failure.

// Raw bytes, read only; other processes may read and write the file meanwhile.
FileHandle openSharedFileForReading(const WideString &path);

// Raw bytes (no line-end translation, so the bytes are the same on every platform); "rb" or
// "wb" (created or truncated).
FileHandle openFile(const WideString &path, const char *mode);

// Size of an open file found by seeking to its end; the position is back at the start after a
// true result.
bool fileSize(std::FILE *file, std::uint64_t &size);
