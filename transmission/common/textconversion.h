#pragma once

#include "widestring.h"

// Both conversions stop at the first zero unit of their input, give an empty result for empty
// input or a failed conversion, and turn malformed input into U+FFFD.
ByteString toUtf8(const WideString &text);
WideString fromUtf8(const ByteString &bytes);
