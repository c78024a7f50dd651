/*
 * Stops a crashed process's threads with ptrace, gathers their registers and the process's
 * mappings, and writes these with selected memory as an x86-64 ELF core. writeCore checks the
 * request, carves the scratch and runs a CoreWriter, whose steps must keep their order: attach,
 * read /proc, plan the segments, write, detach. The steps share the scratch tables and the
 * counters beside them, and some buffers serve two purposes in turn. Headers go out before the
 * data they describe, so sizes are computed first and the later writes must produce exactly that
 * many bytes. Output carries the bytes and remembers the first error.
 */
#include "elfcore.h"
#include "procfs.h"
#include "scratchparts.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/procfs.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace crashhandler
{
namespace
{

// Must be a power of two for the masks below, and equal to the page size carveScratch uses to size
// the remote table.
constexpr std::uint64_t kPage = 4096;
// Small kind: how much of a stack above its stack pointer, and around a register's value.
constexpr std::uint64_t kStackBelowSp = 4096;
// The stack grows towards lower addresses, so the callers' frames lie above the stack pointer.
constexpr std::uint64_t kStackAboveSp = 1 << 20;
constexpr std::uint64_t kRegisterWindow = 1024;
// A module's writable data (the dynamic linker's list of modules lives there) is kept up to this.
constexpr std::uint64_t kModuleDataCap = 4 << 20;
// How long a thread may take to stop after PTRACE_INTERRUPT.
constexpr long kStopWaitMs = 2000;

std::uint64_t pageDown(std::uint64_t a)
{
    // Clears the low 12 bits: 0x1234 becomes 0x1000.
    return a & ~(kPage - 1);
}
std::uint64_t pageUp(std::uint64_t a)
{
    // 0x1001 becomes 0x2000 and 0x1000 stays. In the last page of the address space the sum wraps
    // to 0, which addRange checks for.
    return (a + kPage - 1) & ~(kPage - 1);
}

std::size_t length(const char *s)
{
    std::size_t n = 0;
    while (s[n])
        ++n;
    return n;
}

bool startsWith(const char *s, const char *prefix)
{
    // Stops at the first difference, so an s shorter than the prefix is not read past its NUL.
    while (*prefix)
        if (*s++ != *prefix++)
            return false;
    return true;
}

void fill(void *to, int value, std::size_t count)
{
    auto *out = static_cast<unsigned char *>(to);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = static_cast<unsigned char>(value);
}

void copyBytes(void *to, const void *from, std::size_t count)
{
    auto *out = static_cast<unsigned char *>(to);
    const auto *in = static_cast<const unsigned char *>(from);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = in[i];
}

long monotonicMs()
{
    // The monotonic clock keeps the stop deadline right when the wall clock is set meanwhile.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

// Everything goes to the file through here: a buffer for the small pieces, and whole buffers
// passed straight on. The first failure sticks.
class Output
{
public:
    // Borrows the descriptor and the buffer. The capacity must not be 0, or put would loop without
    // progress.
    Output(int fd, unsigned char *buffer, std::size_t capacity)
        : fd_(fd), buffer_(buffer), capacity_(capacity)
    {
    }
    bool failed() const { return error_ != 0; }
    int error() const { return error_; }
    // The position counted from the core's first byte, buffered bytes included. It is not the
    // descriptor's own position, which may have started elsewhere.
    std::uint64_t offset() const { return written_ + used_; }

    void put(const void *data, std::size_t size)
    {
        const auto *in = static_cast<const unsigned char *>(data);
        while (size && !error_) {
            // Flushes when the buffer is full and more is to come. With 65536 bytes of capacity
            // and 65000 used, 1000 bytes go in as 536 and then 464.
            if (used_ == capacity_)
                flush();
            std::size_t n = capacity_ - used_ < size ? capacity_ - used_ : size;
            copyBytes(buffer_ + used_, in, n);
            used_ += n;
            in += n;
            size -= n;
        }
    }
    void zeros(std::uint64_t count)
    {
        static const unsigned char kZeros[256] = {};
        while (count && !error_) {
            std::size_t n = count < sizeof kZeros ? static_cast<std::size_t>(count) : sizeof kZeros;
            put(kZeros, n);
            count -= n;
        }
    }
    void padTo(std::uint64_t offset)
    {
        // Moves forward only; an offset already reached or passed writes nothing.
        if (offset > this->offset())
            zeros(offset - this->offset());
    }
    // A large block, written without copying it into the buffer.
    void block(const unsigned char *data, std::size_t size)
    {
        // The buffered bytes come earlier in the file, so they must leave before the block
        // bypasses the buffer.
        flush();
        if (!error_ && writeAll(data, size))
            written_ += size;
    }
    void flush()
    {
        if (used_ && !error_ && writeAll(buffer_, used_))
            written_ += used_;
        // The buffer is emptied even after a failed write; the bytes are lost, but error_ stays
        // set and run reports the failure.
        used_ = 0;
    }

private:
    bool writeAll(const unsigned char *data, std::size_t size)
    {
        // write may accept a part, for instance on a pipe or a nearly full disk, so the rest is
        // offered again.
        while (size) {
            ssize_t n = write(fd_, data, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                // A write that returns 0 sets no errno; it is turned into EIO, which also keeps
                // the loop from spinning.
                error_ = n < 0 ? errno : EIO;
                return false;
            }
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    int fd_;
    unsigned char *buffer_;
    std::size_t capacity_;
    std::size_t used_ = 0;
    std::uint64_t written_ = 0;
    int error_ = 0;
};

std::size_t noteSize(const char *name, std::size_t descSize)
{
    // Must agree with what noteHeader and noteEnd put out. "CORE" with its NUL is 5 bytes, padded
    // to 8, so a 5-byte descriptor takes 12 + 8 + 8 = 28 bytes.
    return sizeof(Elf64_Nhdr) + ((length(name) + 1 + 3) & ~std::size_t(3)) +
           ((descSize + 3) & ~std::size_t(3));
}

void noteHeader(Output &out, const char *name, std::uint32_t type, std::size_t descSize)
{
    Elf64_Nhdr header{};
    // The recorded sizes count the name's NUL but not the padding; readers round up to 4
    // themselves.
    header.n_namesz = static_cast<Elf64_Word>(length(name) + 1);
    header.n_descsz = static_cast<Elf64_Word>(descSize);
    header.n_type = type;
    out.put(&header, sizeof header);
    out.put(name, header.n_namesz);
    out.zeros(((header.n_namesz + 3) & ~3u) - header.n_namesz);
}

void noteEnd(Output &out, std::size_t descSize)
{
    // A 30-byte descriptor gets 2 zeros, one of 32 gets none. The next note header depends on this
    // alignment.
    out.zeros(((descSize + 3) & ~std::size_t(3)) - descSize);
}

void note(Output &out, const char *name, std::uint32_t type, const void *desc, std::size_t size)
{
    // For a descriptor that lies in memory in one piece. The file note is produced bit by bit
    // between noteHeader and noteEnd instead.
    noteHeader(out, name, type, size);
    out.put(desc, size);
    noteEnd(out, size);
}

// The crashed process as the writer sees it: the tables filled from /proc and ptrace.
class CoreWriter
{
public:
    // Keeps references, so the request and the parts must outlive the writer.
    CoreWriter(const CoreRequest &request, const ScratchParts &parts)
        : request_(request), parts_(parts)
    {
    }

    CoreResult run()
    {
        // Each step runs if the one before succeeded, and the first failure is the result
        // returned.
        CoreResult result = attachAll();
        if (result)
            result = readProcess();
        if (result)
            result = write();
        // Reached after a failure too, because attachAll may have seized threads before it gave
        // up, and these must not stay stopped.
        detachAll();
        if (memFd_ >= 0)
            close(memFd_);
        return result;
    }

private:
    // --- threads -------------------------------------------------------------------------------

    ThreadState *findThread(pid_t tid)
    {
        // A thread found to be gone has its tid set to 0, so its entry no longer matches.
        for (std::size_t i = 0; i < threadCount_; ++i)
            if (parts_.threads[i].tid == tid)
                return &parts_.threads[i];
        return nullptr;
    }

    ThreadState &addThread(pid_t tid)
    {
        ThreadState &t = parts_.threads[threadCount_];
        // The scratch is raw memory and may hold an earlier call's data, so the entry is assigned
        // afresh. The caller has to make sure there is room.
        t = ThreadState();
        t.tid = tid;
        // Entry i owns the i-th slice of the pool, starting at i * xstateCapacity.
        t.xstate = parts_.xstatePool + threadCount_ * parts_.xstateCapacity;
        ++threadCount_;
        return t;
    }

    CoreResult attachAll()
    {
        const pid_t crashedTid = request_.crashed->tid;
        // The crashing thread is the first: its NT_PRSTATUS makes it the debuggers' current one.
        addThread(crashedTid);
        pid_t *tids = reinterpret_cast<pid_t *>(parts_.ranges); // free until the memory plan
        // A Range takes 24 bytes and a pid_t 4, so each range slot holds six ids. planSmall later
        // overwrites them.
        std::size_t tidCapacity = parts_.rangeCapacity * sizeof(Range) / sizeof(pid_t);
        bool crashedSeen = false;
        // Threads started meanwhile show up in the next listing; stop when one adds none.
        for (int round = 0; round < 8; ++round) {
            // A thread not yet stopped can start another after the folder was read, hence the
            // repeated listing: at least two rounds, at most eight.
            long listed = listThreads(request_.pid, parts_.dirents, parts_.direntsCapacity, tids,
                                      tidCapacity);
            if (listed < 0)
                return {CoreStatus::ReadFailed, static_cast<int>(-listed)};
            bool added = false;
            for (long i = 0; i < listed; ++i) {
                if (tids[i] == crashedTid)
                    crashedSeen = true;
                // Threads past the table's capacity are left out of the core, and are not stopped
                // either.
                if (findThread(tids[i]) || threadCount_ == parts_.threadCapacity)
                    continue;
                addThread(tids[i]);
                added = true;
            }
            // An entry refused in an earlier round, for a reason other than being gone, is tried
            // again here.
            for (std::size_t i = 0; i < threadCount_; ++i)
                if (!parts_.threads[i].attached && parts_.threads[i].tid)
                    seize(parts_.threads[i]);
            if (!added && round > 0)
                break;
        }
        // The thread id never appeared under this process, so the request pairs a process with a
        // foreign or vanished thread.
        if (!crashedSeen)
            return {CoreStatus::BadRequest, ESRCH};
        int refused = 0;
        std::size_t attached = 0;
        for (std::size_t i = 0; i < threadCount_; ++i) {
            ThreadState &t = parts_.threads[i];
            if (t.attached)
                ++attached;
            else if (t.seizeError)
                refused = t.seizeError;
        }
        // The crashing thread is indispensable. A refusal for another thread is tolerated, and
        // that thread has no registers in the core.
        if (!parts_.threads[0].attached || attached == 0)
            return {CoreStatus::AttachFailed, refused ? refused : EPERM};
        waitForStops();
        return {};
    }

    void seize(ThreadState &t)
    {
        // Seizing attaches without stopping and without sending a signal. The interrupt below then
        // asks for the stop, which waitForStops collects.
        if (ptrace(PTRACE_SEIZE, t.tid, nullptr, nullptr) != 0) {
            t.seizeError = errno;
            t.tid = errno == ESRCH ? 0 : t.tid; // gone: leave it out
            return;
        }
        t.attached = true;
        ptrace(PTRACE_INTERRUPT, t.tid, nullptr, nullptr);
    }

    // Each thread by its own id: the writer may have children of its own, not to be reaped here.
    void waitForStops()
    {
        // One deadline is shared by all threads, so the wait does not grow with their number.
        const long deadline = monotonicMs() + kStopWaitMs;
        for (;;) {
            bool pending = false;
            for (std::size_t i = 0; i < threadCount_; ++i) {
                ThreadState &t = parts_.threads[i];
                if (!t.attached || t.stopped)
                    continue;
                int status = 0;
                // __WALL is needed to wait for threads, which do not announce themselves with
                // SIGCHLD. WNOHANG keeps one slow thread from holding up the others.
                pid_t got = waitpid(t.tid, &status, __WALL | WNOHANG);
                if (got == 0 || (got < 0 && errno == EINTR)) {
                    pending = true; // not stopped yet
                } else if (got < 0 || WIFEXITED(status) || WIFSIGNALED(status)) {
                    // Clearing attached makes detachAll pass the entry over, and tid 0 makes the
                    // later steps do so.
                    t.attached = false; // gone meanwhile
                    t.tid = 0;
                } else if (!WIFSTOPPED(status)) {
                    pending = true;
                } else {
                    // A signal-delivery stop holds a signal back: given back at detach.
                    if ((status >> 16) == 0)
                        t.resumeSignal = WSTOPSIG(status);
                    // A stop caused by PTRACE_INTERRUPT carries an event number in the bits above
                    // 16, so its SIGTRAP is not taken for a signal to give back.
                    t.stopped = true;
                    // Registers can be read only while the thread is stopped, so this happens as
                    // soon as the stop is seen.
                    readRegisters(t);
                }
            }
            // A thread that does not stop in time (uninterruptible sleep) is left out.
            if (!pending || monotonicMs() > deadline)
                return;
            // 0.2 ms between polls, so that waiting does not burn a processor.
            timespec pause{0, 200000};
            nanosleep(&pause, nullptr);
        }
    }

    void readRegisters(ThreadState &t)
    {
        // The three sets are fetched independently, and one that fails is simply marked as
        // missing.
        iovec io{&t.regs, sizeof t.regs};
        t.haveRegs = ptrace(PTRACE_GETREGSET, t.tid, NT_PRSTATUS, &io) == 0;
        io = {&t.fp, sizeof t.fp};
        t.haveFp = ptrace(PTRACE_GETREGSET, t.tid, NT_PRFPREG, &io) == 0;
        io = {t.xstate, parts_.xstateCapacity};
        // The kernel sets iov_len to the bytes it filled in, which becomes the size of the
        // thread's extended-state note.
        t.xstateSize = ptrace(PTRACE_GETREGSET, t.tid, NT_X86_XSTATE, &io) == 0 ? io.iov_len : 0;
    }

    void detachAll()
    {
        for (std::size_t i = 0; i < threadCount_; ++i) {
            ThreadState &t = parts_.threads[i];
            if (!t.attached)
                continue;
            // A thread that never stopped cannot be detached; it is let go when this process ends.
            ptrace(PTRACE_DETACH, t.tid, nullptr,
                   reinterpret_cast<void *>(static_cast<long>(t.stopped ? t.resumeSignal : 0)));
            // Cleared so that a second call would do nothing.
            t.attached = false;
        }
    }

    // The crash's registers replace the handler's; what the context does not hold (the segment
    // bases) stays as ptrace read it, unchanged by the signal.
    void applyCrashContext(ThreadState &t)
    {
        const CrashedThread &c = *request_.crashed;
        const greg_t *g = c.context.uc_mcontext.gregs;
        user_regs_struct &r = t.regs;
        // Without ptrace's values the fields not set below, such as the segment bases, would hold
        // leftovers from the scratch.
        if (!t.haveRegs)
            fill(&r, 0, sizeof r);
        r.r8 = g[REG_R8];
        r.r9 = g[REG_R9];
        r.r10 = g[REG_R10];
        r.r11 = g[REG_R11];
        r.r12 = g[REG_R12];
        r.r13 = g[REG_R13];
        r.r14 = g[REG_R14];
        r.r15 = g[REG_R15];
        r.rdi = g[REG_RDI];
        r.rsi = g[REG_RSI];
        r.rbp = g[REG_RBP];
        r.rbx = g[REG_RBX];
        r.rdx = g[REG_RDX];
        r.rax = g[REG_RAX];
        r.rcx = g[REG_RCX];
        r.rsp = g[REG_RSP];
        r.rip = g[REG_RIP];
        r.eflags = g[REG_EFL];
        r.orig_rax = static_cast<unsigned long long>(-1); // not in a system call
        // The context packs several selectors into one word with cs in the low 16 bits:
        // 0x002b000000000033 gives 0x33.
        r.cs = static_cast<unsigned long long>(g[REG_CSGSFS]) & 0xffff;
        // From here the thread counts as having registers even if ptrace gave none, so its notes
        // are written.
        t.haveRegs = true;
        if (c.fpStateSize >= sizeof t.fp) {
            copyBytes(&t.fp, c.fpState, sizeof t.fp);
            t.haveFp = true;
        }
        // The signal frame's XSAVE area has the same layout as ptrace's, except for the spare
        // bytes, where ptrace puts XCR0 and the frame its own marks: keep ptrace's there.
        if (t.xstateSize > 512 && c.fpStateSize > 512) {
            // The copy is bounded by the smaller area, and bytes 464 to 511 are stepped over. With
            // 1088 bytes from the frame and 832 from ptrace, 464 bytes are copied, then 320 from
            // offset 512.
            std::size_t n = c.fpStateSize < t.xstateSize ? c.fpStateSize : t.xstateSize;
            copyBytes(t.xstate, c.fpState, 464);
            copyBytes(t.xstate + 512, c.fpState + 512, n - 512);
        } else if (t.xstateSize >= 512 && c.fpStateSize >= 512) {
            // One side has just the 512-byte part, so the rest stays as ptrace read it.
            copyBytes(t.xstate, c.fpState, 464);
        }
    }

    // --- /proc ---------------------------------------------------------------------------------

    CoreResult readProcess()
    {
        char path[64];
        // smaps says which mappings are not to be dumped (MADV_DONTDUMP: a sanitizer's shadow of
        // terabytes, a host's own choice; device memory), as the kernel's cores leave them out.
        procPath(path, sizeof path, request_.pid, 0, "smaps");
        // The text has to stay in this buffer until the core is written, because the mappings'
        // paths point into it.
        long got = readProcFile(path, parts_.mapsText, parts_.mapsTextCapacity);
        if (got <= 0) {
            // maps has the same address lines but no flags, so noDump stays false there and the
            // path tests alone keep device memory out.
            procPath(path, sizeof path, request_.pid, 0, "maps");
            got = readProcFile(path, parts_.mapsText, parts_.mapsTextCapacity);
        }
        if (got < 0)
            return {CoreStatus::ReadFailed, static_cast<int>(-got)};
        mappingCount_ = parseMaps(parts_.mapsText, static_cast<std::size_t>(got), parts_.mappings,
                                  parts_.mappingCapacity);
        procPath(path, sizeof path, request_.pid, 0, "auxv");
        got = readProcFile(path, parts_.auxv, parts_.auxvCapacity);
        // A missing auxv is tolerated: its note is empty, the tick rate stays at 100 and no module
        // list is added.
        auxvSize_ = got > 0 ? static_cast<std::size_t>(got) : 0;
        procPath(path, sizeof path, request_.pid, 0, "mem");
        // If this fails, memFd_ is negative and the readers use process_vm_readv instead.
        memFd_ = open(path, O_RDONLY | O_CLOEXEC);
        clockTicks_ = 100;
        const auto *aux = reinterpret_cast<const Elf64_auxv_t *>(parts_.auxv);
        for (std::size_t i = 0; i < auxvSize_ / sizeof *aux; ++i)
            if (aux[i].a_type == AT_CLKTCK && aux[i].a_un.a_val)
                clockTicks_ = static_cast<long>(aux[i].a_un.a_val);

        procPath(path, sizeof path, request_.pid, 0, "stat");
        got = readProcFile(path, parts_.text, parts_.textCapacity);
        // When the file cannot be read, stat_ keeps its zeros and the core is still written.
        if (got > 0)
            parseStat(parts_.text, static_cast<std::size_t>(got), stat_);
        procPath(path, sizeof path, request_.pid, 0, "status");
        got = readProcFile(path, parts_.text, parts_.textCapacity);
        if (got > 0) {
            uid_ = statusField(parts_.text, static_cast<std::size_t>(got), "Uid:", 0);
            gid_ = statusField(parts_.text, static_cast<std::size_t>(got), "Gid:", 0);
        }
        for (std::size_t i = 0; i < threadCount_; ++i) {
            ThreadState &t = parts_.threads[i];
            if (!t.tid)
                continue;
            // With a thread id the path leads to that thread's own stat, whose times are its own
            // and not the process's.
            procPath(path, sizeof path, request_.pid, t.tid, "stat");
            got = readProcFile(path, parts_.text, parts_.textCapacity);
            ProcStat ts;
            if (got > 0 && parseStat(parts_.text, static_cast<std::size_t>(got), ts)) {
                t.utimeTicks = ts.utime;
                t.stimeTicks = ts.stime;
            }
        }
        // cmdline last: the text buffer keeps it for NT_PRPSINFO.
        procPath(path, sizeof path, request_.pid, 0, "cmdline");
        got = readProcFile(path, parts_.text, parts_.textCapacity);
        cmdlineSize_ = got > 0 ? static_cast<std::size_t>(got) : 0;
        // Entry 0 is the crashing thread. This must come before the memory plan, which places the
        // stack and register windows by these values.
        applyCrashContext(parts_.threads[0]);
        return {};
    }

    // --- the memory plan -----------------------------------------------------------------------

    static bool isSpecial(const Mapping &m)
    {
        // The first prefix has no closing bracket, so longer names that begin with "[vvar" match
        // too.
        return startsWith(m.path, "[vvar") || startsWith(m.path, "[vsyscall]");
    }
    // Device memory can have side effects on reading, or none to read.
    static bool isDevice(const Mapping &m)
    {
        // Shared memory files and /dev/zero lie under /dev but are ordinary memory, so they are
        // kept.
        return startsWith(m.path, "/dev/") && !startsWith(m.path, "/dev/shm/") &&
               !startsWith(m.path, "/dev/zero");
    }
    static bool dumpable(const Mapping &m)
    {
        // Both plans use this test, so a small core holds no bytes that a full one would refuse.
        return (m.perms & Mapping::kRead) && !m.noDump && !isSpecial(m) && !isDevice(m);
    }
    static std::uint32_t segmentFlags(const Mapping &m)
    {
        // Sharing has no counterpart among the ELF flags and is dropped.
        return ((m.perms & Mapping::kRead) ? PF_R : 0) | ((m.perms & Mapping::kWrite) ? PF_W : 0) |
               ((m.perms & Mapping::kExec) ? PF_X : 0);
    }

    const Mapping *mappingAt(std::uint64_t address, std::size_t *index) const
    {
        // The binary search relies on the mappings being in ascending order without overlap, as
        // the kernel lists them. The end is exclusive, and index is left alone when nothing
        // matches.
        std::size_t low = 0, high = mappingCount_;
        while (low < high) {
            std::size_t mid = (low + high) / 2;
            const Mapping &m = parts_.mappings[mid];
            if (address < m.start)
                high = mid;
            else if (address >= m.end)
                low = mid + 1;
            else {
                *index = mid;
                return &m;
            }
        }
        return nullptr;
    }

    void addRange(std::size_t mapping, std::uint64_t start, std::uint64_t end)
    {
        const Mapping &m = parts_.mappings[mapping];
        // Widens to whole pages, then clips to the mapping. In a mapping 0x1000-0x5000, a request
        // for 0x2345-0x3001 becomes 0x2000-0x4000.
        start = pageDown(start) < m.start ? m.start : pageDown(start);
        // The second test catches a pageUp that wrapped past the top of the address space.
        end = pageUp(end) > m.end || pageUp(end) < end ? m.end : pageUp(end);
        // Empty ranges are dropped, and so is whatever comes after the table is full.
        if (start >= end || rangeCount_ == parts_.rangeCapacity)
            return;
        parts_.ranges[rangeCount_++] = {start, end, mapping};
    }

    void addWindow(std::uint64_t address, std::uint64_t below, std::uint64_t above)
    {
        std::size_t index = 0;
        const Mapping *m = mappingAt(address, &index);
        // A register often holds a plain number and not an address; a value such as 5 falls in no
        // mapping and adds nothing.
        if (!m || !dumpable(*m))
            return;
        // Distances are compared before subtracting, so a low address cannot wrap below 0. For
        // 0x10200 in a mapping that starts at 0x10000, a window of 0x400 begins at 0x10000.
        std::uint64_t start = address - m->start < below ? m->start : address - below;
        std::uint64_t end = m->end - address < above ? m->end : address + above;
        addRange(index, start, end);
    }

    void planSmall()
    {
        // Ranges are gathered in no particular order and may overlap; the sort and merge at the
        // end put that right.
        for (std::size_t i = 0; i < threadCount_; ++i) {
            const ThreadState &t = parts_.threads[i];
            if (!t.tid || !t.haveRegs)
                continue;
            const user_regs_struct &r = t.regs;
            addWindow(r.rsp, kStackBelowSp, kStackAboveSp);
            const unsigned long long values[] = {r.rax, r.rbx, r.rcx, r.rdx, r.rsi, r.rdi,
                                                 r.rbp, r.r8,  r.r9,  r.r10, r.r11, r.r12,
                                                 r.r13, r.r14, r.r15, r.rip};
            // With the stack window above this makes up to 17 ranges a thread.
            for (unsigned long long v : values)
                addWindow(v, kRegisterWindow, kRegisterWindow);
        }
        for (std::size_t i = 0; i < mappingCount_; ++i) {
            const Mapping &m = parts_.mappings[i];
            if (!dumpable(m))
                continue;
            if (startsWith(m.path, "[vdso]")) {
                addRange(i, m.start, m.end); // not in any file, and needed to unwind signal frames
            } else if (m.path[0] == '/' && m.offset == 0) {
                addRange(i, m.start, m.start + kPage); // ELF headers, build id
            }
            // Modules' writable data: the dynamic linker's module list, the modules' globals.
            bool moduleData =
                m.path[0] == '/' && (m.perms & Mapping::kWrite) && !(m.perms & Mapping::kShared);
            // ...and the zero-filled rest of a module's data right after it.
            if (!moduleData && i > 0 && !m.path[0] && (m.perms & Mapping::kWrite)) {
                // The neighbour in the table is the neighbour in memory, since the mappings are
                // sorted. It must touch this one, or an unrelated heap or stack would be taken for
                // module data.
                const Mapping &before = parts_.mappings[i - 1];
                moduleData = before.end == m.start && before.path[0] == '/' &&
                             (before.perms & Mapping::kWrite);
            }
            // A 10 MiB data mapping contributes its first 4 MiB.
            if (moduleData)
                addRange(i, m.start,
                         m.end - m.start > kModuleDataCap ? m.start + kModuleDataCap : m.end);
        }
        // Adds ranges of its own, so it has to run before the sort.
        addModuleList();
        sortRanges();
        // Merge what overlaps or touches inside one mapping, into PT_LOADs.
        for (std::size_t i = 0; i < rangeCount_;) {
            // Segments must not overlap. Sorting has brought one mapping's ranges together, so
            // 0x1000-0x3000 and 0x2000-0x4000 become 0x1000-0x4000. Different mappings stay apart
            // even when they touch, since their flags may differ.
            Range merged = parts_.ranges[i++];
            while (i < rangeCount_ && parts_.ranges[i].mapping == merged.mapping &&
                   parts_.ranges[i].start <= merged.end) {
                if (parts_.ranges[i].end > merged.end)
                    merged.end = parts_.ranges[i].end;
                ++i;
            }
            // With a full table the ranges at the highest addresses are left out.
            if (segmentCount_ == parts_.segmentCapacity)
                break;
            std::uint64_t size = merged.end - merged.start;
            parts_.segments[segmentCount_++] = {merged.start, size, size,
                                                segmentFlags(parts_.mappings[merged.mapping])};
        }
    }

    // Copies a few bytes of the crashed process; false when they cannot be read.
    bool peek(std::uint64_t address, void *to, std::size_t size) const
    {
        iovec local{to, size};
        iovec remote{reinterpret_cast<void *>(address), size};
        // A short read counts as a failure, so callers never use a half-filled structure.
        if (process_vm_readv(request_.pid, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size))
            return true;
        return memFd_ >= 0 &&
               pread(memFd_, to, size, static_cast<off_t>(address)) == static_cast<ssize_t>(size);
    }

    void addBytes(std::uint64_t address, std::uint64_t size)
    {
        std::size_t index = 0;
        const Mapping *m = mappingAt(address, &index);
        // Clips to the end of the mapping that holds the address. Pointers here come from the
        // crashed process and may be wrong, so one that leads nowhere is ignored.
        if (m && dumpable(*m))
            addRange(index, address, m->end - address < size ? m->end : address + size);
    }

    // The debuggers find the shared libraries through the dynamic linker's list of modules
    // (r_debug, reached from the program's DT_DEBUG): keep what they walk, wherever it lies.
    void addModuleList()
    {
        // The way leads from the auxiliary vector to the program headers, the dynamic section,
        // DT_DEBUG and the linked list. A step that cannot be read ends the walk and keeps the
        // ranges added so far.
        std::uint64_t phdr = 0, phnum = 0;
        const auto *aux = reinterpret_cast<const Elf64_auxv_t *>(parts_.auxv);
        for (std::size_t i = 0; i < auxvSize_ / sizeof *aux; ++i) {
            if (aux[i].a_type == AT_PHDR)
                phdr = aux[i].a_un.a_val;
            else if (aux[i].a_type == AT_PHNUM)
                phnum = aux[i].a_un.a_val;
        }
        std::uint64_t bias = 0, dynamic = 0, dynamicSize = 0;
        // The bound limits the work when the count is damaged.
        for (std::uint64_t i = 0; i < phnum && i < 256; ++i) {
            Elf64_Phdr p;
            if (!peek(phdr + i * sizeof p, &p, sizeof p))
                return;
            if (p.p_type == PT_PHDR)
                bias = phdr - p.p_vaddr;
            else if (p.p_type == PT_DYNAMIC) {
                dynamic = p.p_vaddr;
                dynamicSize = p.p_memsz;
            }
        }
        // p_vaddr is tested before the bias is added, because a sum would hide the 0 that means no
        // dynamic section was found.
        if (!dynamic)
            return; // a static program: no modules to list
        // The bias is where the headers are minus where they were linked: 0x555555554040 - 0x40
        // gives 0x555555554000. A program at its linked address has 0.
        dynamic += bias;
        addBytes(phdr, phnum * sizeof(Elf64_Phdr));
        addBytes(dynamic, dynamicSize);
        std::uint64_t debug = 0;
        for (std::uint64_t at = 0; at + sizeof(Elf64_Dyn) <= dynamicSize; at += sizeof(Elf64_Dyn)) {
            Elf64_Dyn d;
            if (!peek(dynamic + at, &d, sizeof d) || d.d_tag == DT_NULL)
                break;
            if (d.d_tag == DT_DEBUG)
                debug = d.d_un.d_ptr;
        }
        // struct r_debug: r_version (int, padded), r_map, r_brk, r_state, r_ldbase.
        std::uint64_t rdebug[5];
        // The pointer is 0 while the dynamic linker has not filled it in.
        if (!debug || !peek(debug, rdebug, sizeof rdebug))
            return;
        addBytes(debug, sizeof rdebug);
        // struct link_map's public head: l_addr, l_name, l_ld, l_next, l_prev.
        std::uint64_t entry = rdebug[1];
        // The limit ends the walk when a damaged list runs in a circle.
        for (int count = 0; entry && count < 4096; ++count) {
            std::uint64_t map[5];
            if (!peek(entry, map, sizeof map))
                break;
            addBytes(entry, sizeof map);
            // The name's length is unknown here, so a fixed stretch is asked for and addBytes
            // clips it.
            addBytes(map[1], 512); // the name
            addBytes(map[2], 512); // the module's dynamic section
            entry = map[3];
        }
    }

    void sortRanges()
    {
        // Shell sort by start: no recursion, no memory.
        Range *r = parts_.ranges;
        // The gaps are 1, 4, 13, 40 and so on. For 100 ranges the sort starts at 40 and goes down
        // through 13 and 4; the final pass with gap 1 guarantees the order.
        std::size_t gap = 1;
        while (gap < rangeCount_ / 3)
            gap = gap * 3 + 1;
        for (; gap > 0; gap /= 3) {
            for (std::size_t i = gap; i < rangeCount_; ++i) {
                Range value = r[i];
                std::size_t j = i;
                for (; j >= gap && r[j - gap].start > value.start; j -= gap)
                    r[j] = r[j - gap];
                r[j] = value;
            }
        }
    }

    void planFull()
    {
        // The mappings are already sorted and separate, so each becomes one segment and the range
        // table is not used.
        for (std::size_t i = 0; i < mappingCount_ && segmentCount_ < parts_.segmentCapacity; ++i) {
            const Mapping &m = parts_.mappings[i];
            std::uint64_t size = m.end - m.start;
            // Like the kernel's cores: every mapping is listed, the unreadable ones with no bytes.
            parts_.segments[segmentCount_++] = {m.start, size, dumpable(m) ? size : 0,
                                                segmentFlags(m)};
        }
    }

    // --- writing -------------------------------------------------------------------------------

    std::size_t fileNoteSize(std::size_t *count) const
    {
        std::size_t files = 0, names = 0;
        for (std::size_t i = 0; i < mappingCount_; ++i) {
            const Mapping &m = parts_.mappings[i];
            if (m.path[0] == '/') {
                ++files;
                names += length(m.path) + 1;
            }
        }
        *count = files;
        // Two 8-byte words, three more for each file, then the names with their NULs. One file
        // named "/bin/x" gives 16 + 24 + 7 = 47 bytes, which noteEnd pads to 48.
        return 16 + files * 24 + names;
    }

    void writeFileNote(Output &out) const
    {
        std::size_t count = 0;
        std::size_t size = fileNoteSize(&count);
        noteHeader(out, "CORE", NT_FILE, size);
        std::uint64_t head[2] = {count, kPage};
        out.put(head, sizeof head);
        // The format wants all the entries first and then the names in the same order, hence two
        // passes. Both must select the same mappings as fileNoteSize, or the size in the header
        // would be wrong.
        for (std::size_t i = 0; i < mappingCount_; ++i) {
            const Mapping &m = parts_.mappings[i];
            if (m.path[0] != '/')
                continue;
            // The offset is counted in the page size given in the head: 0x3000 is written as 3.
            std::uint64_t entry[3] = {m.start, m.end, m.offset / kPage};
            out.put(entry, sizeof entry);
        }
        for (std::size_t i = 0; i < mappingCount_; ++i) {
            const Mapping &m = parts_.mappings[i];
            if (m.path[0] == '/')
                out.put(m.path, length(m.path) + 1);
        }
        noteEnd(out, size);
    }

    elf_prstatus prstatus(const ThreadState &t) const
    {
        elf_prstatus s;
        // Clears the padding too, so no bytes of the writer's stack reach the file.
        fill(&s, 0, sizeof s);
        // Each thread's record carries the crash's signal, not just the crashing thread's.
        const int signal = request_.crashed->info.si_signo;
        s.pr_info.si_signo = signal; // as the kernel has it: the details are in NT_SIGINFO
        s.pr_cursig = static_cast<short>(signal);
        s.pr_pid = t.tid;
        s.pr_ppid = static_cast<pid_t>(stat_.ppid);
        s.pr_pgrp = static_cast<pid_t>(stat_.pgrp);
        s.pr_sid = static_cast<pid_t>(stat_.session);
        auto toTime = [this](long ticks) {
            timeval tv{};
            tv.tv_sec = ticks / clockTicks_;
            // At 100 ticks a second, 250 ticks are 2 s and 50 * 10000 = 500000 microseconds.
            tv.tv_usec = (ticks % clockTicks_) * (1000000 / clockTicks_);
            return tv;
        };
        s.pr_utime = toTime(t.utimeTicks);
        s.pr_stime = toTime(t.stimeTicks);
        // The children's times belong to the process, so they are the same in each thread's
        // record.
        s.pr_cutime = toTime(stat_.cutime);
        s.pr_cstime = toTime(stat_.cstime);
        static_assert(sizeof s.pr_reg == sizeof t.regs, "pr_reg is a user_regs_struct");
        copyBytes(&s.pr_reg, &t.regs, sizeof t.regs);
        s.pr_fpvalid = t.haveFp ? 1 : 0;
        return s;
    }

    elf_prpsinfo prpsinfo() const
    {
        elf_prpsinfo p;
        fill(&p, 0, sizeof p);
        // The process was running its crash handler; what /proc says now is the writer's stop.
        p.pr_state = 0;
        p.pr_sname = 'R';
        p.pr_nice = static_cast<char>(stat_.nice);
        p.pr_flag = stat_.flags;
        p.pr_uid = static_cast<__pr_uid_t>(uid_);
        p.pr_gid = static_cast<__pr_gid_t>(gid_);
        p.pr_pid = request_.pid;
        p.pr_ppid = static_cast<int>(stat_.ppid);
        p.pr_pgrp = static_cast<int>(stat_.pgrp);
        p.pr_sid = static_cast<int>(stat_.session);
        // One byte less than the field is copied, so the name keeps a terminating zero.
        copyBytes(p.pr_fname, stat_.comm, sizeof p.pr_fname - 1);
        std::size_t n =
            cmdlineSize_ < sizeof p.pr_psargs - 1 ? cmdlineSize_ : sizeof p.pr_psargs - 1;
        // The arguments are separated by NULs in /proc; as spaces they read as one line. The last
        // byte of the field stays zero.
        for (std::size_t i = 0; i < n; ++i)
            p.pr_psargs[i] = parts_.text[i] ? parts_.text[i] : ' ';
        return p;
    }

    std::size_t threadNotesSize(const ThreadState &t) const
    {
        // Must count the same notes, under the same conditions, as writeNotes puts out for a
        // thread.
        std::size_t size = noteSize("CORE", sizeof(elf_prstatus));
        if (t.haveFp)
            size += noteSize("CORE", sizeof t.fp);
        if (t.xstateSize)
            size += noteSize("LINUX", t.xstateSize);
        return size;
    }

    std::size_t notesSize() const
    {
        std::size_t files = 0;
        // The process's own notes are counted once, since writeNotes attaches them to the first
        // thread it writes.
        std::size_t size = noteSize("CORE", sizeof(elf_prpsinfo)) +
                           noteSize("CORE", sizeof(siginfo_t)) + noteSize("CORE", auxvSize_) +
                           noteSize("CORE", fileNoteSize(&files));
        for (std::size_t i = 0; i < threadCount_; ++i)
            if (parts_.threads[i].tid && parts_.threads[i].haveRegs)
                size += threadNotesSize(parts_.threads[i]);
        return size;
    }

    // In the kernel's order: each thread's NT_PRSTATUS, then (for the first thread only) the
    // process's notes, then the thread's register sets.
    void writeNotes(Output &out) const
    {
        // Means the first thread written, not entry 0, so the process's notes still go out if that
        // entry is skipped.
        bool first = true;
        for (std::size_t i = 0; i < threadCount_; ++i) {
            const ThreadState &t = parts_.threads[i];
            if (!t.tid || !t.haveRegs)
                continue;
            elf_prstatus status = prstatus(t);
            note(out, "CORE", NT_PRSTATUS, &status, sizeof status);
            if (first) {
                elf_prpsinfo info = prpsinfo();
                note(out, "CORE", NT_PRPSINFO, &info, sizeof info);
                note(out, "CORE", NT_SIGINFO, &request_.crashed->info, sizeof(siginfo_t));
                note(out, "CORE", NT_AUXV, parts_.auxv, auxvSize_);
                writeFileNote(out);
                first = false;
            }
            if (t.haveFp)
                note(out, "CORE", NT_PRFPREG, &t.fp, sizeof t.fp);
            if (t.xstateSize)
                note(out, "LINUX", NT_X86_XSTATE, t.xstate, t.xstateSize);
        }
    }

    // Reads [address, address + size) of the crashed process into the copy buffer; returns how
    // many bytes from the start could be read (whole pages), 0 when the first page cannot.
    // /proc/PID/mem first: it reads twice as fast as process_vm_readv here (1 GiB in 0.6 s
    // against 1.3 s), and stops at the first page it cannot read, as process_vm_readv does with
    // one element per page, which is the way when the file cannot be opened or refuses a range.
    std::size_t readRemote(std::uint64_t address, std::size_t size)
    {
        if (memFd_ >= 0) {
            ssize_t got;
            do
                got = pread(memFd_, parts_.copy, size, static_cast<off_t>(address));
            while (got < 0 && errno == EINTR);
            // Both an error and an empty read fall through to the second way.
            if (got > 0)
                return static_cast<std::size_t>(got);
        }
        std::size_t pages = 0;
        // 10000 bytes become pieces of 4096, 4096 and 1808. The table has one element per page of
        // the copy buffer, so a request no larger than that buffer fits.
        for (std::uint64_t at = 0; at < size && pages < parts_.remoteCapacity; at += kPage) {
            std::uint64_t n = size - at < kPage ? size - at : kPage;
            parts_.remote[pages++] = {reinterpret_cast<void *>(address + at),
                                      static_cast<std::size_t>(n)};
        }
        iovec local{parts_.copy, size};
        ssize_t got = process_vm_readv(request_.pid, &local, 1, parts_.remote, pages, 0);
        return got > 0 ? static_cast<std::size_t>(got) : 0;
    }

    void copySegment(Output &out, const Segment &s)
    {
        std::uint64_t address = s.vaddr;
        std::uint64_t left = s.filesz;
        // Puts out exactly filesz bytes unless writing fails; the offsets of the later segments
        // depend on it.
        while (left && !out.failed()) {
            std::size_t want =
                left < parts_.copyCapacity ? static_cast<std::size_t>(left) : parts_.copyCapacity;
            std::size_t got = readRemote(address, want);
            if (got == 0) {
                // A page that cannot be read (a truncated file, a hole) is written as zeros: the
                // layout was promised in the headers already.
                std::uint64_t n = left < kPage ? left : kPage;
                // Zeroing a single page lets the next turn try the page after it. If the third
                // page of a chunk is unreadable, two pages are written, then one of zeros, then
                // reading resumes at the fourth.
                out.zeros(n);
                address += n;
                left -= n;
                continue;
            }
            out.block(parts_.copy, got);
            // A read may stop short, so the loop goes on from where it ended.
            address += got;
            left -= got;
        }
    }

    CoreResult write()
    {
        if (request_.kind == CoreKind::Full)
            planFull();
        else
            planSmall();
        // The extra header is the one for the notes. Planning has to come first because the count
        // fixes the offsets that follow.
        const std::size_t headerCount = 1 + segmentCount_;
        // With two segments this is 64 + 3 * 56 = 232. If the notes took 3000 bytes, the data
        // would start at 4096.
        const std::uint64_t notesOffset = sizeof(Elf64_Ehdr) + headerCount * sizeof(Elf64_Phdr);
        const std::size_t notesBytes = notesSize();
        const std::uint64_t dataOffset = pageUp(notesOffset + notesBytes);

        Output out(request_.outputFd, parts_.out, parts_.outCapacity);
        Elf64_Ehdr e;
        fill(&e, 0, sizeof e);
        e.e_ident[EI_MAG0] = ELFMAG0;
        e.e_ident[EI_MAG1] = ELFMAG1;
        e.e_ident[EI_MAG2] = ELFMAG2;
        e.e_ident[EI_MAG3] = ELFMAG3;
        e.e_ident[EI_CLASS] = ELFCLASS64;
        e.e_ident[EI_DATA] = ELFDATA2LSB;
        e.e_ident[EI_VERSION] = EV_CURRENT;
        e.e_ident[EI_OSABI] = ELFOSABI_NONE;
        e.e_type = ET_CORE;
        e.e_machine = EM_X86_64;
        e.e_version = EV_CURRENT;
        e.e_phoff = sizeof(Elf64_Ehdr);
        e.e_ehsize = sizeof(Elf64_Ehdr);
        e.e_phentsize = sizeof(Elf64_Phdr);
        // The segment table holds at most PN_XNUM - 2 entries, so with the notes' header the count
        // stays below the value that has a special meaning.
        e.e_phnum = static_cast<Elf64_Half>(headerCount);
        out.put(&e, sizeof e);

        Elf64_Phdr notes;
        fill(&notes, 0, sizeof notes);
        notes.p_type = PT_NOTE;
        notes.p_offset = notesOffset;
        notes.p_filesz = notesBytes;
        // Matches the 4-byte padding of the notes. The address and memory size stay 0, since notes
        // are not loaded.
        notes.p_align = 4;
        out.put(&notes, sizeof notes);
        // A running sum of the file sizes: segments of 0x2000 and 0x1000 bytes with data from
        // 0x1000 start at 0x1000 and 0x3000. A segment without bytes leaves the offset for the
        // next one.
        std::uint64_t offset = dataOffset;
        for (std::size_t i = 0; i < segmentCount_; ++i) {
            const Segment &s = parts_.segments[i];
            Elf64_Phdr p;
            fill(&p, 0, sizeof p);
            p.p_type = PT_LOAD;
            p.p_flags = s.flags;
            p.p_offset = offset;
            p.p_vaddr = s.vaddr;
            p.p_filesz = s.filesz;
            p.p_memsz = s.memsz;
            p.p_align = kPage;
            out.put(&p, sizeof p);
            offset += s.filesz;
        }
        writeNotes(out);
        // Fills the gap between the last note and the page boundary where the first segment was
        // announced.
        out.padTo(dataOffset);
        for (std::size_t i = 0; i < segmentCount_ && !out.failed(); ++i)
            copySegment(out, parts_.segments[i]);
        // Zeros and headers may still be buffered, so the outcome is known only after this.
        out.flush();
        if (out.failed())
            return {CoreStatus::WriteFailed, out.error()};
        return {};
    }

    const CoreRequest &request_;
    const ScratchParts &parts_;
    // Counts table entries, including those whose thread has gone and whose tid is 0.
    std::size_t threadCount_ = 0;
    std::size_t mappingCount_ = 0;
    std::size_t rangeCount_ = 0;
    std::size_t segmentCount_ = 0;
    std::size_t auxvSize_ = 0;
    // The length of the command line left in parts_.text, which must not be reused before the
    // notes are written.
    std::size_t cmdlineSize_ = 0;
    long clockTicks_ = 100;
    unsigned long uid_ = 0, gid_ = 0;
    ProcStat stat_;
    int memFd_ = -1;
};

} // namespace

const char *coreStatusText(CoreStatus status)
{
    switch (status) {
    case CoreStatus::Written:
        return "written";
    case CoreStatus::BadRequest:
        return "bad request";
    case CoreStatus::AttachFailed:
        return "could not attach to the process";
    case CoreStatus::ReadFailed:
        return "could not read the process";
    case CoreStatus::WriteFailed:
        return "write failed";
    }
    // Reached for a value outside the enumeration.
    return "unknown";
}

CoreResult writeCore(const CoreRequest &request, CoreScratch &scratch)
{
    // The process's own id is refused because ptrace cannot attach to threads of the calling
    // process.
    if (!scratch.ready() || !request.crashed || request.pid <= 0 || request.outputFd < 0 ||
        request.pid == getpid())
        return {CoreStatus::BadRequest, EINVAL};
    ScratchParts parts;
    // The same limits as at mapping time give the same layout, so the parts fit the mapped bytes.
    // This sets pointers and capacities and touches none of the memory.
    carveScratch(scratch.limits(), scratch.base(), parts);
    CoreWriter writer(request, parts);
    return writer.run();
}

} // namespace crashhandler
