/*
 * Serves a string held in memory as a request body, each read continuing where the last one
 * stopped.
 */
#pragma once

#include "bodysource.h"

#include <algorithm>
#include <cstring>
#include <utility>

// A request body held in memory, given in the pieces asked for.
class TextBody final : public BodySource
{
public:
    explicit TextBody(ByteString text) : text(std::move(text)) {}
    std::uint64_t size() const override { return text.size(); }
    bool read(char *buffer, std::size_t capacity, std::size_t &count) override
    {
        // Limited to what is left: 10 bytes read with a capacity of 4 give 4, 4, 2, then 0.
        count = std::min(capacity, text.size() - offset);
        std::memcpy(buffer, text.data() + offset, count);
        offset += count;
        return true;
    }
    UploadFailure failure() const override { return {}; }

private:
    const ByteString text;
    std::size_t offset = 0;
};
