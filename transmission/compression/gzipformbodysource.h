#pragma once

#include "bodysource.h"
#include "compresseddump.h"
#include "multipartframe.h"
#include "widestring.h"

#include <cstdint>
#include <memory>

// The gzip stream (RFC 1952) of the body that buildFormBody makes of the same fields, file and
// boundary, sent with Content-Encoding: gzip. The file's part comes compressed beforehand; only
// the head and tail, which hold what the user typed, are compressed here, and the three raw
// deflate streams are joined into one member whose CRC-32 is combined from theirs. Its whole
// size is known before the first byte.
class GzipFormBodySource final : public BodySource
{
public:
    // False (with failure() saying why) when the boundary, path or part name has no UTF-8 form,
    // or the head or tail cannot be compressed.
    bool open(std::shared_ptr<const CompressedDump> dump, const ParameterMap &parameters,
              const WideString &filePartName, const WideString &boundary);

    // True when a field, the path, the part name or the dump's bytes hold the boundary: the body
    // cannot go out under it.
    bool holdsBoundary() const { return boundaryHeld; }
    // The size of the body before compression.
    std::uint64_t uncompressedSize() const { return plainSize; }

    std::uint64_t size() const override { return totalSize; }
    bool read(char *buffer, std::size_t capacity, std::size_t &count) override;
    UploadFailure failure() const override { return why; }

private:
    bool fail(FailureReason reason, const char *detail);

    std::shared_ptr<const CompressedDump> dump;
    ByteString prefix; // the gzip header and the compressed head
    ByteString suffix; // the compressed tail and the gzip trailer
    std::uint64_t plainSize = 0;
    std::uint64_t totalSize = 0;
    std::uint64_t position = 0;
    bool boundaryHeld = false;
    UploadFailure why;
};
