/*
 * Inflates a whole in-memory stream through one zlib loop shared by both functions, which differ
 * in the framing they expect and in whether the stream must end.
 */
#include "gunzip.h"

#include <zlib.h>

namespace
{

// On failure content keeps what it held.
bool inflateAll(const ByteString &compressed, int windowBits, bool mustEnd, ByteString &content)
{
    z_stream stream = {};
    if (inflateInit2(&stream, windowBits) != Z_OK)
        return false;
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(compressed.data()));
    stream.avail_in = uInt(compressed.size());
    ByteString out;
    char buffer[1 << 16];
    int result = Z_OK;
    // A full buffer may leave output pending inside zlib, so the loop goes on even with no input
    // left.
    do {
        stream.next_out = reinterpret_cast<Bytef *>(buffer);
        stream.avail_out = sizeof buffer;
        result = inflate(&stream, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - stream.avail_out);
    } while (result == Z_OK && (stream.avail_in > 0 || stream.avail_out == 0));
    const bool ended = result == Z_STREAM_END;
    // Z_BUF_ERROR only means that nothing was left to do, as when the output filled the last
    // buffer exactly.
    const bool whole = mustEnd ? ended && stream.avail_in == 0
                               : (result == Z_OK || result == Z_BUF_ERROR) && stream.avail_in == 0;
    inflateEnd(&stream);
    if (whole)
        content.swap(out);
    return whole;
}

} // namespace

bool gunzip(const ByteString &compressed, ByteString &content)
{
    // Adding 16 makes zlib expect a gzip header and trailer.
    return inflateAll(compressed, 16 + MAX_WBITS, true, content);
}

bool inflateUnended(const ByteString &compressed, ByteString &content)
{
    // Negative window bits mean raw deflate, with no header or checksum.
    return inflateAll(compressed, -MAX_WBITS, false, content);
}
