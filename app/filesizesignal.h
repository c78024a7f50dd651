#pragma once

// Where the system sends a signal for a write past the process's file-size limit (SIGXFSZ on
// Linux, under `ulimit -f`), the program takes the write's failure (EFBIG) instead of being
// ended by it with the dump left behind. Call once, before any thread starts.
void ignoreFileSizeSignal();
