/*
 * Builds the bytes that surround the file in a multipart form. buildMultipartFrame converts each
 * text to UTF-8, appends the parts to head in the map's order, and notes on the way whether the
 * delimiter occurs in one of them. Head ends where the file's first byte belongs, and tail begins
 * right after its last.
 */
#include "multipartframe.h"

#include "textconversion.h"

namespace
{

bool holds(const ByteString &text, const ByteString &pattern)
{
    return text.find(pattern) != ByteString::npos;
}

// Leaves the header line open, so that the caller can end it or add the filename. name goes in
// unescaped and must hold no quote, CR or LF.
void appendPartStart(ByteString &body, const ByteString &delimiter, const ByteString &name)
{
    body += "--";
    body += delimiter;
    body += "\r\nContent-Disposition: form-data; name=\"";
    body += name;
    body += '"';
}

} // namespace

ByteString filenameAttributeValue(const ByteString &path)
{
    ByteString value;
    value.reserve(path.size());
    for (const char c : path) {
        if (c == '"')
            value += "%22";
        else if (c == '\r')
            value += "%0D";
        else if (c == '\n')
            value += "%0A";
        else
            value += c;
    }
    return value;
}

Expected<MultipartFrame> buildMultipartFrame(const ParameterMap &parameters,
                                             const WideString &filePath,
                                             const WideString &filePartName,
                                             const WideString &boundary)
{
    MultipartFrame built;
    built.delimiter = toUtf8(boundary);
    // An empty pattern would be found in every text, and the scan in FormBodySource needs at least
    // one byte.
    if (built.delimiter.empty())
        return UploadFailure{FailureReason::NoBoundary, 0, "the boundary has no UTF-8 form"};
    const ByteString path = filenameAttributeValue(toUtf8(filePath));
    const ByteString partName = toUtf8(filePartName);
    if (path.empty() || partName.empty())
        return UploadFailure{FailureReason::ReportUnreadable, 0,
                             "the report's path or part name is empty"};
    for (const auto &entry : parameters) {
        const ByteString name = toUtf8(entry.first);
        const ByteString value = toUtf8(entry.second);
        built.partsHoldBoundary = built.partsHoldBoundary || holds(name, built.delimiter) ||
                                  holds(value, built.delimiter);
        appendPartStart(built.head, built.delimiter, name);
        built.head += "\r\n\r\n";
        built.head += value;
        built.head += "\r\n";
    }
    // The path is searched in its escaped form, since that is what the body carries.
    built.partsHoldBoundary =
        built.partsHoldBoundary || holds(path, built.delimiter) || holds(partName, built.delimiter);
    appendPartStart(built.head, built.delimiter, partName);
    built.head += "; filename=\"";
    built.head += path;
    built.head += "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
    built.tail = "\r\n--" + built.delimiter + "--\r\n";
    return built;
}
