#pragma once

#include "widestring.h"

// The boundary that a recorded request's head announces in its Content-Type; empty when it
// announces none.
WideString announcedBoundary(const ByteString &head);
