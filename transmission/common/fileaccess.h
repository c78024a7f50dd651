#pragma once

#include "widestring.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <utility>

// The file operations whose form differs between platforms: how a UTF-16 path becomes a file
// name, how a file is shared, locked, replaced and sized.

struct FileCloser {
    void operator()(std::FILE *file) const;
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Both opens never block, and give null for anything but a regular file (a FIFO, a device, a
// directory) as for any other failure.

// Raw bytes, read only; other processes may read and write the file meanwhile.
FileHandle openSharedFileForReading(const WideString &path);

// Raw bytes, read only, and never through a symbolic link (or a junction or mount point) at
// path: a link there gives null. Other processes may replace or remove the name meanwhile. absent
// (when given) is set when nothing at all is at path, so that a caller can tell a missing file from
// one it must leave alone.
FileHandle openFileNotFollowingLinks(const WideString &path, bool *absent = nullptr);

// Size of an open file found by seeking to its end; the position is back at the start after a
// true result.
bool fileSize(std::FILE *file, std::uint64_t &size);

// Creates a file at path, failing when anything (a link included) is already there, writes
// content, and has it on the disk before it returns; false on any failure, with what was
// created left at path.
bool writeNewFile(const WideString &path, const ByteString &content);

// Removes the name path: a link itself, never its target. True when nothing is there afterwards.
bool removeFileName(const WideString &path);

// Renames from to to in one step, replacing what to names: a file, or a link as a name (its
// target is never written). Readers of to see the old file or the new one, never a mixture.
bool moveFileOver(const WideString &from, const WideString &to);

// An exclusive lock on a lock file, which every program that shares the file takes the same
// way; released when the object goes. Threads holding locks taken separately exclude each other
// as processes do.
class FileLock
{
public:
    FileLock() = default;
    FileLock(FileLock &&other) noexcept : handle(other.handle) { other.handle = -1; }
    FileLock &operator=(FileLock &&other) noexcept
    {
        std::swap(handle, other.handle);
        return *this;
    }
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;
    ~FileLock();

    explicit operator bool() const { return handle != -1; }

private:
    friend FileLock tryLockFile(const WideString &path, bool *held);
    explicit FileLock(std::intptr_t handle) : handle(handle) {}

    // A descriptor on POSIX, a HANDLE on Windows; -1 for none.
    std::intptr_t handle = -1;
};

// One try, without waiting: the lock on the regular file at path, created when missing (never
// through a link there). Empty when another holder has it (held, when given, is then set) or the
// file cannot be opened.
FileLock tryLockFile(const WideString &path, bool *held = nullptr);
