#pragma once

#include "compresseddump.h"
#include "expected.h"
#include "failurereason.h"
#include "widestring.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct CompressionOptions {
    unsigned threads = 4;
    // Bytes of the dump in each independently compressed piece.
    std::size_t pieceSize = 1 << 20;
    int level = 6;
    // Pieces read but not yet stored, at most; 0: twice the threads. With the defaults the
    // compression holds about 8 MiB of pieces, and 4 MiB of compressed bytes in memory.
    std::size_t piecesInFlight = 0;
    // Compressed bytes kept in memory; beyond them they go to a scratch file.
    std::uint64_t memoryLimit = 4u << 20;
    // Where the scratch file may go, tried in order; empty: ScratchFile::folders of the dump.
    std::vector<WideString> scratchFolders;
};

// What a caller watches and steers while a dump is compressed, from any thread.
struct CompressionControl {
    std::atomic<bool> cancelled{false};
    std::atomic<std::uint64_t> bytesDone{0}; // dump bytes compressed and stored, in order
    std::atomic<std::uint64_t> bytesTotal{0};
};

// Compresses the dump at path on options.threads threads of low priority, in pieces of
// options.pieceSize: each is a raw deflate stream of its own, primed with the 32 KiB before it,
// ended with a sync flush so that the pieces join into one stream, and with its CRC-32 combined
// into the dump's. Meanwhile the bytes are searched for every boundary-shaped text, also across
// the edges of pieces, and for each of boundaries. Blocks until done. Otherwise why it failed:
// Cancelled when control.cancelled was set, ReportChanged when the dump changed while it was
// read. When the compressed bytes cannot be kept (no scratch file can be made or written)
// the compression stops there and the dump comes back asIs, with nothing stored.
Expected<std::shared_ptr<const CompressedDump>>
compressDump(const WideString &path, const CompressionOptions &options, CompressionControl &control,
             const std::vector<ByteString> &boundaries = {});
