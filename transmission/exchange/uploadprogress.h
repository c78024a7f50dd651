#pragma once

#include "exchangelimits.h"

#include <cstdint>
#include <functional>

// Called on the thread that sends, with the bytes of the request body sent so far and the body's
// whole size: between writes, and at least every progressIntervalMilliseconds (50 ms) while
// connecting, sending or waiting for and reading the answer. Returning false abandons the request
// within a fraction of a second; the upload then fails as Cancelled and nothing is counted. Sent
// bytes never go down; one last call, once the exchange is over (unless it was cancelled), gives
// the final count, and its answer no longer matters.
using UploadProgress = std::function<bool(std::uint64_t sent, std::uint64_t total)>;
