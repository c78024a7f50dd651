#pragma once

#include "widestring.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A temporary file that no other process can open and that the system removes however this
// process ends, even when it is killed: it never has a name in a folder (Linux), or it is opened
// for deletion on close and shared with nobody (Windows).
class ScratchFile
{
public:
    // The private places where a scratch file for the report at reportPath may go, in the order
    // they are tried: the system's temporary folder (TMPDIR, or TMP/TEMP on Windows), the
    // report's own folder, and the user's cache folder.
    static std::vector<WideString> folders(const WideString &reportPath);
    // In the first of folders where one can be made; null when none can, why then says why.
    static std::unique_ptr<ScratchFile> create(const std::vector<WideString> &folders,
                                               std::string &why);
    ~ScratchFile();
    ScratchFile(const ScratchFile &) = delete;
    ScratchFile &operator=(const ScratchFile &) = delete;

    // Writes at the end; false, with why saying why, when not all of it was written (a full
    // disk, a file-size limit).
    bool append(const char *bytes, std::size_t size, std::string &why);
    // Reads exactly size bytes at offset; false when they cannot all be read. Safe from several
    // threads at once.
    bool readAt(std::uint64_t offset, char *buffer, std::size_t size) const;
    std::uint64_t size() const { return length; }

    struct System; // the platform's handle

private:
    explicit ScratchFile(std::unique_ptr<System> system);

    std::unique_ptr<System> system;
    std::uint64_t length = 0;
};
