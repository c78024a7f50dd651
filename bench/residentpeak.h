#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

// This process's peak resident size in KiB from /proc/self/status (a parent's rusage would
// start from the parent's own peak); -1 when unknown.
inline long residentPeakKiB()
{
    std::FILE *status = std::fopen("/proc/self/status", "r");
    if (!status)
        return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, status))
        if (std::strncmp(line, "VmHWM:", 6) == 0)
            kib = std::strtol(line + 6, nullptr, 10);
    std::fclose(status);
    return kib;
}

// Starts the peak over from the present resident size.
inline void resetResidentPeak()
{
    if (std::FILE *refs = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", refs);
        std::fclose(refs);
    }
}
