// How a CoreScratch's memory is divided among the writer's tables and buffers.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>
#include <sys/user.h>

#include <cstddef>
#include <cstdint>

namespace crashhandler
{

struct CoreLimits;

// One mapping of /proc/PID/smaps (or maps).
struct Mapping {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t offset = 0; // in the file, bytes
    std::uint64_t inode = 0;
    const char *path = ""; // NUL-terminated inside the maps text; "" when anonymous
    unsigned perms = 0;    // kRead | kWrite | kExec | kShared
    bool noDump = false;   // smaps' VmFlags: dd (MADV_DONTDUMP), io or pf (device memory)
    static constexpr unsigned kRead = 4, kWrite = 2, kExec = 1, kShared = 8;
};

struct ThreadState {
    pid_t tid = 0;
    bool attached = false;
    bool stopped = false;
    bool haveRegs = false;
    bool haveFp = false;
    int resumeSignal = 0; // a signal the stop held back, given back at detach
    int seizeError = 0;   // errno of a refused PTRACE_SEIZE
    long utimeTicks = 0;
    long stimeTicks = 0;
    user_regs_struct regs;
    user_fpregs_struct fp;
    std::size_t xstateSize = 0;
    unsigned char *xstate = nullptr; // xstateCapacity bytes of the pool
};

// An address range to copy into the core, inside mapping `mapping`.
struct Range {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::size_t mapping = 0;
};

// One PT_LOAD.
struct Segment {
    std::uint64_t vaddr = 0;
    std::uint64_t memsz = 0;
    std::uint64_t filesz = 0;
    std::uint32_t flags = 0;
};

struct ScratchParts {
    char *mapsText = nullptr;
    std::size_t mapsTextCapacity = 0;
    Mapping *mappings = nullptr;
    std::size_t mappingCapacity = 0;
    ThreadState *threads = nullptr;
    std::size_t threadCapacity = 0;
    unsigned char *xstatePool = nullptr;
    std::size_t xstateCapacity = 0; // per thread
    Range *ranges = nullptr;
    std::size_t rangeCapacity = 0;
    Segment *segments = nullptr;
    std::size_t segmentCapacity = 0;
    unsigned char *auxv = nullptr;
    std::size_t auxvCapacity = 0;
    char *text = nullptr; // stat, status, cmdline: one at a time
    std::size_t textCapacity = 0;
    unsigned char *dirents = nullptr;
    std::size_t direntsCapacity = 0;
    unsigned char *out = nullptr; // buffered headers and notes
    std::size_t outCapacity = 0;
    unsigned char *copy = nullptr; // memory on its way to the file
    std::size_t copyCapacity = 0;
    iovec *remote = nullptr; // one element per page of the copy buffer
    std::size_t remoteCapacity = 0;
};

// Lays the parts out from `base` (or only measures when base is null); returns the bytes needed.
std::size_t carveScratch(const CoreLimits &limits, unsigned char *base, ScratchParts &parts);

} // namespace crashhandler
