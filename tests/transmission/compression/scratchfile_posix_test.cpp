// The scratch file on Linux: never named in a folder, gone with its process however it ends.
#include "dumpcompressor.h"
#include "reportpreparation.h"

#include "compressiontesting.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

// Paths of this process's open files.
std::vector<std::string> openFiles()
{
    std::vector<std::string> paths;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const auto target = std::filesystem::read_symlink(entry.path(), error);
        if (!error)
            paths.push_back(target.string());
    }
    return paths;
}

std::size_t openFilesIn(const std::string &directory)
{
    std::size_t count = 0;
    for (const std::string &path : openFiles())
        count += path.rfind(directory + "/", 0) == 0;
    return count;
}

bool isEmptyDirectory(const std::string &directory)
{
    return std::filesystem::is_empty(directory);
}

TEST(ScratchFile, HasNoNameWhileOpenAndIsGoneAfterwards)
{
    TemporaryDirectory work;
    ScratchFolder scratch;
    writeWholeFile(work.file("report.dmp"), dumpLike(2 << 20, 5));
    CompressionOptions options;
    options.memoryLimit = 0;
    {
        UploadFailure why;
        CompressionControl control;
        const auto dump = compressDump(wide(work.file("report.dmp")), options, control, why);
        ASSERT_TRUE(dump) << why.detail;
        ASSERT_TRUE(dump->deflated.onDisk());
        EXPECT_EQ(openFilesIn(scratch.path()), 1u);
        EXPECT_TRUE(isEmptyDirectory(scratch.path()));
    }
    EXPECT_EQ(openFilesIn(scratch.path()), 0u);
    EXPECT_TRUE(isEmptyDirectory(scratch.path()));
}

TEST(ScratchFile, NothingIsLeftWhenTheProcessIsKilled)
{
    TemporaryDirectory work;
    ScratchFolder scratch;
    writeWholeFile(work.file("report.dmp"), dumpLike(32 << 20, 9));
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Compresses into a scratch file and says so once the file holds something, then is
        // killed while it goes on.
        CompressionOptions options;
        options.threads = 1;
        options.memoryLimit = 0;
        ReportPreparation preparation(wide(work.file("report.dmp")), options);
        preparation.start();
        UploadFailure why;
        bool told = false;
        preparation.waitUntilReady(
            [&](std::uint64_t done, std::uint64_t) {
                if (done > 0 && !told)
                    told = write(ready[1], "x", 1) == 1;
                return true;
            },
            why);
        _exit(0);
    }
    close(ready[1]);
    char signal = 0;
    const bool told = read(ready[0], &signal, 1) == 1;
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(ready[0]);
    EXPECT_TRUE(told);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(isEmptyDirectory(scratch.path()));
}

} // namespace
