// The compressed upload: how a dump gets out gzip-coded without making the user wait.
//
// A dump is hundreds of megabytes of process memory that compresses several times over (a core
// of a Qt dialog, 286 MB, becomes 38 MB): on a slow uplink, sending is most of the wait, and a
// compressed body shortens it. Compressed at the click, as gzip -6 does it on one thread, it
// would take seconds more before the first byte goes out. So the work is done beforehand:
// ReportPreparation compresses the dump from when the dialog shows it, on threads of low priority,
// and at the click only what the user typed is left to compress. Nothing is compressed unless the
// build asks for it (REPORT_UPLOAD_ENCODING=gzip): some collectors lose gzip bodies silently rather
// than refuse them.
//
// Pieces, the way pigz does it. compressDump reads the dump in order, on the calling thread, in
// pieces of CompressionOptions::pieceSize (1 MiB), and hands them to options.threads workers
// (4). Each worker compresses its piece as a raw deflate stream of its own (RFC 1951, zlib's
// level 6), primed with the 32 KiB of the dump before the piece (deflateSetDictionary): deflate
// looks back no further than that, so the pieces together come out as small as one long
// stream. Each piece ends with a sync flush, not a final block: it ends byte-aligned with an
// empty stored block, and the next piece's bytes may follow it, so the pieces, stored one after
// the other, are one deflate stream that is not yet ended. The worker also takes the piece's
// CRC-32; the pieces are stored strictly in their order as they come done, and their CRCs are
// combined into the dump's (combineCrc, which steps over lengths past what zlib's own length
// type holds, 32 bits on Windows, 1 GiB at a time).
//
// Memory stays flat whatever the dump's size: at most twice as many pieces in flight as
// workers, their input buffers reused, one output buffer per worker, and the compressed bytes
// in a CompressedStore: in memory up to CompressionOptions::memoryLimit (4 MiB), beyond it in a
// ScratchFile, which no other process can open and which vanishes however the program ends
// (Linux: O_TMPFILE with O_EXCL, never given a name; Windows: shared with nobody, deleted on
// close, its access list naming the user alone), in the temporary folder, else beside the dump,
// else in the user's cache folder. Where none can be made or written the compression stops
// there and the dump goes out as it is (CompressedDump::asIs), still never with more than the
// limit in memory.
//
// The boundary. The multipart body's boundary must not appear in the dump, and a gzip body must
// announce its exact length before its first byte, so the click cannot read the dump again to
// find out. The boundaries the upload may try are drawn before the compression starts, and the
// workers note which of them the dump holds; they also keep every other boundary-shaped text
// (boundaryscan.h: 27 hyphens and 16 hexadecimal digits, found by looking at one byte in 27), up
// to a limit, and the reader scans the seams between pieces, where a text may straddle two. At
// the click CompressedDump::holds answers for any boundary from that record alone.
//
// The dump's identity. The dump's stamp (identity, size, times) is read before it is opened and
// again once it is compressed; a dump that shrank, grew or was rewritten meanwhile, even to the
// same size, fails as ReportChanged, and ReportPreparation compresses it again. At the click
// CompressedDump::current() checks that the file is still the one read.
//
// The click. GzipFormBodySource frames the form as one gzip member (RFC 1952): a fixed header
// (no time, operating system unknown, so that both platforms send the same bytes), the head of
// the form (the fields, the file part's head) compressed there with a sync flush, the dump's
// stored deflate bytes read back from memory or the scratch file as they go out, and the tail
// (the closing delimiter) with the final block; the CRC-32 is combined from the three, and the
// whole size is known before the first byte. postCompressedForm sends it with
// Content-Encoding: gzip; a server that answers 415 gets the same report once more as is.
// A Cancel while the report is prepared stops the wait, not the compression, whose bytes are
// kept for the next click.

#include "dumpcompressor.h"

#include "boundaryscan.h"
#include "fileaccess.h"
#include "threadpriority.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace
{

// Deflate's window: a piece primed with this much of the dump before it compresses nearly as
// well as one long stream.
constexpr std::size_t dictionarySize = 32 * 1024;
// Boundary-shaped texts kept, at most; past them a boundary is looked for by inflating.
constexpr std::size_t boundaryTextLimit = 4096;

struct Piece {
    std::size_t index = 0;
    std::vector<char> input; // the dictionary, then the piece's own bytes
    std::size_t dictionary = 0;
    std::size_t size = 0; // of the piece's own bytes
    ByteString output;
    std::uint32_t crc = 0;
    std::set<ByteString> heldBoundaries;
    std::set<ByteString> boundaryTexts;
    bool boundaryTextsComplete = true;

    std::size_t rawSize() const { return size; }
    const char *raw() const { return input.data() + dictionary; }
};

// One raw deflate stream per worker, reset for each piece.
class PieceDeflater
{
public:
    explicit PieceDeflater(int level)
    {
        ready = deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~PieceDeflater()
    {
        if (ready)
            deflateEnd(&stream);
    }
    PieceDeflater(const PieceDeflater &) = delete;
    PieceDeflater &operator=(const PieceDeflater &) = delete;

    bool compress(Piece &piece)
    {
        if (!ready || deflateReset(&stream) != Z_OK)
            return false;
        if (piece.dictionary > 0 &&
            deflateSetDictionary(&stream, reinterpret_cast<const Bytef *>(piece.input.data()),
                                 uInt(piece.dictionary)) != Z_OK)
            return false;
        const std::size_t size = piece.rawSize();
        // Room for the worst case and the sync flush's empty stored block, in this worker's
        // buffer: the piece keeps only what the compression made of it.
        buffer.resize(
            std::max<std::size_t>(buffer.size(), deflateBound(&stream, uLong(size)) + 16));
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(piece.raw()));
        stream.avail_in = uInt(size);
        stream.next_out = reinterpret_cast<Bytef *>(buffer.data());
        stream.avail_out = uInt(buffer.size());
        const int result = deflate(&stream, Z_SYNC_FLUSH);
        if (result != Z_OK || stream.avail_in != 0 || stream.avail_out == 0)
            return false;
        piece.output.assign(buffer.data(), buffer.size() - stream.avail_out);
        return true;
    }

private:
    z_stream stream = {};
    std::vector<char> buffer;
    bool ready = false;
};

class Compression
{
public:
    Compression(const CompressionOptions &options, CompressionControl &control,
                CompressedDump &dump)
        : options(options), control(control), dump(dump)
    {
    }

    // Reads the dump on this thread and hands its pieces to the workers.
    bool run(std::FILE *file, UploadFailure &why);

    // The compressed bytes could not be kept; why says why.
    bool storeFailed = false;
    std::string storeFailure;

private:
    void work();
    // Notes every boundary-shaped text in bytes in piece: a drawn boundary always, any other
    // while the piece holds fewer than the limit.
    void scan(const char *bytes, std::size_t size, Piece &piece) const;
    // Under the lock: stores the pieces that are next in order.
    void storeReady();
    bool stopped() const { return control.cancelled.load() || failed; }
    void failWith(FailureReason reason, const std::string &detail);

    const CompressionOptions &options;
    CompressionControl &control;
    CompressedDump &dump;

    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::unique_ptr<Piece>> waiting;
    std::map<std::size_t, std::unique_ptr<Piece>> compressed;
    // Input buffers of pieces already compressed, for the next ones: memory stays at what the
    // pieces in flight need, without a fresh allocation for each.
    std::vector<std::vector<char>> spare;
    std::size_t nextToStore = 0;
    std::size_t inFlight = 0;
    bool allRead = false;
    bool failed = false;
    UploadFailure failure;
};

void Compression::failWith(FailureReason reason, const std::string &detail)
{
    if (!failed)
        failure = UploadFailure{reason, 0, detail};
    failed = true;
    changed.notify_all();
}

void Compression::storeReady()
{
    for (auto next = compressed.find(nextToStore); next != compressed.end();
         next = compressed.find(nextToStore)) {
        const Piece &piece = *next->second;
        std::string why;
        if (!dump.deflated.append(piece.output.data(), piece.output.size(), why)) {
            if (!failed) {
                storeFailed = true;
                storeFailure = why;
            }
            failWith(FailureReason::ReportUnreadable, why);
            return;
        }
        dump.crc = combineCrc(dump.crc, piece.crc, piece.rawSize());
        dump.heldBoundaries.insert(piece.heldBoundaries.begin(), piece.heldBoundaries.end());
        if (!piece.boundaryTextsComplete)
            dump.boundaryTextsOverflow = true;
        for (const ByteString &text : piece.boundaryTexts) {
            if (dump.boundaryTexts.size() >= boundaryTextLimit) {
                dump.boundaryTextsOverflow = true;
                break;
            }
            dump.boundaryTexts.insert(text);
        }
        control.bytesDone += piece.rawSize();
        compressed.erase(next);
        ++nextToStore;
        --inFlight;
    }
    changed.notify_all();
}

void Compression::scan(const char *bytes, std::size_t size, Piece &piece) const
{
    forEachBoundaryText(bytes, size, [&](const char *start) {
        ByteString text(start, boundaryLength);
        if (std::find(dump.boundaries.begin(), dump.boundaries.end(), text) !=
            dump.boundaries.end())
            piece.heldBoundaries.insert(std::move(text));
        else if (piece.boundaryTexts.size() < boundaryTextLimit)
            piece.boundaryTexts.insert(std::move(text));
        else
            piece.boundaryTextsComplete = false;
    });
}

void Compression::work()
{
    lowerCurrentThreadPriority();
    PieceDeflater deflater(options.level);
    for (;;) {
        std::unique_ptr<Piece> piece;
        {
            std::unique_lock<std::mutex> guard(lock);
            changed.wait(guard, [&] { return stopped() || !waiting.empty() || allRead; });
            if (stopped() || waiting.empty()) {
                // A cancel is a flag, set without a notification: the reader may be asleep
                // waiting for this thread's pieces, which will never be stored now.
                changed.notify_all();
                return;
            }
            piece = std::move(waiting.front());
            waiting.pop_front();
        }
        piece->crc = std::uint32_t(
            crc32(0, reinterpret_cast<const Bytef *>(piece->raw()), uInt(piece->rawSize())));
        scan(piece->raw(), piece->rawSize(), *piece);
        const bool done = deflater.compress(*piece);
        std::lock_guard<std::mutex> guard(lock);
        spare.push_back(std::move(piece->input));
        if (!done) {
            failWith(FailureReason::ReportUnreadable, "the report could not be compressed");
            return;
        }
        compressed.emplace(piece->index, std::move(piece));
        storeReady();
    }
}

bool Compression::run(std::FILE *file, UploadFailure &why)
{
    lowerCurrentThreadPriority();
    const unsigned threadCount = std::max(1u, options.threads);
    const std::size_t pieceSize = std::max<std::size_t>(1, options.pieceSize);
    const std::size_t limit =
        options.piecesInFlight > 0 ? options.piecesInFlight : std::size_t(threadCount) * 2;
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < threadCount; ++i)
        workers.emplace_back([this] { work(); });

    // The dump's last bytes before the next piece, however small the pieces: its dictionary, and
    // the start of any text that reaches into it.
    std::vector<char> previous;
    std::uint64_t left = dump.stamp.size;
    for (std::size_t index = 0; left > 0; ++index) {
        {
            std::unique_lock<std::mutex> guard(lock);
            changed.wait(guard, [&] { return stopped() || inFlight < limit; });
            if (stopped())
                break;
            ++inFlight;
        }
        auto piece = std::make_unique<Piece>();
        {
            std::lock_guard<std::mutex> guard(lock);
            if (!spare.empty()) {
                piece->input = std::move(spare.back());
                spare.pop_back();
            }
        }
        piece->index = index;
        const std::size_t size = std::size_t(std::min<std::uint64_t>(left, pieceSize));
        piece->size = size;
        piece->dictionary = std::min(previous.size(), dictionarySize);
        piece->input.resize(piece->dictionary + size);
        std::copy(previous.end() - std::ptrdiff_t(piece->dictionary), previous.end(),
                  piece->input.begin());
        const std::size_t got = std::fread(piece->input.data() + piece->dictionary, 1, size, file);
        if (got != size) {
            std::lock_guard<std::mutex> guard(lock);
            failWith(FailureReason::ReportChanged,
                     std::ferror(file) ? "the report file could not be read"
                                       : "the report file shrank while it was read");
            break;
        }
        left -= size;
        // Texts across the edge before this piece: each lies wholly in the dump's last
        // boundaryLength - 1 bytes before the edge and as many after it.
        const std::size_t edge = boundaryLength - 1;
        ByteString seam(previous.end() - std::ptrdiff_t(std::min(previous.size(), edge)),
                        previous.end());
        seam.append(piece->raw(), std::min(size, edge));
        piece->heldBoundaries.clear();
        piece->boundaryTexts.clear();
        piece->boundaryTextsComplete = true;
        scan(seam.data(), seam.size(), *piece);

        previous.insert(previous.end(), piece->raw(), piece->raw() + size);
        if (previous.size() > dictionarySize)
            previous.erase(previous.begin(), previous.end() - std::ptrdiff_t(dictionarySize));
        std::lock_guard<std::mutex> guard(lock);
        waiting.push_back(std::move(piece));
        changed.notify_all();
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        allRead = true;
        changed.notify_all();
    }
    for (std::thread &worker : workers)
        worker.join();

    if (control.cancelled.load()) {
        why = UploadFailure{FailureReason::Cancelled, 0, "the preparation was cancelled"};
        return false;
    }
    if (failed) {
        why = failure;
        return false;
    }
    if (std::fgetc(file) != EOF) {
        why = UploadFailure{FailureReason::ReportChanged, 0,
                            "the report file grew while it was read"};
        return false;
    }
    return true;
}

} // namespace

Expected<std::shared_ptr<const CompressedDump>>
compressDump(const WideString &path, const CompressionOptions &options, CompressionControl &control,
             const std::vector<ByteString> &boundaries)
{
    auto dump = std::make_shared<CompressedDump>();
    dump->path = path;
    dump->boundaries = boundaries;
    dump->deflated = CompressedStore(options.memoryLimit, options.scratchFolders.empty()
                                                              ? ScratchFile::folders(path)
                                                              : options.scratchFolders);
    control.bytesDone = 0;
    if (!readFileStamp(path, dump->stamp))
        return UploadFailure{FailureReason::ReportUnreadable, 0,
                             "the report file cannot be opened"};
    const FileHandle file = openSharedFileForReading(path);
    std::uint64_t opened = 0;
    if (!file || !fileSize(file.get(), opened))
        return UploadFailure{FailureReason::ReportUnreadable, 0,
                             "the report file cannot be opened"};
    if (opened != dump->stamp.size)
        return UploadFailure{FailureReason::ReportChanged, 0,
                             "the report file changed while it was read"};
    control.bytesTotal = dump->stamp.size;
    Compression compression(options, control, *dump);
    UploadFailure why;
    if (!compression.run(file.get(), why)) {
        if (!compression.storeFailed || why.reason == FailureReason::Cancelled)
            return why;
        // What was stored goes with the store: never more than its limit was in memory.
        auto asIs = std::make_shared<CompressedDump>();
        asIs->path = path;
        asIs->stamp = dump->stamp;
        asIs->asIs = true;
        asIs->asIsReason = compression.storeFailure;
        return std::shared_ptr<const CompressedDump>(std::move(asIs));
    }
    // A dump rewritten while it was read, even to the same size, has a new time of writing.
    FileStamp after;
    if (!readFileStamp(path, after) || after != dump->stamp)
        return UploadFailure{FailureReason::ReportChanged, 0,
                             "the report file changed while it was read"};
    return std::shared_ptr<const CompressedDump>(std::move(dump));
}
