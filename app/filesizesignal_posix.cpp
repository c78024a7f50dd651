#include "filesizesignal.h"

#include <csignal>

void ignoreFileSizeSignal()
{
    // Its default action ends the process; ignored, the write fails with EFBIG, which the writer
    // takes as any failed write (the compressed dump's scratch file: the report goes as is).
    std::signal(SIGXFSZ, SIG_IGN);
}
