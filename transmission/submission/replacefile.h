#pragma once

#include "fileaccess.h"
#include "widestring.h"

// A small file that several programs read and rewrite: each rewrite goes to a new file beside it
// that is then renamed over it, so that a reader, or a crash at any moment, finds the old content
// or the new one, never a part; and the programs take turns through a lock file beside it.

// The lock on the file at lockPath, waited for a few seconds at most (whoever holds it holds it
// only for a read and a rewrite); empty at once when the lock file cannot be made or opened (a
// link there), and when another holder kept the lock all that time.
FileLock waitForFileLock(const WideString &lockPath);

// Puts content at path through path + ".new": what a crash left under that name is removed
// first, and a link at path is replaced as a name, never written through. The caller holds the
// lock, so that no other program uses the same new name meanwhile. False, with path as it was,
// when the new file cannot be written or moved.
bool replaceFile(const WideString &path, const ByteString &content);
