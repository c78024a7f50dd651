/*
 * Streams a multipart form whose file part comes straight from disk. open() fixes the layout and
 * the total size, and read() then moves one position through head, file and tail, searching each
 * file piece for the boundary before counting it as given. fileHoldsBoundary() runs the same piece
 * reader over the file beforehand and rewinds when it finds nothing, so it belongs between open()
 * and the first read(). A failure stays in why, and read() gives nothing more until open()
 * succeeds again.
 */
#include "formbodysource.h"

#include "multipartframe.h"
#include "textconversion.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

bool FormBodySource::fail(FailureReason reason, const char *detail)
{
    why = UploadFailure{reason, 0, detail};
    return false;
}

bool FormBodySource::open(const ParameterMap &parameters, const WideString &filePath,
                          const WideString &filePartName, const WideString &boundary)
{
    // The same checks in the same order as buildFormBody's.
    file = openSharedFileForReading(filePath);
    if (!file || !::fileSize(file.get(), fileSize) || !readFileStamp(file.get(), stampAtOpen)) {
        file.reset();
        return fail(FailureReason::ReportUnreadable, "the report file cannot be opened");
    }
    Expected<MultipartFrame> frame =
        buildMultipartFrame(parameters, filePath, filePartName, boundary);
    if (!frame) {
        why = frame.failure();
        return false;
    }
    delimiter = std::move(frame->delimiter);
    head = std::move(frame->head);
    tail = std::move(frame->tail);
    partsHold = frame->partsHoldBoundary;

    totalSize = head.size() + fileSize + tail.size();
    position = 0;
    // The object may be opened again under another boundary; a carry from the earlier pass would
    // be joined to the start of this file.
    carry.clear();
    foundInFile = false;
    why = UploadFailure{};
    return true;
}

// Needs a delimiter of at least one byte, which buildMultipartFrame ensures; otherwise the overlap
// would wrap around. With the delimiter "ABCD" the overlap is 3: after the piece "xxAB" carry is
// "xAB", and the piece "CDyy" makes the seam "xABCDy", where the match is found.
bool FormBodySource::scanForBoundary(const char *bytes, std::size_t size)
{
    // An occurrence may begin in the previous piece: its last bytes are searched again with the
    // first bytes of this one.
    const std::size_t overlap = delimiter.size() - 1;
    ByteString seam = carry;
    seam.append(bytes, std::min(size, overlap));
    const std::boyer_moore_horspool_searcher searcher(delimiter.begin(), delimiter.end());
    if (std::search(seam.begin(), seam.end(), searcher) != seam.end() ||
        std::search(bytes, bytes + size, searcher) != bytes + size)
        return true;
    // A piece shorter than the overlap adds to the carry instead of replacing it, so a boundary
    // spread over several tiny pieces is still found.
    if (size >= overlap)
        carry.assign(bytes + size - overlap, overlap);
    else
        carry = seam.substr(seam.size() - std::min(seam.size(), overlap));
    return false;
}

bool FormBodySource::readFilePiece(char *buffer, std::size_t size, std::size_t &got)
{
    got = std::fread(buffer, 1, size, file.get());
    if (got == 0) {
        if (std::ferror(file.get()))
            return fail(FailureReason::ReportUnreadable, "the report file could not be read");
        return fail(FailureReason::ReportChanged, "the report file shrank while it was sent");
    }
    if (scanForBoundary(buffer, got)) {
        foundInFile = true;
        return fail(FailureReason::NoBoundary, "the report holds the boundary");
    }
    return true;
}

bool FormBodySource::fileHoldsBoundary()
{
    std::vector<char> piece(1 << 20);
    carry.clear();
    bool held = false;
    for (std::uint64_t left = fileSize; left > 0 && !held;) {
        std::size_t got = 0;
        held = !readFilePiece(piece.data(), std::min<std::uint64_t>(left, piece.size()), got);
        left -= got;
    }
    // A failure left in why would make read() refuse, and a carry from the file's end would be
    // joined to its start.
    carry.clear();
    foundInFile = false;
    why = UploadFailure{};
    return held || std::fseek(file.get(), 0, SEEK_SET) != 0;
}

bool FormBodySource::read(char *buffer, std::size_t capacity, std::size_t &count)
{
    count = 0;
    if (why.reason != FailureReason::None)
        return false;
    // One call may cross regions: with head 200, file 1000 and tail 50 bytes, a capacity of 1024
    // gives 200 + 824, then 176 + 50, then a count of 0.
    while (count < capacity && position < totalSize) {
        const std::uint64_t fileEnd = head.size() + fileSize;
        const std::size_t room = capacity - count;
        std::size_t given = 0;
        if (position < head.size()) {
            given = std::min<std::size_t>(room, head.size() - position);
            std::memcpy(buffer + count, head.data() + position, given);
        } else if (position < fileEnd) {
            if (!readFilePiece(buffer + count, std::min<std::uint64_t>(room, fileEnd - position),
                               given))
                return false;
        } else {
            // Before the first byte of the closing delimiter: the file must have ended where it
            // ended when its size was taken, and not have been written since it was opened (a
            // rewrite in place at the same size leaves the size alone).
            if (position == fileEnd) {
                // Runs once, since the tail is never empty and position moves past fileEnd below.
                // The byte that fgetc may take is not missed, as a longer file ends the body here.
                if (std::fgetc(file.get()) != EOF)
                    return fail(FailureReason::ReportChanged,
                                "the report file grew while it was sent");
                FileStamp stamp;
                if (!readFileStamp(file.get(), stamp) || stamp != stampAtOpen)
                    return fail(FailureReason::ReportChanged,
                                "the report file was written while it was sent");
            }
            given = std::min<std::size_t>(room, totalSize - position);
            std::memcpy(buffer + count, tail.data() + (position - fileEnd), given);
        }
        position += given;
        count += given;
    }
    return true;
}
