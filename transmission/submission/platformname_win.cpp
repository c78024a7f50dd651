/*
 * Returns a string literal, which lives as long as the program and needs no freeing.
 */
#include "platformname.h"

const char16_t *platformName()
{
    return u"Windows";
}
