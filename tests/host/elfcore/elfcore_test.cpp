// The core writer against the real readers: a fixture process crashes in one of its four threads,
// its handler has a child write the core with writeCore, and gdb and lldb read it.
#include "elfcore.h"

#include <gtest/gtest.h>

#include <elf.h>
#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace crashhandler;

namespace
{

struct Finished {
    int status = 0;
    std::string output; // stdout and stderr together
};

Finished run(const std::vector<std::string> &arguments)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return {-1, "pipe failed"};
    pid_t child = fork();
    if (child == 0) {
        dup2(pipeEnds[1], 1);
        dup2(pipeEnds[1], 2);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        std::vector<char *> argv;
        for (const std::string &argument : arguments)
            argv.push_back(const_cast<char *>(argument.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(pipeEnds[1]);
    Finished finished;
    char buffer[65536];
    for (;;) {
        ssize_t n = read(pipeEnds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        finished.output.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipeEnds[0]);
    while (waitpid(child, &finished.status, 0) < 0 && errno == EINTR) {
    }
    return finished;
}

class TemporaryFolder
{
public:
    TemporaryFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "elfcore-XXXXXX").string();
        path_ = mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~TemporaryFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string file(const char *name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The word that follows `head` in text, up to a space, comma or line end ("" if head is absent).
std::string wordAfter(const std::string &text, const std::string &head)
{
    std::size_t start = text.find(head);
    if (start == std::string::npos)
        return {};
    start += head.size();
    return text.substr(start, text.find_first_of(" ,\n", start) - start);
}

// The line of text that starts with head ("" if none).
std::string lineOf(const std::string &text, const std::string &head)
{
    std::size_t start = text.find(head);
    if (start == std::string::npos)
        return {};
    return text.substr(start, text.find('\n', start) - start);
}

// A fixture's crash and the core its handler had written.
struct FixtureCrash {
    Finished run;
    std::string crasherTid;
    std::string unreadable; // address of the unreadable mapping, when asked for
    std::string dontDump;   // address of memory marked MADV_DONTDUMP, then
};

FixtureCrash crashFixture(const std::string &core, const char *kind, const char *crash,
                          const char *variant = nullptr)
{
    std::vector<std::string> arguments{ELFCORE_FIXTURE, core, kind, crash};
    if (variant)
        arguments.push_back(variant);
    FixtureCrash result;
    result.run = run(arguments);
    result.crasherTid = wordAfter(result.run.output, "crasher ");
    result.unreadable = wordAfter(result.run.output, "unreadable ");
    result.dontDump = wordAfter(result.run.output, "dontdump ");
    return result;
}

std::string gdb(const std::string &core, const std::vector<std::string> &commands)
{
    std::vector<std::string> arguments{GDB_PROGRAM, "-nx", "-batch", "-iex",
                                       "set debuginfod enabled off"};
    for (const std::string &command : commands) {
        arguments.push_back("-ex");
        arguments.push_back(command);
    }
    arguments.push_back(ELFCORE_FIXTURE);
    arguments.push_back(core);
    return run(arguments).output;
}

std::string lldb(const std::string &core, const std::vector<std::string> &commands)
{
    std::vector<std::string> arguments{LLDB_PROGRAM, "--no-lldbinit", "--batch", "-c",
                                       core,         ELFCORE_FIXTURE};
    for (const std::string &command : commands) {
        arguments.push_back("-o");
        arguments.push_back(command);
    }
    return run(arguments).output;
}

// gdb's "thread apply all bt" block of one thread, from its "Thread N (" line to the next.
std::string gdbThreadBlock(const std::string &output, int number)
{
    std::string head = "\nThread " + std::to_string(number) + " (";
    std::size_t start = output.find(head);
    if (start == std::string::npos)
        return {};
    std::size_t end = output.find("\nThread ", start + head.size());
    std::size_t stop = output.find("\n[Switching", start + head.size());
    if (stop < end)
        end = stop;
    return output.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The descriptor of the first note of a type in a core file (empty if none).
std::string firstNote(const std::string &core, std::uint32_t type)
{
    std::ifstream in(core, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Elf64_Ehdr header;
    if (bytes.size() < sizeof header)
        return {};
    std::memcpy(&header, bytes.data(), sizeof header);
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment;
        std::memcpy(&segment, bytes.data() + header.e_phoff + i * sizeof segment, sizeof segment);
        if (segment.p_type != PT_NOTE)
            continue;
        for (std::size_t at = segment.p_offset;
             at + sizeof(Elf64_Nhdr) <= segment.p_offset + segment.p_filesz;) {
            Elf64_Nhdr note;
            std::memcpy(&note, bytes.data() + at, sizeof note);
            std::size_t desc = at + sizeof note + ((note.n_namesz + 3) & ~3u);
            if (note.n_type == type)
                return bytes.substr(desc, note.n_descsz);
            at = desc + ((note.n_descsz + 3) & ~3u);
        }
    }
    return {};
}

struct CrashCase {
    const char *kind;
    const char *crash;
    int signal;
    const char *signalName;
    const char *function; // the crashing function, in the crashing thread
};

std::ostream &operator<<(std::ostream &out, const CrashCase &c)
{
    return out << c.kind << " core, " << c.crash;
}

class CoreReadByDebuggers : public testing::TestWithParam<CrashCase>
{
};

TEST_P(CoreReadByDebuggers, NamesTheCrashInTheCrashingThreadAndShowsEveryThread)
{
    const CrashCase &c = GetParam();
    TemporaryFolder folder;
    const std::string core = folder.file("crash.core");
    FixtureCrash crash = crashFixture(core, c.kind, c.crash);
    const std::string &log = crash.run.output;
    ASSERT_TRUE(WIFSIGNALED(crash.run.status)) << log;
    EXPECT_EQ(WTERMSIG(crash.run.status), c.signal) << log;
    ASSERT_NE(log.find("core: written errno 0"), std::string::npos) << log;
    EXPECT_NE(log.find("tracer: none"), std::string::npos) << "a thread is still traced\n" << log;
    ASSERT_FALSE(crash.crasherTid.empty()) << log;

    const std::string frame = std::string("frame function (anonymous namespace)::") + c.function;
    std::string out = gdb(core, {"thread apply all bt", "thread 1", frame, "print/x marker",
                                 "print/x $xmm15.v2_int64[0]", "print/x *gHeapMarker"});
    EXPECT_NE(out.find(std::string("Program terminated with signal ") + c.signalName),
              std::string::npos)
        << out;
    // The crashing thread is gdb's thread 1 although the process's first thread is main's.
    std::string first = gdbThreadBlock(out, 1);
    EXPECT_NE(first.find("LWP " + crash.crasherTid + ")"), std::string::npos) << out;
    EXPECT_NE(first.find(c.function), std::string::npos) << out;
    for (int thread = 2; thread <= 4; ++thread)
        EXPECT_FALSE(gdbThreadBlock(out, thread).empty()) << "thread " << thread << "\n" << out;
    EXPECT_TRUE(gdbThreadBlock(out, 5).empty()) << out;
    for (const char *function : {"fixtureMainWaits", "fixtureWorkerBlocks", "fixtureWorkerSpins"})
        EXPECT_NE(out.find(function), std::string::npos) << function << "\n" << out;
    // A local of the crashing frame, from the stack (both kinds), and the heap (the full kind).
    EXPECT_NE(out.find("$1 = 0x5eed1234"), std::string::npos) << out;
    // The crash's floating-point state, not the handler's.
    if (std::string(c.crash) == "segv") {
        EXPECT_NE(out.find("$2 = 0x1122334455667788"), std::string::npos) << out;
        // gdb reads the FXSAVE note when the XSAVE one is shorter than it expects (as with the
        // kernel's cores on this machine's hypervisor): look at the XSAVE note's XMM15 itself.
        std::string xstate = firstNote(core, NT_X86_XSTATE);
        std::uint64_t xmm15 = 0;
        if (xstate.size() >= 160 + 16 * 16)
            std::memcpy(&xmm15, xstate.data() + 160 + 15 * 16, sizeof xmm15);
        EXPECT_EQ(xmm15, 0x1122334455667788ull) << xstate.size();
    }
    if (std::string(c.kind) == "full") {
        EXPECT_NE(out.find("$3 = 0xc0ffee11"), std::string::npos) << out;
    }

    // lldb's "bt" stops at the first frame here even with the kernel's own cores; "up" goes on.
    out = lldb(core, {"thread list", "up", "up", "up", "up", "up", "up"});
    std::string current = lineOf(out, "* thread #1: tid = ");
    EXPECT_EQ(wordAfter(current, "tid = "), crash.crasherTid) << out;
    EXPECT_NE(current.find(std::string("stop reason = signal ") + c.signalName), std::string::npos)
        << out;
    EXPECT_NE(out.find(std::string("`(anonymous namespace)::") + c.function), std::string::npos)
        << out;
    EXPECT_NE(out.find("thread #4: tid = "), std::string::npos) << out;
    EXPECT_EQ(out.find("thread #5: tid = "), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, CoreReadByDebuggers,
    testing::Values(CrashCase{"full", "segv", SIGSEGV, "SIGSEGV", "fixtureFaults"},
                    CrashCase{"small", "segv", SIGSEGV, "SIGSEGV", "fixtureFaults"},
                    CrashCase{"small", "abort", SIGABRT, "SIGABRT", "fixtureAborts"},
                    CrashCase{"full", "abort", SIGABRT, "SIGABRT", "fixtureAborts"}));

TEST(CoreWriter, WritesZerosForAMappingThatCannotBeReadLeavesOutWhatIsNotToBeDumped)
{
    TemporaryFolder folder;
    const std::string core = folder.file("crash.core");
    FixtureCrash crash = crashFixture(core, "full", "segv", "unreadable");
    const std::string &log = crash.run.output;
    ASSERT_NE(log.find("core: written errno 0"), std::string::npos) << log;
    ASSERT_FALSE(crash.unreadable.empty()) << log;
    std::string out = gdb(core, {"x/2wx " + crash.unreadable, "x/2wx " + crash.unreadable + "+4096",
                                 "print/x gHeapMarker[1023]", "bt", "x/wx " + crash.dontDump});
    EXPECT_NE(out.find(crash.unreadable + ":\t0x00000000\t0x00000000"), std::string::npos) << out;
    EXPECT_NE(out.find("$1 = 0xc0fff210"), std::string::npos) << out;
    EXPECT_NE(out.find("fixtureFaults"), std::string::npos) << out;
    ASSERT_FALSE(crash.dontDump.empty()) << log;
    EXPECT_EQ(out.find("0xabababab"), std::string::npos) << out;
}

TEST(CoreWriter, AScratchTooSmallGivesALesserCoreWithTheCrashingThreadFirst)
{
    // Room for two threads of four and twelve mappings of some thirty.
    TemporaryFolder folder;
    const std::string core = folder.file("crash.core");
    FixtureCrash crash = crashFixture(core, "small", "segv", "tight");
    const std::string &log = crash.run.output;
    ASSERT_NE(log.find("core: written errno 0"), std::string::npos) << log;
    EXPECT_NE(log.find("tracer: none"), std::string::npos) << log;
    std::string out = gdb(core, {"info threads", "bt 1"});
    EXPECT_NE(out.find("Program terminated with signal SIGSEGV"), std::string::npos) << out;
    EXPECT_NE(out.find("LWP " + crash.crasherTid + ")"), std::string::npos) << out;
    EXPECT_NE(out.find("  2    LWP "), std::string::npos) << out;
    EXPECT_EQ(out.find("  3    LWP "), std::string::npos) << out;
    EXPECT_NE(out.find("fixtureFaults"), std::string::npos) << out;
}

TEST(CoreWriter, AFullDiskFailsTheWriteWithItsErrnoAndLetsTheProcessGo)
{
    // /dev/full answers every write with ENOSPC, as a full file system does.
    FixtureCrash crash = crashFixture("/dev/full", "small", "segv");
    const std::string &log = crash.run.output;
    EXPECT_NE(log.find("core: write failed errno " + std::to_string(ENOSPC)), std::string::npos)
        << log;
    EXPECT_NE(log.find("tracer: none"), std::string::npos) << log;
    ASSERT_TRUE(WIFSIGNALED(crash.run.status)) << log;
    EXPECT_EQ(WTERMSIG(crash.run.status), SIGSEGV);
}

TEST(CoreWriter, RefusesARequestItCannotServe)
{
    CoreScratch scratch;
    ASSERT_TRUE(scratch.ready()) << scratch.error();
    CrashedThread crashed;
    CoreRequest request;
    request.pid = getpid(); // a process cannot stop its own threads
    request.crashed = &crashed;
    request.outputFd = 1;
    EXPECT_EQ(writeCore(request, scratch).status, CoreStatus::BadRequest);
    request.pid = getppid();
    request.crashed = nullptr;
    EXPECT_EQ(writeCore(request, scratch).status, CoreStatus::BadRequest);
}

TEST(CoreWriter, SaysWhenItCannotAttachAndWritesNothing)
{
    // A process that already has a tracer (this test) cannot be seized by another attach.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t traced = fork();
    if (traced == 0) {
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        close(ready[0]);
        (void)!write(ready[1], "x", 1);
        for (;;)
            pause();
    }
    close(ready[1]);
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    CoreScratch scratch;
    CrashedThread crashed;
    crashed.tid = traced;
    crashed.info.si_signo = SIGSEGV;
    TemporaryFolder folder;
    int fd = open(folder.file("refused.core").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    CoreRequest request;
    request.pid = traced;
    request.crashed = &crashed;
    request.outputFd = fd;
    CoreResult result = writeCore(request, scratch);
    EXPECT_EQ(result.status, CoreStatus::AttachFailed);
    EXPECT_EQ(result.error, EPERM);
    struct stat written {
    };
    fstat(fd, &written);
    EXPECT_EQ(written.st_size, 0);
    close(fd);
    kill(traced, SIGKILL);
    waitpid(traced, nullptr, 0);
}

} // namespace
