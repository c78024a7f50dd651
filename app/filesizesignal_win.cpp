#include "filesizesignal.h"

// Windows has no such signal: a write past a limit or a full disk fails with an error.
void ignoreFileSizeSignal() {}
