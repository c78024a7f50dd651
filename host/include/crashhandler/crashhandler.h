/* The crash handler a host application links in: one call at start-up installs it; at a crash it
 * writes a dump of the process into the dump folder, starts the crash reporter on it, and lets the
 * process end as the crash would have ended it.
 *
 *     crashhandler_settings settings;
 *     crashhandler_default_settings(&settings);
 *     settings.product = "Crashing Host";
 *     settings.version = "1.0.0";
 *     settings.language = "en";
 *     char why[512];
 *     if (crashhandler_install(&settings, why, sizeof why) != CRASHHANDLER_INSTALLED)
 *         fprintf(stderr, "No crash reports: %s\n", why);
 *
 * Strings are UTF-8 and copied at install; the caller may free them afterwards.
 *
 * At a crash (Linux: SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS; Windows: unhandled
 * exceptions, abort, std::terminate, pure virtual calls, invalid parameters) the dump is written
 * as DUMP_FOLDER/PRODUCT-YYYYMMDD-HHMMSS-PID.dmp, under a temporary name until it is whole; the
 * reporter is started detached, with the host's environment and working directory (where it
 * keeps its count of reports), and the dump's base name, or none when no dump could be written;
 * a handler installed before is called; and the process ends as the crash would have ended it,
 * within about 30 seconds whatever happens. Only the first crashing thread writes a dump. */
#ifndef VISTREL_CRASHHANDLER_H
#define VISTREL_CRASHHANDLER_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum crashhandler_dump_kind {
    /* Every thread's registers and stack, the memory they point into, the modules. */
    CRASHHANDLER_DUMP_SMALL = 0,
    /* All the memory of the process. */
    CRASHHANDLER_DUMP_FULL = 1
} crashhandler_dump_kind;

typedef struct crashhandler_settings {
    const char *reporter_path; /* absolute; NULL or "": crashreporter(.exe) beside the host's
                                * executable */
    const char *product;       /* the reporter's argument 1; also names the dump */
    const char *version;       /* argument 2 */
    const char *language;      /* argument 4 */
    const char *dump_folder;   /* absolute; NULL or "": the per-user default; made if missing */
    const char *description;   /* argument 7; NULL: none */
    int actions_enabled;       /* argument 8: non-zero enables Upload in the dialog */
    crashhandler_dump_kind dump_kind;
} crashhandler_settings;

typedef enum crashhandler_failure {
    CRASHHANDLER_INSTALLED = 0,
    CRASHHANDLER_ALREADY_INSTALLED = 1,
    CRASHHANDLER_BAD_SETTINGS = 2,         /* no product, or a setting the platform cannot hold */
    CRASHHANDLER_REPORTER_MISSING = 3,     /* the reporter is not there or cannot be run */
    CRASHHANDLER_DUMP_FOLDER_UNUSABLE = 4, /* it cannot be made or written */
    CRASHHANDLER_PLATFORM_REFUSED = 5      /* memory, the signal stack, a handler, a thread... */
} crashhandler_failure;

/* Reporter beside the executable, per-user dump folder, actions enabled, small dumps; product,
 * version and language empty. */
void crashhandler_default_settings(crashhandler_settings *settings);

/* CRASHHANDLER_INSTALLED, or why not: a crashhandler_failure, and when why is not NULL the reason
 * in words (UTF-8, cut before a character to fit why_size bytes with its terminating zero). */
int crashhandler_install(const crashhandler_settings *settings, char *why, size_t why_size);

/* Prepares the calling thread so that a crash in it is handled even when it has exhausted its
 * stack (Linux: an alternate signal stack of its own). A thread that never calls it is still
 * handled, on its own stack. 0 on success. */
int crashhandler_prepare_thread(void);

#ifdef __cplusplus
} /* extern "C" */

#include <string>

namespace crashhandler
{

enum class DumpKind { Small = CRASHHANDLER_DUMP_SMALL, Full = CRASHHANDLER_DUMP_FULL };

struct Settings {
    std::string reporterPath; // absolute; empty: crashreporter(.exe) beside the executable
    std::string product;
    std::string version;
    std::string language;
    std::string dumpFolder; // absolute; empty: the per-user default
    std::string description;
    bool actionsEnabled = true;
    DumpKind dumpKind = DumpKind::Small;
};

enum class InstallFailure {
    None = CRASHHANDLER_INSTALLED,
    AlreadyInstalled = CRASHHANDLER_ALREADY_INSTALLED,
    BadSettings = CRASHHANDLER_BAD_SETTINGS,
    ReporterMissing = CRASHHANDLER_REPORTER_MISSING,
    DumpFolderUnusable = CRASHHANDLER_DUMP_FOLDER_UNUSABLE,
    PlatformRefused = CRASHHANDLER_PLATFORM_REFUSED,
};

struct InstallResult {
    InstallFailure failure = InstallFailure::None;
    std::string reason; // empty on success
    explicit operator bool() const { return failure == InstallFailure::None; }
};

InstallResult install(const Settings &settings);

// crashhandler_prepare_thread.
inline int prepareThread()
{
    return crashhandler_prepare_thread();
}

} // namespace crashhandler

#endif /* __cplusplus */

#endif /* VISTREL_CRASHHANDLER_H */
