#include "filesizesignal.h"

#include <csignal>

void ignoreFileSizeSignal()
{
    // Its default action ends the process; ignored, the write returns EFBIG and every writer
    // here (the compressed dump's scratch file, a copy of the report, the checkpoint) says why.
    std::signal(SIGXFSZ, SIG_IGN);
}
