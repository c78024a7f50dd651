/*
 * Lays the body out as three stretches: a prefix and a suffix built in memory by open, and between
 * them the dump's compressed bytes, fetched only as read reaches them. open has to succeed before
 * read is called, as it sets the total size and puts the position back to the start. read then
 * serves the stretches in order across their joints, and a failure it meets stays until the next
 * open.
 */
#include "gzipformbodysource.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace
{

// Level of the head and tail: they are small, and they are compressed at the click.
constexpr int frameLevel = 6;

// Member header: magic, deflate, no flags, no time, no extra flags, operating system unknown,
// so that both platforms send the same bytes.
const char gzipHeader[10] = {'\x1f', '\x8b', 8, 0, 0, 0, 0, 0, 0, '\xff'};

// Raw deflate of bytes appended to out: ended with a sync flush (byte-aligned, more may follow)
// or, when last, with the final block.
bool deflateInto(const ByteString &bytes, bool last, ByteString &out)
{
    z_stream stream = {};
    // Negative window bits make raw deflate with no zlib header or trailer, which could not stand
    // inside a gzip member.
    if (deflateInit2(&stream, frameLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    const std::size_t start = out.size();
    // deflateBound promises room for a single Z_FINISH call; the spare 16 bytes leave room for the
    // marker of a sync flush.
    out.resize(start + deflateBound(&stream, uLong(bytes.size())) + 16);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.data()));
    stream.avail_in = uInt(bytes.size());
    stream.next_out = reinterpret_cast<Bytef *>(&out[start]);
    stream.avail_out = uInt(out.size() - start);
    const int result = deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH);
    // A sync flush that fills the output exactly may have more to write, so only one with room
    // left counts as complete.
    const bool done = last ? result == Z_STREAM_END : result == Z_OK && stream.avail_out > 0;
    out.resize(out.size() - stream.avail_out);
    deflateEnd(&stream);
    return done && stream.avail_in == 0;
}

void appendLittleEndian32(ByteString &out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out += char((value >> (8 * i)) & 0xFF);
}

std::uint32_t crcOf(const ByteString &bytes)
{
    return std::uint32_t(
        crc32(0, reinterpret_cast<const Bytef *>(bytes.data()), uInt(bytes.size())));
}

} // namespace

bool GzipFormBodySource::fail(FailureReason reason, const char *detail)
{
    why = UploadFailure{reason, 0, detail};
    return false;
}

bool GzipFormBodySource::open(std::shared_ptr<const CompressedDump> compressed,
                              const ParameterMap &parameters, const WideString &filePartName,
                              const WideString &boundary)
{
    dump = std::move(compressed);
    const char *const unsendable =
        "the boundary, the report's path or its part name cannot be sent";
    if (!dump)
        return fail(FailureReason::ReportUnreadable, unsendable);
    const Expected<MultipartFrame> frame =
        buildMultipartFrame(parameters, dump->path, filePartName, boundary);
    if (!frame)
        return fail(FailureReason::ReportUnreadable, unsendable);
    // open still succeeds when this is true, so the caller has to ask holdsBoundary.
    boundaryHeld = frame->partsHoldBoundary || dump->holds(frame->delimiter);

    prefix.assign(gzipHeader, sizeof gzipHeader);
    suffix.clear();
    if (!deflateInto(frame->head, false, prefix) || !deflateInto(frame->tail, true, suffix))
        return fail(FailureReason::ReportUnreadable, "the form could not be compressed");
    plainSize = frame->head.size() + dump->size() + frame->tail.size();
    // Combining needs the length of the appended part: the checksum of the head followed by the
    // dump comes from both checksums and dump->size(), without reading the dump again.
    std::uint32_t crc = crcOf(frame->head);
    crc = combineCrc(crc, dump->crc, dump->size());
    crc = combineCrc(crc, crcOf(frame->tail), frame->tail.size());
    appendLittleEndian32(suffix, crc);
    // The gzip trailer holds the plain length modulo 2^32: a body of 4294967301 bytes is written
    // as 5.
    appendLittleEndian32(suffix, std::uint32_t(plainSize & 0xFFFFFFFFu));

    totalSize = prefix.size() + dump->deflated.size() + suffix.size();
    position = 0;
    why = UploadFailure{};
    return true;
}

bool GzipFormBodySource::read(char *buffer, std::size_t capacity, std::size_t &count)
{
    count = 0;
    if (why.reason != FailureReason::None)
        return false;
    // With a prefix of 100 bytes and 1000 of compressed dump, position 1100 is the first byte of
    // the suffix.
    const std::uint64_t dumpEnd = prefix.size() + dump->deflated.size();
    while (count < capacity && position < totalSize) {
        const std::size_t room = capacity - count;
        std::size_t given = 0;
        if (position < prefix.size()) {
            given = std::min<std::size_t>(room, prefix.size() - position);
            std::memcpy(buffer + count, prefix.data() + position, given);
        } else if (position < dumpEnd) {
            given = std::size_t(std::min<std::uint64_t>(room, dumpEnd - position));
            if (!dump->deflated.readAt(position - prefix.size(), buffer + count, given))
                return fail(FailureReason::ReportUnreadable,
                            "the compressed report could not be read back");
        } else {
            given = std::size_t(std::min<std::uint64_t>(room, totalSize - position));
            std::memcpy(buffer + count, suffix.data() + (position - dumpEnd), given);
        }
        position += given;
        count += given;
    }
    // At the end of the body count stays 0 and the answer is still true.
    return true;
}
