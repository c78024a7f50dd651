#pragma once

#include <chrono>
#include <thread>

// Asks done() every few milliseconds until it holds or bound has passed; done()'s last answer.
// For a condition that another thread or process makes true and that nothing can be waited on.
template <typename Condition>
bool eventually(Condition done, std::chrono::milliseconds bound = std::chrono::minutes(1))
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
