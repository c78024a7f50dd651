#pragma once

#include "expected.h"
#include "widestring.h"

// The bytes of a multipart form around the file's: head (the field parts and the file part's
// headers) and tail (the CR LF after the file and the closing delimiter), laid out as
// buildFormBody lays them out.
struct MultipartFrame {
    ByteString delimiter; // the boundary in UTF-8
    ByteString head;
    ByteString tail;
    // A name, value, the path or the part name holds the delimiter.
    bool partsHoldBoundary = false;
};

// The file's path as the filename attribute carries it: its UTF-8 with every '"', CR and LF
// written %22, %0D and %0A, as browsers write a file's name in form data, so that the quoted
// value ends where the name does. Nothing else is escaped.
ByteString filenameAttributeValue(const ByteString &path);

// Why not: NoBoundary when the boundary has no UTF-8 form, ReportUnreadable when the path or the
// part name has none.
Expected<MultipartFrame> buildMultipartFrame(const ParameterMap &parameters,
                                             const WideString &filePath,
                                             const WideString &filePartName,
                                             const WideString &boundary);
