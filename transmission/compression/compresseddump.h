#pragma once

#include "filestamp.h"
#include "scratchfile.h"
#include "widestring.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

// The CRC-32 of two byte runs one after the other, from the CRC-32 of each and the second's
// length, which may pass what zlib's own length type holds (32 bits on Windows).
std::uint32_t combineCrc(std::uint32_t first, std::uint32_t second, std::uint64_t secondLength);

// The compressed bytes of a dump, kept in memory while they are few and in a scratch file in
// the first of folders where one can be made once they pass a limit, so that a large dump costs
// disk space, not memory. Written once in order, then read at any offset.
class CompressedStore
{
public:
    CompressedStore(std::uint64_t memoryLimit, std::vector<WideString> folders = {})
        : memoryLimit(memoryLimit), folders(std::move(folders))
    {
    }

    // False when the bytes could not be kept, never more than the limit in memory: no scratch
    // file could be made, or it could not be written. why says why.
    bool append(const char *bytes, std::size_t size, std::string &why);
    bool readAt(std::uint64_t offset, char *buffer, std::size_t size) const;
    std::uint64_t size() const { return length; }
    bool onDisk() const { return file != nullptr; }

private:
    std::uint64_t memoryLimit;
    std::vector<WideString> folders;
    ByteString memory;
    std::unique_ptr<ScratchFile> file;
    std::uint64_t length = 0;
};

// A dump compressed as one raw deflate stream (RFC 1951) that is byte-aligned and not ended: it
// can stand between other such streams' bytes, inside a gzip member whose last block comes
// after it. With it, what is needed to frame it and to choose a boundary without reading the
// dump again.
struct CompressedDump {
    WideString path;
    FileStamp stamp;       // the dump's identity, size and times when it was read
    std::uint32_t crc = 0; // CRC-32 of the dump's bytes
    CompressedStore deflated{0};
    // The boundaries drawn for the upload before the dump was compressed, in the order they are
    // tried, and those of them that the dump's bytes hold: known however many other
    // boundary-shaped texts the dump holds.
    std::vector<ByteString> boundaries;
    std::set<ByteString> heldBoundaries;
    // Every other boundary-shaped text in the dump; complete unless boundaryTextsOverflow.
    std::set<ByteString> boundaryTexts;
    bool boundaryTextsOverflow = false;
    // The compressed bytes could not be kept (no scratch file could be made or written): nothing
    // is stored, and the dump goes out as it is.
    bool asIs = false;
    std::string asIsReason;

    std::uint64_t size() const { return stamp.size; }

    // True when the dump's bytes hold delimiter, or when that cannot be ruled out without reading
    // them again: a delimiter of another shape, or a text past the limit that was not drawn
    // beforehand.
    bool holds(const ByteString &delimiter) const;
    // True when the file at path is still the one that was read, unchanged since.
    bool current() const;
};
