#include "boundaryscan.h"
#include "dumpcompressor.h"
#include "filestamp.h"
#include "reportpreparation.h"

#include "compressiontesting.h"
#include "eventually.h"
#include "gunzip.h"
#include "loopbackserver.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <thread>

namespace
{

std::uint32_t crcOf(const ByteString &bytes)
{
    return std::uint32_t(
        crc32(0, reinterpret_cast<const Bytef *>(bytes.data()), uInt(bytes.size())));
}

ByteString storedBytes(const CompressedDump &dump)
{
    ByteString stored(dump.deflated.size(), '\0');
    EXPECT_TRUE(dump.deflated.readAt(0, &stored[0], stored.size()));
    return stored;
}

// The dump's bytes as its stored stream gives them back; empty when it does not inflate.
ByteString inflatedBytes(const CompressedDump &dump)
{
    ByteString inflated;
    EXPECT_TRUE(inflateUnended(storedBytes(dump), inflated));
    return inflated;
}

// The CRC of first shifted over length bytes of zeros, in steps of a billion bytes, which a
// 32-bit length type holds too: the reference for lengths past 4 GiB where zlib's own length
// type cannot carry them (Windows).
std::uint32_t shiftedInSmallSteps(std::uint32_t first, std::uint64_t length)
{
    constexpr std::uint64_t step = 1000000000;
    uLong crc = first;
    for (; length > step; length -= step)
        crc = crc32_combine(crc, 0, z_off_t(step));
    return std::uint32_t(crc32_combine(crc, 0, z_off_t(length)));
}

TEST(CombineCrc, LengthsBeyondThirtyTwoBitsAgreeWithZlib)
{
    for (const std::uint64_t length :
         {std::uint64_t(0), std::uint64_t(1) << 30, (std::uint64_t(1) << 30) + 1,
          (std::uint64_t(1) << 32) + 5, (std::uint64_t(5) << 31) + 12345, std::uint64_t(1) << 40}) {
        SCOPED_TRACE(length);
        const std::uint32_t joined = combineCrc(0x12345678u, 0x9ABCDEF0u, length);
        // The join is linear: first shifted over the second run, then the second's CRC added.
        EXPECT_EQ(joined, shiftedInSmallSteps(0x12345678u, length) ^ 0x9ABCDEF0u);
        if (sizeof(z_off_t) >= 8) {
            EXPECT_EQ(joined,
                      std::uint32_t(crc32_combine(0x12345678u, 0x9ABCDEF0u, z_off_t(length))));
        }
    }
}

TEST(DumpCompressor, PiecesJoinIntoTheDumpWithItsCrc)
{
    struct Case {
        const char *name;
        std::size_t size;
        std::size_t pieceSize;
        unsigned threads;
        std::uint64_t memoryLimit;
    };
    const Case cases[] = {
        {"empty", 0, 1 << 20, 4, 8 << 20},
        {"smaller than a piece", 70000, 1 << 20, 4, 8 << 20},
        {"whole pieces", 4 << 16, 1 << 16, 4, 8 << 20},
        {"many pieces, one thread", 3000001, 1 << 16, 1, 8 << 20},
        {"many pieces in a scratch file", 3000001, 1 << 16, 4, 4096},
        {"one-byte pieces", 3000, 1, 3, 100},
    };
    TemporaryDirectory work;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ByteString bytes = dumpLike(c.size, unsigned(c.size));
        writeWholeFile(work.file("report.dmp"), bytes);
        CompressionOptions options;
        options.pieceSize = c.pieceSize;
        options.threads = c.threads;
        options.memoryLimit = c.memoryLimit;
        UploadFailure why;
        const auto dump = compress(work.file("report.dmp"), options, why);
        ASSERT_TRUE(dump) << why.detail;
        ByteString inflated;
        ASSERT_TRUE(inflateUnended(storedBytes(*dump), inflated));
        EXPECT_TRUE(inflated == bytes);
        EXPECT_EQ(dump->crc, crcOf(bytes));
        EXPECT_EQ(dump->size(), bytes.size());
        EXPECT_EQ(dump->deflated.onDisk(), dump->deflated.size() > c.memoryLimit);
    }
}

TEST(DumpCompressor, FindsEveryBoundaryShapedTextAlsoAcrossPieces)
{
    const std::string hyphens(boundaryPrefixLength, '-');
    // Each planted text, and some that only look like one.
    const std::vector<std::string> planted = {
        hyphens + "0123456789ABCDEF",
        hyphens + "FEDCBA9876543210",
        "---" + hyphens + "00000000DEADBEEF", // a longer run: the last 27 hyphens count
        hyphens + "1111111111111111",
    };
    const std::vector<std::string> lookalikes = {
        hyphens + "0123456789abcdef",           // lowercase digits
        hyphens.substr(1) + "0123456789ABCDEF", // 26 hyphens
        hyphens + "0123456789ABCDE",            // 15 digits
    };
    TemporaryDirectory work;
    // Pieces larger than a text, and smaller: a text across several edges.
    for (const std::size_t pieceSize : {64, 5}) {
        // Every text at every offset from a piece's edge, so that some lie inside a piece and some
        // across an edge at each place.
        for (std::size_t shift = 0; shift < boundaryLength + 2; ++shift) {
            SCOPED_TRACE(std::to_string(pieceSize) + " " + std::to_string(shift));
            ByteString bytes(2 * 64 * (planted.size() + 1), 'x');
            for (std::size_t i = 0; i < planted.size(); ++i)
                bytes.replace((2 * i + 1) * 64 - shift, planted[i].size(), planted[i]);
            for (const auto &text : lookalikes)
                bytes += text + "x";
            writeWholeFile(work.file("report.dmp"), bytes);
            CompressionOptions options;
            options.pieceSize = pieceSize;
            UploadFailure why;
            const auto dump = compress(work.file("report.dmp"), options, why);
            ASSERT_TRUE(dump) << why.detail;
            const std::set<ByteString> expected = {planted[0], planted[1],
                                                   hyphens + "00000000DEADBEEF", planted[3]};
            EXPECT_EQ(dump->boundaryTexts, expected);
            EXPECT_TRUE(dump->holds(planted[1]));
            EXPECT_FALSE(dump->holds(hyphens + "0123456789ABCDEE"));
        }
    }
}

// Past the limit of texts kept, the boundaries drawn beforehand are still known to be held or
// not: the click need not read the dump again. Any other text past the limit cannot be ruled out.
TEST(DumpCompressor, BoundariesDrawnBeforehandAreKnownPastTheLimitOfTexts)
{
    const std::string hyphens(boundaryPrefixLength, '-');
    const ByteString held = hyphens + "00000000000F00D1";
    const ByteString absent = hyphens + "00000000000F00D2";
    ByteString bytes = dumpLike(100000, 4);
    char digits[17];
    for (unsigned i = 0; i < 5000; ++i) {
        std::snprintf(digits, sizeof digits, "%016X", 0xA0000000u + i);
        bytes += hyphens + digits + "\n";
    }
    bytes += held + "\n" + dumpLike(100000, 5);
    TemporaryDirectory work;
    writeWholeFile(work.file("report.dmp"), bytes);
    CompressionOptions options;
    options.pieceSize = 1 << 16;
    CompressionControl control;
    const auto made = compressDump(wide(work.file("report.dmp")), options, control, {absent, held});
    ASSERT_TRUE(made) << made.failure().detail;
    const auto &dump = *made;
    EXPECT_TRUE(dump->boundaryTextsOverflow);
    EXPECT_TRUE(dump->holds(held));
    EXPECT_FALSE(dump->holds(absent));
    EXPECT_TRUE(dump->holds(hyphens + "00000000A0001387")); // the last one planted
    EXPECT_TRUE(dump->holds(hyphens + "0000000000000000")); // not drawn: cannot be ruled out
}

// Each piece is primed with the bytes before it: a dump that repeats itself across pieces
// compresses to little more than one copy of what repeats, not to one copy per piece.
TEST(DumpCompressor, PiecesArePrimedWithTheBytesBeforeThem)
{
    std::mt19937 random(9);
    ByteString block(1 << 14, '\0');
    for (char &byte : block)
        byte = char(random());
    ByteString bytes;
    for (int i = 0; i < 64; ++i)
        bytes += block;
    TemporaryDirectory work;
    writeWholeFile(work.file("report.dmp"), bytes);
    CompressionOptions options;
    options.pieceSize = block.size();
    UploadFailure why;
    const auto dump = compress(work.file("report.dmp"), options, why);
    ASSERT_TRUE(dump) << why.detail;
    EXPECT_LT(dump->deflated.size(), 2 * block.size());
    EXPECT_TRUE(inflatedBytes(*dump) == bytes);
}

// A dump written in place while it is compressed, at the same size, comes back as changed: the
// compressed bytes may hold some of either version.
TEST(DumpCompressor, ADumpWrittenWhileItIsCompressedHasChanged)
{
    TemporaryDirectory work;
    const std::string path = work.file("report.dmp");
    writeWholeFile(path, dumpLike(16 << 20, 6));
    FileStamp before;
    ASSERT_TRUE(readFileStamp(wide(path), before));
    CompressionOptions options;
    options.pieceSize = 1 << 16;
    options.threads = 1;
    options.level = 9;
    CompressionControl control;
    std::atomic<bool> ended{false};
    bool writtenWhileRunning = false;
    // Writes once the compression has begun, until the file system's clock has moved on and
    // the file's stamp tells the write apart.
    std::thread writer([&] {
        while (!ended && control.bytesDone == 0)
            std::this_thread::yield();
        std::FILE *file = std::fopen(path.c_str(), "r+b");
        ASSERT_NE(file, nullptr);
        for (FileStamp now = before; !ended && now == before;) {
            std::fseek(file, 100, SEEK_SET);
            std::fputc('x', file);
            std::fflush(file);
            ASSERT_TRUE(readFileStamp(wide(path), now));
            writtenWhileRunning = now != before && control.bytesDone < control.bytesTotal;
        }
        std::fclose(file);
    });
    const auto made = compressDump(wide(path), options, control);
    ended = true;
    writer.join();
    ASSERT_TRUE(writtenWhileRunning) << "the compression ended before the write could be told";
    EXPECT_FALSE(made);
    EXPECT_EQ(made.failure().reason, FailureReason::ReportChanged);
}

TEST(DumpCompressor, FailsForAMissingDump)
{
    TemporaryDirectory work;
    UploadFailure why;
    EXPECT_FALSE(compress(work.file("missing.dmp"), {}, why));
    EXPECT_EQ(why.reason, FailureReason::ReportUnreadable);
}

// Cancel ends the wait, not the compression: it goes on, and once it is done the next wait
// returns at once, without a single call of its progress.
TEST(ReportPreparation, CancelEndsTheWaitNotTheCompression)
{
    TemporaryDirectory work;
    ScratchFolder scratch;
    // Pieces so small that priming each is most of the work: a second or so on one thread.
    const ByteString bytes = dumpLike(1 << 20, 3);
    writeWholeFile(work.file("report.dmp"), bytes);
    CompressionOptions options;
    options.threads = 1;
    options.pieceSize = 512;
    options.memoryLimit = 0;
    auto preparation = std::make_unique<ReportPreparation>(wide(work.file("report.dmp")), options);
    preparation->start();
    std::uint64_t seenTotal = 0;
    UploadFailure why;
    const auto cancelled = preparation->waitUntilReady(
        [&](std::uint64_t, std::uint64_t total) {
            seenTotal = total;
            return false;
        },
        why);
    EXPECT_FALSE(cancelled);
    EXPECT_EQ(why.reason, FailureReason::Cancelled);
    EXPECT_EQ(seenTotal, std::uint64_t(1) << 20);

    ASSERT_TRUE(eventually([&] { return preparation->ready(); }));
    int calls = 0;
    auto dump = preparation->waitUntilReady(
        [&](std::uint64_t, std::uint64_t) {
            ++calls;
            return true;
        },
        why);
    ASSERT_TRUE(dump) << why.detail;
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(dump->crc, crcOf(bytes));
    // Named in the folder on Windows while it is open; gone with the last owner.
    preparation.reset();
    EXPECT_EQ(dump.use_count(), 1);
    dump.reset();
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));
}

// Closed while it prepares: the compression stops, its scratch file with it.
TEST(ReportPreparation, ClosedWhilePreparingStopsAndLeavesNoScratchFile)
{
    TemporaryDirectory work;
    ScratchFolder scratch;
    // Seconds of work on one thread: pieces so small that priming each is most of it.
    writeWholeFile(work.file("report.dmp"), dumpLike(4 << 20, 3));
    CompressionOptions options;
    options.threads = 1;
    options.pieceSize = 256;
    options.memoryLimit = 0;
    {
        ReportPreparation closing(wide(work.file("report.dmp")), options);
        closing.start();
        EXPECT_TRUE(eventually([&] { return closing.processedAmount() > 0; }));
        EXPECT_LT(closing.processedAmount(), closing.totalAmount());
    }
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));
}

// A preparation that failed before the wait, for a dump that was not there yet, is no answer
// for the dump that is there now.
TEST(ReportPreparation, AFailedPreparationIsTriedAgainAtTheNextWait)
{
    TemporaryDirectory work;
    const std::string path = work.file("report.dmp");
    ReportPreparation preparation(wide(path));
    preparation.start();
    UploadFailure why;
    EXPECT_FALSE(preparation.waitUntilReady({}, why));
    EXPECT_EQ(why.reason, FailureReason::ReportUnreadable);

    const ByteString bytes = dumpLike(300000, 8);
    writeWholeFile(path, bytes);
    const auto dump = preparation.waitUntilReady({}, why);
    ASSERT_TRUE(dump) << why.detail;
    ByteString inflated;
    ASSERT_TRUE(inflateUnended(storedBytes(*dump), inflated));
    EXPECT_TRUE(inflated == bytes);
}

// A dump whose size and time of writing are what they were, but that is another file or was
// written again since, is compressed again: the old bytes are not sent.
TEST(ReportPreparation, ADumpReplacedOrRewrittenWithItsTimePutBackIsCompressedAgain)
{
    for (const bool renamedOver : {false, true}) {
        SCOPED_TRACE(renamedOver ? "renamed over" : "rewritten, its time put back");
        TemporaryDirectory work;
        const std::string path = work.file("report.dmp");
        const ByteString before = dumpLike(300000, 1);
        writeWholeFile(path, before);
        CompressionOptions options;
        options.pieceSize = 1 << 16;
        ReportPreparation preparation(wide(path), options);
        preparation.start();
        UploadFailure why;
        const auto first = preparation.waitUntilReady({}, why);
        ASSERT_TRUE(first) << why.detail;

        // Until the file system's clock has moved on: a change made now has a later status time
        // than the dump's.
        const auto written = std::filesystem::last_write_time(path);
        ASSERT_TRUE(eventually([&] {
            writeWholeFile(work.file("clock"), "tick");
            return std::filesystem::last_write_time(work.file("clock")) > written;
        }));
        ByteString after = before;
        after[150000] ^= 1;
        const std::string target = renamedOver ? work.file("other.dmp") : path;
        writeWholeFile(target, after);
        std::filesystem::last_write_time(target, written);
        if (renamedOver)
            std::filesystem::rename(target, path);
        ASSERT_EQ(std::filesystem::last_write_time(path), written);
        EXPECT_FALSE(first->current());

        const auto second = preparation.waitUntilReady({}, why);
        ASSERT_TRUE(second) << why.detail;
        ByteString inflated;
        ASSERT_TRUE(inflateUnended(storedBytes(*second), inflated));
        EXPECT_TRUE(inflated == after);
    }
}

TEST(ReportPreparation, ADumpChangedAfterItWasCompressedIsCompressedAgain)
{
    TemporaryDirectory work;
    const std::string path = work.file("report.dmp");
    const ByteString before = dumpLike(300000, 1);
    writeWholeFile(path, before);
    CompressionOptions options;
    options.pieceSize = 1 << 16;
    ReportPreparation preparation(wide(path), options);
    preparation.start();
    UploadFailure why;
    const auto first = preparation.waitUntilReady({}, why);
    ASSERT_TRUE(first) << why.detail;
    EXPECT_TRUE(preparation.ready());

    // The same size, written later: only the time of writing tells it apart.
    ByteString after = before;
    after[150000] ^= 1;
    const auto written = std::filesystem::last_write_time(path);
    writeWholeFile(path, after);
    std::filesystem::last_write_time(path, written + std::chrono::seconds(1));
    EXPECT_FALSE(first->current());

    const auto second = preparation.waitUntilReady({}, why);
    ASSERT_TRUE(second) << why.detail;
    ByteString inflated;
    ASSERT_TRUE(inflateUnended(storedBytes(*second), inflated));
    EXPECT_TRUE(inflated == after);
    EXPECT_EQ(second->crc, crcOf(after));
}

} // namespace
