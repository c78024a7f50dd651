/*
 * Splits the system clock's time into UTC parts, or returns an all-zero date when that fails.
 */
#include "utcdate.h"

#include <ctime>

UtcDate currentUtcDate()
{
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    if (!::gmtime_r(&now, &parts))
        return UtcDate();
    // tm counts years from 1900 and months from 0: 124 and 0 become 2024 and 1.
    return UtcDate{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday};
}
