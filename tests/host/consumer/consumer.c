/* Installs the handler as a host written in C would, and says what the install answered, then
 * what a second install answered. Usage: consumer REPORTER DUMP_FOLDER */
#include <crashhandler/crashhandler.h>

#include <stdio.h>

int main(int argc, char **argv)
{
    crashhandler_settings settings;
    char why[512];
    int result;
    if (argc != 3)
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
