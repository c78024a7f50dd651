#pragma once

#include "widestring.h"

// The content of a gzip stream, whose CRC-32 and length zlib checks; false when the stream is
// broken, does not end where the bytes end, or holds more than one member.
bool gunzip(const ByteString &compressed, ByteString &content);
// The content of a raw deflate stream that has no last block (one that more may follow).
bool inflateUnended(const ByteString &compressed, ByteString &content);
