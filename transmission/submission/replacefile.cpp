/*
 * Waits for a lock file and swaps a file's content by a rename, both by polling at the same short
 * interval.
 */
#include "replacefile.h"

#include <chrono>
#include <thread>

namespace
{

constexpr std::chrono::milliseconds retryInterval{10};
constexpr std::chrono::seconds lockWait{5};
// A reader that holds the old file open keeps Windows from replacing it for the moment it reads.
constexpr int moveAttempts = 50;

} // namespace

FileLock waitForFileLock(const WideString &lockPath)
{
    const auto deadline = std::chrono::steady_clock::now() + lockWait;
    for (;;) {
        bool held = false;
        FileLock lock = tryLockFile(lockPath, &held);
        // The deadline is checked after a try, so the lock is tried at least once; only a lock
        // held elsewhere is worth waiting for.
        if (lock || !held || std::chrono::steady_clock::now() >= deadline)
            return lock;
        std::this_thread::sleep_for(retryInterval);
    }
}

bool replaceFile(const WideString &path, const ByteString &content)
{
    const WideString newPath = path + u".new";
    if (!removeFileName(newPath))
        return false;
    if (writeNewFile(newPath, content)) {
        for (int attempt = 1;; ++attempt) {
            if (moveFileOver(newPath, path))
                return true;
            // Leaves before the pause: 50 attempts have 49 pauses of 10 ms, about half a second.
            if (attempt == moveAttempts)
                break;
            std::this_thread::sleep_for(retryInterval);
        }
    }
    // Reached after a failed write too, which may have left a partial file.
    removeFileName(newPath);
    return false;
}
