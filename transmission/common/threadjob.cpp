/*
 * Runs one job at a time on its own thread. The mutex guards the active flag and the thread
 * handle, while the kill flag and the amounts are atomics.
 */
#include "threadjob.h"

#include <utility>

ThreadJob::~ThreadJob()
{
    stop();
}

bool ThreadJob::start(std::function<void()> work, std::function<void()> over)
{
    std::unique_lock<std::mutex> guard(lock);
    if (active)
        return false;
    // The thread of the last run has done all it will; it may still be on its way out.
    if (thread.joinable())
        thread.join();
    // Reset before the thread exists, so a kill meant for the last run cannot end this one.
    killRequested = false;
    processed = 0;
    total = 0;
    active = true;
    thread = std::thread([this, work = std::move(work), over = std::move(over)] {
        work();
        if (over)
            over();
        std::lock_guard<std::mutex> guard(lock);
        active = false;
        ended.notify_all();
    });
    return true;
}

void ThreadJob::stop()
{
    kill();
    join();
}

void ThreadJob::join()
{
    // The handle is moved out so the wait happens without the lock, which the ending thread needs
    // to clear active.
    std::thread ending;
    {
        std::lock_guard<std::mutex> guard(lock);
        ending = std::move(thread);
    }
    if (ending.joinable())
        ending.join();
}

bool ThreadJob::waitFor(std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> guard(lock);
    return ended.wait_for(guard, limit, [this] { return !active; });
}

bool ThreadJob::running() const
{
    std::lock_guard<std::mutex> guard(lock);
    return active;
}
