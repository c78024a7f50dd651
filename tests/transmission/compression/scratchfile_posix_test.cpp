// The scratch file on Linux: never named in a folder, gone with its process however it ends;
// another private place where the temporary folder takes none; the dump as is where no place
// takes it or a write past a file-size limit fails.
#include "boundaryscan.h"
#include "dumpcompressor.h"
#include "formbodyfactory.h"
#include "reportpreparation.h"

#include "compressiontesting.h"
#include "gunzip.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sys/resource.h>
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

// An environment variable set (or unset, for null) while it lives, then as it was.
class EnvironmentSetting
{
public:
    EnvironmentSetting(const char *name, const char *value) : name(name)
    {
        if (const char *old = std::getenv(name))
            previous = old;
        setEnvironment(name, value);
    }
    ~EnvironmentSetting() { setEnvironment(name, previous ? previous->c_str() : nullptr); }
    EnvironmentSetting(const EnvironmentSetting &) = delete;
    EnvironmentSetting &operator=(const EnvironmentSetting &) = delete;

private:
    const char *name;
    std::optional<std::string> previous;
};

// The bytes this process has read through read(2) and its kin so far (/proc/self/io's rchar).
std::uint64_t bytesReadSoFar()
{
    // Its size is 0 to stat: read as a stream.
    std::ifstream io("/proc/self/io");
    std::string name;
    std::uint64_t value = 0;
    while (io >> name >> value) {
        if (name == "rchar:")
            return value;
    }
    return 0;
}

TEST(ScratchFile, HasNoNameWhileOpenAndIsGoneAfterwards)
{
    TemporaryDirectory work;
    ScratchFolder scratch;
    writeWholeFile(work.file("report.dmp"), dumpLike(2 << 20, 5));
    CompressionOptions options;
    options.memoryLimit = 0;
    {
        CompressionControl control;
        const auto made = compressDump(wide(work.file("report.dmp")), options, control);
        ASSERT_TRUE(made) << made.failure().detail;
        const auto &dump = *made;
        ASSERT_TRUE(dump->deflated.onDisk());
        EXPECT_EQ(openFilesIn(scratch.path()), 1u);
        EXPECT_TRUE(isEmptyDirectory(scratch.path()));
        // Nor can it be given a name later through its descriptor.
        for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            if (std::filesystem::read_symlink(entry.path(), error)
                    .string()
                    .rfind(scratch.path() + "/", 0) != 0)
                continue;
            const std::string name = scratch.path() + "/named";
            EXPECT_NE(
                ::linkat(AT_FDCWD, entry.path().c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW),
                0);
        }
        EXPECT_TRUE(isEmptyDirectory(scratch.path()));
    }
    EXPECT_EQ(openFilesIn(scratch.path()), 0u);
    EXPECT_TRUE(isEmptyDirectory(scratch.path()));
}

TEST(ScratchFile, NothingIsLeftWhenTheProcessIsKilled)
{
    TemporaryDirectory work;
    ScratchFolder scratch;
    writeWholeFile(work.file("report.dmp"), dumpLike(4 << 20, 9));
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Compresses into a scratch file and says so once the file holds something, then is
        // killed while it goes on: for seconds, on one thread with pieces so small that priming
        // each is most of the work.
        CompressionOptions options;
        options.threads = 1;
        options.pieceSize = 256;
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

// Where the temporary folder takes no scratch file (procfs makes no O_TMPFILE file, a folder
// that is not there, a path that is a file), it goes beside the dump, still without a name.
TEST(ScratchFile, GoesBesideTheDumpWhereTheTemporaryFolderTakesNone)
{
    TemporaryDirectory work;
    writeWholeFile(work.file("a file"), "");
    writeWholeFile(work.file("report.dmp"), dumpLike(2 << 20, 5));
    for (const std::string &temporary :
         {std::string("/proc"), work.file("missing"), work.file("a file")}) {
        SCOPED_TRACE(temporary);
        const EnvironmentSetting setting("TMPDIR", temporary.c_str());
        CompressionOptions options;
        options.memoryLimit = 0;
        UploadFailure why;
        const auto dump = compress(work.file("report.dmp"), options, why);
        ASSERT_TRUE(dump) << why.detail;
        EXPECT_TRUE(dump->deflated.onDisk());
        EXPECT_EQ(openFilesIn(work.path()), 1u);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(work.path()),
                                std::filesystem::directory_iterator()),
                  2);
    }
}

// Where no private place takes one, not the temporary folder, not the dump's own (here procfs
// too: the dump reached through /proc/self/fd), not the user's cache: nothing past the limit is
// kept, in memory or anywhere, and the dump goes out as is.
TEST(ScratchFile, WhereNoPlaceTakesOneTheDumpGoesAsIs)
{
    TemporaryDirectory work;
    writeWholeFile(work.file("report.dmp"), randomBytes(16 << 20, 6));
    const int opened = ::open(work.file("report.dmp").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(opened, 0);
    const EnvironmentSetting temporary("TMPDIR", "/proc");
    const EnvironmentSetting cache("XDG_CACHE_HOME", "/proc");
    const EnvironmentSetting home("HOME", "/proc");
    CompressionOptions options;
    options.memoryLimit = 1 << 20;
    UploadFailure why;
    const auto dump = compress("/proc/self/fd/" + std::to_string(opened), options, why);
    ::close(opened);
    ASSERT_TRUE(dump) << why.detail;
    EXPECT_TRUE(dump->asIs);
    EXPECT_EQ(dump->deflated.size(), 0u);
    EXPECT_NE(dump->asIsReason.find("/proc/self/fd"), std::string::npos) << dump->asIsReason;
}

// Past the process's file-size limit a write of the scratch file fails with EFBIG where the
// program ignores SIGXFSZ, as it does: the compression ends there and the dump goes as is. Once
// the limit is lifted (space freed), the next wait compresses again.
TEST(ScratchFile, AWritePastTheFileSizeLimitLeavesTheDumpAsIsUntilTheNextWait)
{
    TemporaryDirectory work;
    ScratchFolder scratch;
    const ByteString bytes = randomBytes(8 << 20, 7);
    writeWholeFile(work.file("report.dmp"), bytes);
    CompressionOptions options;
    options.memoryLimit = 0;
    ReportPreparation preparation(wide(work.file("report.dmp")), options);

    const auto ignored = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
    const rlimit saved = limit;
    limit.rlim_cur = 1 << 20;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    preparation.start();
    UploadFailure why;
    const auto limited = preparation.waitUntilReady({}, why);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    std::signal(SIGXFSZ, ignored);
    ASSERT_TRUE(limited) << why.detail;
    EXPECT_TRUE(limited->asIs);
    EXPECT_NE(limited->asIsReason.find(std::strerror(EFBIG)), std::string::npos)
        << limited->asIsReason;

    const auto dump = preparation.waitUntilReady({}, why);
    ASSERT_TRUE(dump) << why.detail;
    EXPECT_FALSE(dump->asIs);
    EXPECT_TRUE(dump->deflated.onDisk());
    ByteString stored(dump->deflated.size(), '\0');
    ASSERT_TRUE(dump->deflated.readAt(0, &stored[0], stored.size()));
    ByteString inflated;
    ASSERT_TRUE(inflateUnended(stored, inflated));
    EXPECT_TRUE(inflated == bytes);
}

// With more boundary-shaped texts in the dump than are kept, one of them the boundary drawn
// first, the click chooses another without reading the compressed dump again.
TEST(ScratchFile, TheClickReadsNothingOfTheDumpAgainToChooseABoundary)
{
    TemporaryDirectory work;
    ScratchFolder scratch;
    const std::string path = work.file("report.dmp");
    CompressionOptions options;
    options.memoryLimit = 0; // every compressed byte read back is a read of the scratch file
    ReportPreparation preparation(wide(path), options);
    const std::string hyphens(boundaryPrefixLength, '-');
    ByteString bytes = dumpLike(8 << 20, 2);
    char digits[17];
    for (unsigned i = 0; i < 20000; ++i) {
        std::snprintf(digits, sizeof digits, "%016X", 0xB0000000u + i);
        bytes += hyphens + digits + "\n";
    }
    const WideString drawn = preparation.boundary();
    const ByteString first(drawn.begin(), drawn.end());
    bytes += first + "\n";
    writeWholeFile(path, bytes);
    preparation.start();
    UploadFailure why;
    const auto dump = preparation.waitUntilReady({}, why);
    ASSERT_TRUE(dump) << why.detail;
    ASSERT_TRUE(dump->boundaryTextsOverflow);

    const ParameterMap fields = {{u"comments_", u"nothing typed"}};
    const std::uint64_t readBefore = bytesReadSoFar();
    FormBodyFactory bodies(fields, dump->path, u"upload_file_minidump", dump);
    const Expected<FormBody> opened = bodies.open();
    ASSERT_TRUE(opened) << opened.failure().detail;
    const WideString used = opened->boundary();
    const std::uint64_t read = bytesReadSoFar() - readBefore;
    EXPECT_LT(read, 64u << 10) << "of " << dump->deflated.size() << " compressed bytes";
    EXPECT_NE(used, preparation.boundary());
    EXPECT_EQ(bytes.find(ByteString(used.begin(), used.end())), ByteString::npos);
}

} // namespace
