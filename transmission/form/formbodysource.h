#pragma once

#include "bodysource.h"
#include "fileaccess.h"
#include "filestamp.h"
#include "widestring.h"

#include <cstdint>

// The body of buildFormBody, byte for byte, produced as it is sent: the field parts and the file
// part's head from memory, then the file read from disk in the pieces the transport asks for, then
// the closing delimiter. The file is never held whole. A file that changes while it is read (in
// size, or written at all since it was opened), and a boundary that turns up in its bytes, end the
// body before its last byte, so that a server never receives a whole form that is not the one
// announced.
class FormBodySource final : public BodySource
{
public:
    // Opens the file and lays out the parts; false (with failure() saying why) when the file
    // cannot be opened or sized, or the boundary, path or part name has no UTF-8 form.
    bool open(const ParameterMap &parameters, const WideString &filePath,
              const WideString &filePartName, const WideString &boundary);

    // True when a name, value, the path or the part name holds the boundary. None of the bytes
    // around them (quotes, CR, LF) can be part of a boundary, so an occurrence that is not a
    // delimiter lies wholly inside one of them or inside the file's bytes.
    bool partsHoldBoundary() const { return partsHold; }
    // Reads the whole file once without sending it; true when its bytes hold the boundary (or
    // cannot be read), false when the body can go out under it. The file is back at its start.
    bool fileHoldsBoundary();
    // True when read() stopped because the file's bytes held the boundary.
    bool boundaryFound() const { return foundInFile; }

    std::uint64_t size() const override { return totalSize; }
    bool read(char *buffer, std::size_t capacity, std::size_t &count) override;
    UploadFailure failure() const override { return why; }

private:
    bool fail(FailureReason reason, const char *detail);
    // Reads the next piece of the file into buffer and looks for the boundary in it, also across
    // the end of the piece before; false when the file ended early, failed, or held the boundary.
    bool readFilePiece(char *buffer, std::size_t size, std::size_t &got);
    bool scanForBoundary(const char *bytes, std::size_t size);

    FileHandle file;
    ByteString delimiter; // the boundary in UTF-8
    ByteString head;      // the field parts and the file part's head
    ByteString tail;      // CR LF and the closing delimiter
    std::uint64_t fileSize = 0;
    FileStamp stampAtOpen;
    std::uint64_t totalSize = 0;
    std::uint64_t position = 0; // bytes of the body given so far
    ByteString carry;           // the last bytes of the file before the current piece
    bool partsHold = false;
    bool foundInFile = false;
    UploadFailure why;
};
