#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

// How long work may run before it shows its progress, and how often it is looked at then: work
// that ends sooner shows nothing at all.
constexpr std::chrono::milliseconds jobProgressDelay(1000);
constexpr std::chrono::milliseconds jobProgressInterval(100);

// Long work on a thread of its own, in one shape for every kind of it: started, killed from any
// thread (the work sees killed() and ends early, quietly), and over once its thread has ended.
// Meanwhile it tells the amount it has processed of its total, for anyone to read. A job that is
// over may be started again. Destroying the job kills the work and waits for it; an owner whose
// members the work reads calls stop() in its own destructor, before they go.
class ThreadJob
{
public:
    ThreadJob() = default;
    ~ThreadJob();
    ThreadJob(const ThreadJob &) = delete;
    ThreadJob &operator=(const ThreadJob &) = delete;

    // Runs work on a new thread, then over (called on that thread as its last act, may be
    // empty). False, and nothing started, while a run is going on.
    bool start(std::function<void()> work, std::function<void()> over = {});
    // Asks the work to end early; a job that is not running is left as it is.
    void kill() { killRequested = true; }
    // Kills the work and blocks until its thread has ended.
    void stop();
    // Blocks until the thread has ended, for at most `limit`; whether it has.
    bool waitFor(std::chrono::milliseconds limit);

    bool running() const;
    bool killed() const { return killRequested; }

    std::uint64_t processedAmount() const { return processed; }
    std::uint64_t totalAmount() const { return total; }
    void setProcessedAmount(std::uint64_t amount) { processed = amount; }
    void setTotalAmount(std::uint64_t amount) { total = amount; }

private:
    void join();

    mutable std::mutex lock;
    std::condition_variable ended;
    bool active = false;
    std::thread thread;
    std::atomic<bool> killRequested{false};
    std::atomic<std::uint64_t> processed{0};
    std::atomic<std::uint64_t> total{0};
};
