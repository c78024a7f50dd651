/* Installs the handler as a host written in C would, and says what the install answered, then
 * what a second install answered.
 * Usage: consumer REPORTER DUMP_FOLDER [tight]
 * tight: the process may map little more memory than it has, so that the handler's own memory
 * cannot be mapped. */
#include <crashhandler/crashhandler.h>

#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

static int limitMemory(void)
{
    unsigned long pages = 0;
    FILE *statm = fopen("/proc/self/statm", "r");
    struct rlimit limit;
    if (!statm || fscanf(statm, "%lu", &pages) != 1)
        return -1;
    fclose(statm);
    limit.rlim_cur = limit.rlim_max = pages * (unsigned long)sysconf(_SC_PAGESIZE) + 256 * 1024;
    return setrlimit(RLIMIT_AS, &limit);
}

int main(int argc, char **argv)
{
    crashhandler_settings settings;
    char why[512];
    int result;
    if (argc < 3 || argc > 4)
        return 2;
    if (argc == 4 && (strcmp(argv[3], "tight") != 0 || limitMemory() != 0))
        return 2;
    crashhandler_default_settings(&settings);
    settings.product = "Consumer";
    settings.version = "1.0";
    settings.language = "en";
    settings.reporter_path = argv[1];
    settings.dump_folder = argv[2];
    result = crashhandler_install(&settings, why, sizeof why);
    printf("install: %d %s\n", result, why);
    result = crashhandler_install(&settings, why, sizeof why);
    printf("again: %d %s\n", result, why);
    return 0;
}
