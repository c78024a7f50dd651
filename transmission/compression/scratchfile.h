#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// A temporary file that no other process can open and that the system removes however this
// process ends, even when it is killed: it never has a name in a folder (Linux), or it is opened
// for deletion on close and shared with nobody (Windows). It lies in the system's temporary
// folder (TMPDIR, or TMP/TEMP on Windows).
class ScratchFile
{
public:
    // Null when none can be made; why then says why.
    static std::unique_ptr<ScratchFile> create(std::string &why);
    ~ScratchFile();
    ScratchFile(const ScratchFile &) = delete;
    ScratchFile &operator=(const ScratchFile &) = delete;

    // Writes at the end; false when not all of it was written.
    bool append(const char *bytes, std::size_t size);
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
