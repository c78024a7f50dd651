/*
 * Turns /proc text into tables and numbers, using the caller's memory alone. procPath builds a
 * path, readProcFile loads it, and one of the parsers walks the bytes. The small helpers at the
 * top share one convention: they take the cursor by reference, move it past what they consumed and
 * stop at the given end, so a parser is a chain of such calls in the order of the columns.
 * parseMaps writes into the text it parses and leaves its results pointing there, so that buffer
 * must stay unchanged while the mappings are in use.
 */
#include "procfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace crashhandler
{
namespace
{

// Appends to a fixed buffer. The test at + 1 < end keeps one byte back for the NUL, so text that
// does not fit is cut and the result still ends properly.
struct Appender {
    char *at;
    char *end;
    void text(const char *s)
    {
        while (*s && at + 1 < end)
            *at++ = *s++;
        *at = 0;
    }
    void number(unsigned long value)
    {
        // The largest 64-bit value has 20 digits. They come out lowest first and are copied
        // backwards; the do-while makes 0 give one digit.
        char digits[24];
        int count = 0;
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value);
        while (count && at + 1 < end)
            *at++ = digits[--count];
        *at = 0;
    }
};

bool isHex(char c)
{
    // Lower case alone counts, which is what parseMaps uses to tell an address line from a smaps
    // attribute line such as "Size:" or "AnonHugePages:".
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

std::uint64_t hexAt(const char *&p, const char *end)
{
    std::uint64_t value = 0;
    for (; p < end && isHex(*p); ++p)
        value = value * 16 + static_cast<unsigned>(*p <= '9' ? *p - '0' : *p - 'a' + 10);
    return value;
}

std::uint64_t decimalAt(const char *&p, const char *end)
{
    // Without a digit the result is 0 and p stays put; listThreads compares p with its start to
    // tell that from a real 0.
    std::uint64_t value = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p)
        value = value * 10 + static_cast<unsigned>(*p - '0');
    return value;
}

long signedAt(const char *&p, const char *end)
{
    bool negative = p < end && *p == '-';
    if (negative)
        ++p;
    long value = static_cast<long>(decimalAt(p, end));
    return negative ? -value : value;
}

bool startsWith(const char *s, const char *prefix)
{
    while (*prefix)
        if (*s++ != *prefix++)
            return false;
    return true;
}

// Whether a VmFlags list (two-letter words) has `flag`.
bool hasFlag(const char *p, const char *end, const char *flag)
{
    // Reading p[-1] is valid because parseMaps starts just after "VmFlags:". The neighbours are
    // tested so that a flag matches as a whole word.
    for (; p + 1 < end; ++p)
        if (p[0] == flag[0] && p[1] == flag[1] && p[-1] == ' ' && (p + 2 == end || p[2] == ' '))
            return true;
    return false;
}

void skipSpaces(const char *&p, const char *end)
{
    while (p < end && (*p == ' ' || *p == '\t'))
        ++p;
}

void skipField(const char *&p, const char *end)
{
    // Stops at a newline without crossing it, so a missing column cannot pull in the next line.
    while (p < end && *p != ' ' && *p != '\t' && *p != '\n')
        ++p;
    skipSpaces(p, end);
}

} // namespace

void procPath(char *path, std::size_t size, pid_t pid, pid_t tid, const char *name)
{
    Appender out{path, path + size};
    out.text("/proc/");
    out.number(static_cast<unsigned long>(pid));
    if (tid > 0) {
        out.text("/task/");
        out.number(static_cast<unsigned long>(tid));
    }
    out.text("/");
    out.text(name);
}

long readProcFile(const char *path, void *buffer, std::size_t capacity)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    std::size_t used = 0;
    // A /proc file may arrive in several short reads, so reading goes on until a read returns 0 or
    // the buffer is full. A full buffer is not reported as such.
    while (used < capacity) {
        ssize_t got = read(fd, static_cast<char *>(buffer) + used, capacity - used);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            int error = errno;
            close(fd);
            // An error after some bytes still gives those bytes; -errno is returned when nothing
            // was read.
            return used ? static_cast<long>(used) : -error;
        }
        if (got == 0)
            break;
        used += static_cast<std::size_t>(got);
    }
    close(fd);
    return static_cast<long>(used);
}

std::size_t parseMaps(char *text, std::size_t length, Mapping *mappings, std::size_t capacity)
{
    std::size_t count = 0;
    char *line = text;
    char *const end = text + length;
    while (line < end && count < capacity) {
        char *newline = line;
        while (newline < end && *newline != '\n')
            ++newline;
        if (newline == end)
            break; // a line the buffer cut short
        const char *p = line;
        if (!isHex(*p)) {
            // smaps' lines about the mapping above; only its flags matter here.
            if (count && newline - p > 8 && startsWith(p, "VmFlags:"))
                mappings[count - 1].noDump = hasFlag(p + 8, newline, "dd") ||
                                             hasFlag(p + 8, newline, "io") ||
                                             hasFlag(p + 8, newline, "pf");
            line = newline + 1;
            continue;
        }
        Mapping m;
        m.start = hexAt(p, newline);
        if (p < newline && *p == '-')
            ++p;
        m.end = hexAt(p, newline);
        skipSpaces(p, newline);
        if (newline - p >= 4) {
            // "rw-p" gives kRead | kWrite, which is 6; the fourth letter matters when it is 's'.
            m.perms = (p[0] == 'r' ? Mapping::kRead : 0) | (p[1] == 'w' ? Mapping::kWrite : 0) |
                      (p[2] == 'x' ? Mapping::kExec : 0) | (p[3] == 's' ? Mapping::kShared : 0);
        }
        skipField(p, newline);
        m.offset = hexAt(p, newline);
        skipSpaces(p, newline);
        skipField(p, newline); // device
        m.inode = decimalAt(p, newline);
        skipSpaces(p, newline);
        *newline = 0;
        // The path is the rest of the line, spaces included. For an anonymous mapping p already
        // stands on the former newline, now NUL, so the path is "".
        m.path = p;
        if (m.end > m.start)
            mappings[count++] = m;
        line = newline + 1;
    }
    return count;
}

long listThreads(pid_t pid, unsigned char *dirents, std::size_t direntsSize, pid_t *tids,
                 std::size_t capacity)
{
    char path[64];
    procPath(path, sizeof path, pid, 0, "task");
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    std::size_t count = 0;
    for (;;) {
        long got = syscall(SYS_getdents64, fd, dirents, direntsSize);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        for (long at = 0; at < got;) {
            // struct linux_dirent64: d_ino (8), d_off (8), d_reclen (2), d_type (1), d_name.
            const unsigned char *entry = dirents + at;
            // The length is put together from two bytes, low one first, so the entry needs no
            // alignment.
            unsigned short reclen = static_cast<unsigned short>(entry[16] | (entry[17] << 8));
            const char *name = reinterpret_cast<const char *>(entry + 19);
            const char *p = name;
            const char *nameEnd = name + 256;
            std::uint64_t tid = decimalAt(p, nameEnd);
            // The whole name must be digits, which drops "." and "..". Past capacity the ids are
            // read but not stored.
            if (p != name && *p == 0 && count < capacity)
                tids[count++] = static_cast<pid_t>(tid);
            // A zero length would never advance the loop.
            if (reclen == 0)
                break;
            at += reclen;
        }
    }
    close(fd);
    return static_cast<long>(count);
}

bool parseStat(const char *text, std::size_t length, ProcStat &stat)
{
    const char *end = text + length;
    const char *open = text;
    while (open < end && *open != '(')
        ++open;
    const char *close = end;
    // The name may itself hold spaces and parentheses, so its end is the last ')' in the text: "7
    // (a) b) S 1" gives "a) b". close ends up one past that parenthesis.
    while (close > open && *(close - 1) != ')')
        --close;
    if (open >= end || close <= open)
        return false;
    std::size_t n = 0;
    // At most 15 characters are kept, leaving room for the NUL.
    for (const char *c = open + 1; c < close - 1 && n + 1 < sizeof stat.comm; ++c)
        stat.comm[n++] = *c;
    stat.comm[n] = 0;
    const char *p = close;
    skipSpaces(p, end);
    if (p >= end)
        return false;
    stat.state = *p;
    skipField(p, end);            // 3 state
    // The number readers stop right after the digits, so skipSpaces must follow each before the
    // next column is read. The order of these calls is the order of the columns.
    stat.ppid = signedAt(p, end); // 4
    skipSpaces(p, end);
    stat.pgrp = signedAt(p, end); // 5
    skipSpaces(p, end);
    stat.session = signedAt(p, end); // 6
    skipSpaces(p, end);
    skipField(p, end);                                          // 7 tty_nr
    skipField(p, end);                                          // 8 tpgid
    stat.flags = static_cast<unsigned long>(decimalAt(p, end)); // 9
    skipSpaces(p, end);
    for (int field = 10; field <= 13; ++field)
        skipField(p, end);
    stat.utime = signedAt(p, end); // 14
    skipSpaces(p, end);
    stat.stime = signedAt(p, end); // 15
    skipSpaces(p, end);
    stat.cutime = signedAt(p, end); // 16
    skipSpaces(p, end);
    stat.cstime = signedAt(p, end); // 17
    skipSpaces(p, end);
    skipField(p, end);            // 18 priority
    stat.nice = signedAt(p, end); // 19
    return true;
}

unsigned long statusField(const char *text, std::size_t length, const char *name,
                          unsigned long fallback)
{
    const char *end = text + length;
    for (const char *line = text; line < end;) {
        const char *p = line;
        const char *n = name;
        // The name is compared at the start of a line. "Uid:" on "Uid: 1000 1001" yields 1000, the
        // first of the numbers.
        while (*n && p < end && *p == *n) {
            ++p;
            ++n;
        }
        if (!*n) {
            skipSpaces(p, end);
            return static_cast<unsigned long>(decimalAt(p, end));
        }
        while (line < end && *line != '\n')
            ++line;
        ++line;
    }
    return fallback;
}

} // namespace crashhandler
