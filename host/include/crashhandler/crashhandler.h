#pragma once

/* The host's crash handler: one call at start-up, and a crash of the process ends with a dump in
 * the dump folder and the crash reporter started on it. UTF-8 strings throughout. */

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum crashhandler_dump_kind {
    CRASHHANDLER_DUMP_SMALL = 0, /* every thread's registers and stack, what they point into,
                                    the modules */
    CRASHHANDLER_DUMP_FULL = 1   /* all the process's memory */
} crashhandler_dump_kind;

typedef struct crashhandler_settings {
    const char *reporter_path; /* NULL or "": crashreporter(.exe) beside the host's executable */
    const char *product;       /* argument 1 */
    const char *version;       /* argument 2 */
    const char *language;      /* argument 4 */
    const char *dump_folder;   /* NULL or "": the per-user default; made if missing */
    const char *description;   /* argument 7; NULL: none */
    int actions_enabled;       /* argument 8 */
    crashhandler_dump_kind dump_kind;
} crashhandler_settings;

typedef enum crashhandler_failure {
    CRASHHANDLER_OK = 0,
    CRASHHANDLER_REPORTER_MISSING = 1,
    CRASHHANDLER_FOLDER_UNWRITABLE = 2,
    CRASHHANDLER_ALREADY_INSTALLED = 3,
    CRASHHANDLER_SYSTEM_REFUSED = 4,
    CRASHHANDLER_BAD_SETTINGS = 5
} crashhandler_failure;

void crashhandler_default_settings(crashhandler_settings *settings);
/* 0 on success; otherwise a crashhandler_failure and, when why is not NULL, a UTF-8 reason. */
int crashhandler_install(const crashhandler_settings *settings, char *why, size_t why_size);

#ifdef __cplusplus
}
#endif
