// The Linux ELF core writer: a core file of a crashed process, as the kernel's own cores are laid
// out, written by a process allowed to ptrace it (normally a child forked by the crashing thread's
// signal handler). Everything here that runs at a crash is async-signal-safe: no heap, no stdio,
// no locks; its memory is a CoreScratch mapped beforehand.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <ucontext.h>

#include <cstddef>

namespace crashhandler
{

// Small: every thread's registers and the stack around its stack pointer, memory around register
// values, the modules' headers and data segments. Full: every readable mapping.
enum class CoreKind { Small, Full };

// The crashing thread as its handler saw it. The live registers of that thread are the handler's,
// so the core takes the crash's registers from here. Fill it in the handler with
// captureCrashedThread, into memory prepared beforehand (it is too big for a crashed stack).
struct CrashedThread {
    static constexpr std::size_t kFpStateCapacity = 16384;
    pid_t tid = 0;
    siginfo_t info{};
    ucontext_t context{};
    // The floating-point state context.uc_mcontext.fpregs pointed at (it lies in the signal frame,
    // outside the ucontext): the 512-byte FXSAVE area, then the XSAVE area's rest if the kernel
    // gave one (fpStateSize says how much is valid).
    std::size_t fpStateSize = 0;
    alignas(64) unsigned char fpState[kFpStateCapacity];
};

// Async-signal-safe: fills `out` from an SA_SIGINFO handler's arguments, for thread `tid`
// (gettid()), copying the floating-point state the context points at.
void captureCrashedThread(CrashedThread &out, pid_t tid, const siginfo_t &info,
                          const void *ucontext);

// What a CoreScratch is sized for. A core of a process beyond a limit is still written, with less
// in it (the first threads, the first mappings), never past the scratch.
struct CoreLimits {
    std::size_t maxThreads = 1024;
    std::size_t maxMappings = 16384;       // lines of /proc/PID/maps
    std::size_t copyBufferBytes = 1 << 20; // memory is copied through this buffer
};

// The writer's memory, mapped when made (at install), untouched until a crash. Pages are
// reserved, not committed: only what a crash uses becomes resident.
class CoreScratch
{
public:
    explicit CoreScratch(const CoreLimits &limits = CoreLimits());
    ~CoreScratch();
    CoreScratch(CoreScratch &&other) noexcept;
    CoreScratch &operator=(CoreScratch &&other) noexcept;
    CoreScratch(const CoreScratch &) = delete;
    CoreScratch &operator=(const CoreScratch &) = delete;

    bool ready() const { return base_ != nullptr; }
    int error() const { return error_; } // errno of the failed mmap when not ready
    const CoreLimits &limits() const { return limits_; }
    std::size_t bytes() const { return size_; }
    unsigned char *base() const { return static_cast<unsigned char *>(base_); }

private:
    void *base_ = nullptr;
    std::size_t size_ = 0;
    CoreLimits limits_;
    int error_ = 0;
};

struct CoreRequest {
    pid_t pid = 0;                          // the crashed process
    const CrashedThread *crashed = nullptr; // its crashing thread (a thread of pid)
    CoreKind kind = CoreKind::Small;
    int outputFd = -1; // written from its current position with write(); not closed
};

enum class CoreStatus {
    Written,      // the whole core is in outputFd
    BadRequest,   // no scratch, no crashed thread, or a thread that is not pid's
    AttachFailed, // ptrace refused (Yama without PR_SET_PTRACER, another tracer, gone)
    ReadFailed,   // /proc/PID/maps or the thread list could not be read
    WriteFailed,  // outputFd refused bytes (ENOSPC, EFBIG, EIO...): what is there is not whole
};

struct CoreResult {
    CoreStatus status = CoreStatus::Written;
    int error = 0; // the errno behind a failure
    explicit operator bool() const { return status == CoreStatus::Written; }
};

// A word for logs and reports, e.g. "write failed".
const char *coreStatusText(CoreStatus status);

// Attaches every thread of request.pid (PTRACE_SEIZE + PTRACE_INTERRUPT), reads their registers,
// /proc/PID/{smaps,auxv,stat,status,cmdline} and the memory the kind asks for (/proc/PID/mem,
// falling back to process_vm_readv; what cannot be read is written as zeros), writes the core to
// request.outputFd, and detaches every thread it attached, on every path. Async-signal-safe.
// Not reentrant: one scratch, one call at a time.
CoreResult writeCore(const CoreRequest &request, CoreScratch &scratch);

} // namespace crashhandler
