/*
 * Reads the UTC date directly; SYSTEMTIME already holds the full year and months from 1.
 */
#include "utcdate.h"

#include <windows.h>

UtcDate currentUtcDate()
{
    SYSTEMTIME now;
    GetSystemTime(&now);
    return UtcDate{now.wYear, now.wMonth, now.wDay};
}
