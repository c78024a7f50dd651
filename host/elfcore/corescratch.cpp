#include "elfcore.h"
#include "scratchparts.h"

#include <cpuid.h>
#include <elf.h>
#include <sys/mman.h>

#include <cerrno>
#include <utility>

namespace crashhandler
{
namespace
{

constexpr std::size_t kPage = 4096;

std::size_t alignUp(std::size_t value, std::size_t to)
{
    return (value + to - 1) / to * to;
}

// Room for PTRACE_GETREGSET NT_X86_XSTATE: the kernel's area can be larger than what CPUID leaf
// 0xD reports (seen under a hypervisor that filters CPUID), so never less than 16 KiB, which holds
// every feature known today (AMX tiles included).
std::size_t xstateSize()
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid_max(0, nullptr) < 0xd)
        return 16384;
    __cpuid_count(0xd, 0, eax, ebx, ecx, edx);
    std::size_t size = ecx > ebx ? ecx : ebx;
    return size > 16384 ? alignUp(size, 64) : 16384;
}

template <typename T> T *take(unsigned char *base, std::size_t &at, std::size_t count)
{
    at = alignUp(at, 64);
    T *where = base ? reinterpret_cast<T *>(base + at) : nullptr;
    at += count * sizeof(T);
    return where;
}

} // namespace

std::size_t carveScratch(const CoreLimits &limits, unsigned char *base, ScratchParts &parts)
{
    std::size_t at = 0;
    // smaps: some 25 lines per mapping.
    parts.mapsTextCapacity = limits.maxMappings * 1024 + kPage;
    parts.mapsText = take<char>(base, at, parts.mapsTextCapacity);
    parts.mappingCapacity = limits.maxMappings;
    parts.mappings = take<Mapping>(base, at, parts.mappingCapacity);
    parts.threadCapacity = limits.maxThreads;
    parts.threads = take<ThreadState>(base, at, parts.threadCapacity);
    parts.xstateCapacity = xstateSize();
    parts.xstatePool = take<unsigned char>(base, at, parts.threadCapacity * parts.xstateCapacity);
    // A stack and 17 register windows per thread, two ranges (headers, data) per mapping.
    parts.rangeCapacity = limits.maxThreads * 18 + limits.maxMappings * 2;
    parts.ranges = take<Range>(base, at, parts.rangeCapacity);
    // Below PN_XNUM program headers (with the note's): more would need the extended numbering.
    parts.segmentCapacity = parts.rangeCapacity + limits.maxMappings;
    if (parts.segmentCapacity > PN_XNUM - 2)
        parts.segmentCapacity = PN_XNUM - 2;
    parts.segments = take<Segment>(base, at, parts.segmentCapacity);
    parts.auxvCapacity = 2 * kPage;
    parts.auxv = take<unsigned char>(base, at, parts.auxvCapacity);
    parts.textCapacity = 2 * kPage;
    parts.text = take<char>(base, at, parts.textCapacity);
    parts.direntsCapacity = 16 * kPage;
    parts.dirents = take<unsigned char>(base, at, parts.direntsCapacity);
    parts.outCapacity = 16 * kPage;
    parts.out = take<unsigned char>(base, at, parts.outCapacity);
    parts.copyCapacity =
        alignUp(limits.copyBufferBytes < kPage ? kPage : limits.copyBufferBytes, kPage);
    if (parts.copyCapacity > 1024 * kPage)
        parts.copyCapacity = 1024 * kPage; // IOV_MAX remote pages per read
    parts.copy = take<unsigned char>(base, at, parts.copyCapacity);
    parts.remoteCapacity = parts.copyCapacity / kPage;
    parts.remote = take<iovec>(base, at, parts.remoteCapacity);
    return alignUp(at, kPage);
}

CoreScratch::CoreScratch(const CoreLimits &limits) : limits_(limits)
{
    ScratchParts parts;
    std::size_t size = carveScratch(limits_, nullptr, parts);
    void *base = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED) {
        error_ = errno;
        return;
    }
    base_ = base;
    size_ = size;
}

CoreScratch::~CoreScratch()
{
    if (base_)
        munmap(base_, size_);
}

CoreScratch::CoreScratch(CoreScratch &&other) noexcept
    : base_(std::exchange(other.base_, nullptr)), size_(std::exchange(other.size_, 0)),
      limits_(other.limits_), error_(other.error_)
{
}

CoreScratch &CoreScratch::operator=(CoreScratch &&other) noexcept
{
    if (this != &other) {
        if (base_)
            munmap(base_, size_);
        base_ = std::exchange(other.base_, nullptr);
        size_ = std::exchange(other.size_, 0);
        limits_ = other.limits_;
        error_ = other.error_;
    }
    return *this;
}

} // namespace crashhandler
