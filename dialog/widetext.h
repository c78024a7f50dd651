#pragma once

#include "widestring.h"

#include <QString>

// What goes from the dialog to the form: the code units up to, not including, the first zero
// unit, as the form's text conversions cut a text at one; a text without a zero unit whole.
inline WideString toWideString(const QString &text)
{
    return WideString(reinterpret_cast<const char16_t *>(text.utf16()));
}
