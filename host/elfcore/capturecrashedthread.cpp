#include "elfcore.h"

#include <cstdint>

namespace crashhandler
{
namespace
{

constexpr std::size_t kFxsaveBytes = 512;
constexpr std::size_t kSwBytesOffset = 464; // struct _fpx_sw_bytes in the FXSAVE area's spare bytes

void copyBytes(void *to, const void *from, std::size_t count)
{
    auto *out = static_cast<unsigned char *>(to);
    const auto *in = static_cast<const unsigned char *>(from);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = in[i];
}

} // namespace

void captureCrashedThread(CrashedThread &out, pid_t tid, const siginfo_t &info,
                          const void *ucontext)
{
    out.tid = tid;
    copyBytes(&out.info, &info, sizeof info);
    out.fpStateSize = 0;
    if (!ucontext)
        return;
    const auto *context = static_cast<const ucontext_t *>(ucontext);
    copyBytes(&out.context, context, sizeof *context);
    const auto *fp = reinterpret_cast<const unsigned char *>(context->uc_mcontext.fpregs);
    if (!fp)
        return;
    // The kernel marks an XSAVE frame in the spare bytes and says how long it is.
    std::size_t size = kFxsaveBytes;
    _fpx_sw_bytes sw;
    copyBytes(&sw, fp + kSwBytesOffset, sizeof sw);
    if (sw.magic1 == FP_XSTATE_MAGIC1 && sw.xstate_size > kFxsaveBytes)
        size = sw.xstate_size;
    if (size > CrashedThread::kFpStateCapacity)
        size = CrashedThread::kFpStateCapacity;
    copyBytes(out.fpState, fp, size);
    out.fpStateSize = size;
    // The copy's fpregs points at its own state, not at the dead signal frame.
    out.context.uc_mcontext.fpregs = reinterpret_cast<fpregset_t>(out.fpState);
}

} // namespace crashhandler
