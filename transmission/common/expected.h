#pragma once

#include "failurereason.h"

#include <utility>
#include <variant>

// What an operation made, or why it made nothing.
template <typename T> class Expected
{
public:
    Expected(T value) : held(std::in_place_index<0>, std::move(value)) {}
    Expected(UploadFailure failure) : held(std::in_place_index<1>, std::move(failure)) {}

    explicit operator bool() const { return held.index() == 0; }
    T &operator*() { return std::get<0>(held); }
    const T &operator*() const { return std::get<0>(held); }
    T *operator->() { return &std::get<0>(held); }
    const T *operator->() const { return &std::get<0>(held); }

    // Why there is no value; of reason None when there is one.
    UploadFailure failure() const
    {
        return held.index() == 1 ? std::get<1>(held) : UploadFailure{};
    }

private:
    std::variant<T, UploadFailure> held;
};
