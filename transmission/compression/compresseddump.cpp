#include "compresseddump.h"

#include "boundaryscan.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

std::uint32_t combineCrc(std::uint32_t first, std::uint32_t second, std::uint64_t secondLength)
{
    // Combining with the CRC of nothing shifts first over that many bytes; a long run is
    // shifted over in steps that the length type holds.
    constexpr std::uint64_t step = 1u << 30;
    uLong crc = first;
    if (secondLength > step) {
        const uLong over = crc32_combine_gen(z_off_t(step));
        for (; secondLength > step; secondLength -= step)
            crc = crc32_combine_op(crc, 0, over);
    }
    return std::uint32_t(crc32_combine(crc, second, z_off_t(secondLength)));
}

bool CompressedStore::append(const char *bytes, std::size_t size, std::string &why)
{
    if (!file && length + size > memoryLimit) {
        file = ScratchFile::create(why);
        // Without a scratch file the bytes stay in memory: the upload still works, at a cost.
        if (file) {
            if (!file->append(memory.data(), memory.size())) {
                why = "the compressed report could not be written to its temporary file";
                return false;
            }
            ByteString().swap(memory);
        } else {
            memoryLimit = UINT64_MAX;
        }
    }
    if (file) {
        if (!file->append(bytes, size)) {
            why = "the compressed report could not be written to its temporary file";
            return false;
        }
    } else {
        // The whole room at once: growing by doubling would take up to twice the limit.
        if (memory.capacity() < memoryLimit && memoryLimit != UINT64_MAX)
            memory.reserve(std::size_t(memoryLimit));
        memory.append(bytes, size);
    }
    length += size;
    return true;
}

bool CompressedStore::readAt(std::uint64_t offset, char *buffer, std::size_t size) const
{
    if (offset > length || size > length - offset)
        return false;
    if (file)
        return file->readAt(offset, buffer, size);
    std::memcpy(buffer, memory.data() + offset, size);
    return true;
}

namespace
{

// Inflates the stored stream in pieces and hands each piece of the dump's bytes to take; false
// when the stream is broken or take asked to stop.
bool inflateStored(const CompressedStore &store,
                   const std::function<bool(const char *, std::size_t)> &take)
{
    z_stream stream = {};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return false;
    std::vector<char> in(1 << 16);
    std::vector<char> out(1 << 18);
    bool ok = true;
    for (std::uint64_t offset = 0; ok && offset < store.size();) {
        const std::size_t piece =
            std::size_t(std::min<std::uint64_t>(in.size(), store.size() - offset));
        if (!store.readAt(offset, in.data(), piece)) {
            ok = false;
            break;
        }
        offset += piece;
        stream.next_in = reinterpret_cast<Bytef *>(in.data());
        stream.avail_in = uInt(piece);
        while (ok && stream.avail_in > 0) {
            stream.next_out = reinterpret_cast<Bytef *>(out.data());
            stream.avail_out = uInt(out.size());
            const int result = inflate(&stream, Z_NO_FLUSH);
            // The stream has no last block: it never reaches Z_STREAM_END.
            if (result != Z_OK && result != Z_BUF_ERROR)
                ok = false;
            else if (!take(out.data(), out.size() - stream.avail_out))
                ok = false;
        }
    }
    inflateEnd(&stream);
    return ok;
}

} // namespace

bool CompressedDump::holds(const ByteString &delimiter) const
{
    if (isBoundaryShaped(delimiter) && !boundaryTextsOverflow)
        return boundaryTexts.count(delimiter) != 0;
    if (delimiter.empty())
        return true;
    // The last bytes of each piece are searched again with the next piece, for an occurrence
    // across them.
    ByteString window;
    bool found = false;
    const bool whole = inflateStored(deflated, [&](const char *bytes, std::size_t size) {
        window.append(bytes, size);
        found = window.find(delimiter) != ByteString::npos;
        if (window.size() >= delimiter.size())
            window.erase(0, window.size() - (delimiter.size() - 1));
        return !found;
    });
    return found || !whole;
}

bool CompressedDump::current() const
{
    FileStamp now;
    return readFileStamp(path, now) && now == stamp;
}
