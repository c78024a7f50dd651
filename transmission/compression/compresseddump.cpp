#include "compresseddump.h"

#include "boundaryscan.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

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
        // Without a scratch file the bytes are not kept at all: in memory they would take as
        // much as the compressed dump.
        file = ScratchFile::create(folders, why);
        if (!file)
            return false;
        if (!file->append(memory.data(), memory.size(), why))
            return false;
        ByteString().swap(memory);
    }
    if (file) {
        if (!file->append(bytes, size, why))
            return false;
    } else {
        // The whole room at once: growing by doubling would take up to twice the limit.
        if (memory.capacity() < memoryLimit)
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

bool CompressedDump::holds(const ByteString &delimiter) const
{
    // Reading the dump again to find out would cost as long as its compression, at the click.
    if (std::find(boundaries.begin(), boundaries.end(), delimiter) != boundaries.end())
        return heldBoundaries.count(delimiter) != 0;
    if (isBoundaryShaped(delimiter) && !boundaryTextsOverflow)
        return boundaryTexts.count(delimiter) != 0;
    return true;
}

bool CompressedDump::current() const
{
    FileStamp now;
    return readFileStamp(path, now) && now == stamp;
}
