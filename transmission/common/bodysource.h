#pragma once

#include "failurereason.h"

#include <cstddef>
#include <cstdint>

// The body of a request, pulled by the transport as it sends: its size is known before the first
// byte goes out (it becomes the Content-Length), its bytes are produced on demand.
class BodySource
{
public:
    virtual ~BodySource() = default;

    virtual std::uint64_t size() const = 0;
    // Copies the next bytes into buffer, at most capacity of them; count is 0 only once the whole
    // body was given. False when the body cannot go on: the request must then be abandoned before
    // it is complete, and failure() says why.
    virtual bool read(char *buffer, std::size_t capacity, std::size_t &count) = 0;
    virtual UploadFailure failure() const = 0;
};
