// Reading /proc without the heap or stdio: paths in fixed buffers, whole files into given
// memory, and the few formats the writer needs parsed in place.
#pragma once

#include "scratchparts.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace crashhandler
{

// "/proc/PID/NAME" or, with a tid, "/proc/PID/task/TID/NAME" into `path` (64 bytes are enough).
void procPath(char *path, std::size_t size, pid_t pid, pid_t tid, const char *name);

// Reads the whole file (up to capacity bytes); the count, or -errno.
long readProcFile(const char *path, void *buffer, std::size_t capacity);

// Parses smaps (or maps) text in place (paths end with NUL in it); returns the mappings found, at
// most capacity (the rest is left out).
std::size_t parseMaps(char *text, std::size_t length, Mapping *mappings, std::size_t capacity);

// The thread ids in /proc/PID/task, at most capacity; -errno when the folder cannot be read.
long listThreads(pid_t pid, unsigned char *dirents, std::size_t direntsSize, pid_t *tids,
                 std::size_t capacity);

// The fields of /proc/PID/stat the core records.
struct ProcStat {
    char comm[16] = {};
    char state = 0;
    long ppid = 0, pgrp = 0, session = 0;
    unsigned long flags = 0;
    long utime = 0, stime = 0, cutime = 0, cstime = 0;
    long nice = 0;
};
bool parseStat(const char *text, std::size_t length, ProcStat &stat);

// The first number after "Name:" in /proc/PID/status text (e.g. "Uid:"); fallback if absent.
unsigned long statusField(const char *text, std::size_t length, const char *name,
                          unsigned long fallback);

} // namespace crashhandler
