#pragma once

#include "widestring.h"

#include <cstddef>
#include <cstdint>

// The two ends of a copy of a file, in the form each platform gives them: the file read, with what
// tells whether it changed meanwhile, and the copy, written under a name of its own beside the
// target that takes the target's name only when whole. Failures keep the system's own words.
// One source file per platform, chosen in CMake.

// What a write to a file changes: its size and its stamps (modification and status-change times;
// on Windows, last write and change times). Equal states of the same open file taken at two
// moments mean it was not written between them, as far as the file system's clock can tell.
struct CopySourceState {
    bool regular = false; // a file on a disk; a pipe or a device has no size to compare
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    std::int64_t changed = 0;

    bool operator==(const CopySourceState &other) const
    {
        return regular == other.regular && size == other.size && modified == other.modified &&
               changed == other.changed;
    }
    bool operator!=(const CopySourceState &other) const { return !(*this == other); }
};

class CopySource
{
public:
    CopySource() = default;
    ~CopySource();
    CopySource(const CopySource &) = delete;
    CopySource &operator=(const CopySource &) = delete;

    // Opens path for reading; other programs may go on reading, writing and renaming it. A FIFO
    // is opened as such: the open waits for its writer.
    bool open(const WideString &path);
    // The count of bytes read into buffer, 0 at the end, -1 on a failure.
    std::int64_t read(char *buffer, std::size_t size);
    bool state(CopySourceState &state) const;

    const WideString &failure() const { return why; }

private:
    friend class CopyTarget;
    std::intptr_t handle = -1; // a descriptor on POSIX, a HANDLE on Windows; -1 for none
    WideString why;
};

class CopyTarget
{
public:
    enum class Commit {
        Done,
        NameTaken, // something is at the target (a link included), and replacing was not allowed
        Failed,
    };

    CopyTarget() = default;
    // A copy not committed is removed.
    ~CopyTarget();
    CopyTarget(const CopyTarget &) = delete;
    CopyTarget &operator=(const CopyTarget &) = delete;

    // Creates the copy in target's folder under a name of its own, as private as source from the
    // start: on POSIX with source's permission bits (less the umask, as for any new file), on
    // Windows with source's access list. Where the system allows, the copy has no name until it
    // is committed, or is removed by the system when the process ends before: a killed process
    // leaves nothing.
    bool create(const WideString &target, const CopySource &source);
    // All of the bytes, or false.
    bool write(const char *bytes, std::size_t size);
    // On the disk, then under the target's name in one step. What is there (a file, or a link as
    // a name: what a link names is never written) is replaced only when replace is true.
    Commit commit(bool replace);

    const WideString &failure() const { return why; }

private:
    void discard();

    std::intptr_t handle = -1; // a descriptor on POSIX, a HANDLE on Windows; -1 for none
    WideString target;
    WideString temporary;            // the copy's own name while it has one
    bool removedByTheSystem = false; // Windows: the copy is marked for deletion until committed
    WideString why;
};
