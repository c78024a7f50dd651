// The scratch file on Windows: shared with nobody while it is open, deleted when it is closed.
#include "dumpcompressor.h"

#include "compressiontesting.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <regex>

namespace
{

// Compresses 2 MiB of dump-like bytes, then looks into the scratch folder twice: while the result
// still lives, and once the inner block has destroyed it.
TEST(ScratchFile, NoOtherOpenWhileItExistsAndGoneAfterwards)
{
    TemporaryDirectory work;
    ScratchFolder scratch;
    writeWholeFile(work.file("report.dmp"), dumpLike(2 << 20, 5));
    CompressionOptions options;
    // With no memory allowed for compressed bytes they must go to disk; the checks on the folder
    // below depend on that.
    options.memoryLimit = 0;
    {
        CompressionControl control;
        const auto made = compressDump(wide(work.file("report.dmp")), options, control);
        ASSERT_TRUE(made) << made.failure().detail;
        const auto &dump = *made;
        ASSERT_TRUE(dump->deflated.onDisk());
        // Counted because the checks inside the loop would pass unseen over an empty folder.
        std::size_t files = 0;
        for (const auto &entry : std::filesystem::directory_iterator(scratch.path())) {
            ++files;
            // Its whole name, not one cut short.
            EXPECT_TRUE(std::regex_match(entry.path().filename().string(),
                                         std::regex("crashreport-[0-9a-f]{16}\\.tmp")))
                << entry.path().filename().string();
            // Not even for reading with every sharing mode allowed.
            const HANDLE other = CreateFileW(entry.path().c_str(), GENERIC_READ,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                             nullptr, OPEN_EXISTING, 0, nullptr);
            EXPECT_EQ(other, INVALID_HANDLE_VALUE);
            // A handle opened against expectation is closed at once, since one left open could
            // keep the file in the folder and make the emptiness check below fail as well.
            if (other != INVALID_HANDLE_VALUE)
                CloseHandle(other);
        }
        EXPECT_EQ(files, 1u);
    }
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));
}

// Where the temporary folder takes none (it is not there), the scratch file goes beside the
// dump, shared with nobody there too.
TEST(ScratchFile, GoesBesideTheDumpWhereTheTemporaryFolderTakesNone)
{
    TemporaryDirectory work;
    ScratchFolder scratch;
    // This removes only an empty folder, so it has to come before the compression.
    std::filesystem::remove(scratch.path());
    writeWholeFile(work.file("report.dmp"), dumpLike(2 << 20, 5));
    CompressionOptions options;
    options.memoryLimit = 0;
    {
        CompressionControl control;
        const auto made = compressDump(wide(work.file("report.dmp")), options, control);
        ASSERT_TRUE(made) << made.failure().detail;
        const auto &dump = *made;
        ASSERT_TRUE(dump->deflated.onDisk());
        // The dump lies in this folder too, so it is passed over by name and everything else
        // counts as a scratch file.
        std::size_t scratchFiles = 0;
        for (const auto &entry : std::filesystem::directory_iterator(work.path())) {
            if (entry.path().filename() == "report.dmp")
                continue;
            ++scratchFiles;
            const HANDLE other = CreateFileW(entry.path().c_str(), GENERIC_READ,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                             nullptr, OPEN_EXISTING, 0, nullptr);
            EXPECT_EQ(other, INVALID_HANDLE_VALUE);
            if (other != INVALID_HANDLE_VALUE)
                CloseHandle(other);
        }
        EXPECT_EQ(scratchFiles, 1u);
    }
    // The dump stays, so the folder can't be tested for emptiness: the distance to the
    // default-constructed end iterator counts its entries, 2 while the result lived and 1 now.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(work.path()),
                            std::filesystem::directory_iterator()),
              1);
}

} // namespace
