#include "formrequest.h"

#include "fileaccess.h"
#include "multipartframe.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <random>
#include <vector>

namespace
{

// Reads exactly size bytes; a file that delivers fewer (it shrank, or the read failed) would
// otherwise go out with a zero-filled tail as if it were whole.
bool readExactly(std::FILE *file, char *destination, std::uint64_t size)
{
    while (size > 0) {
        const std::size_t got = std::fread(destination, 1, static_cast<std::size_t>(size), file);
        if (got == 0)
            return false;
        destination += got;
        size -= got;
    }
    return true;
}

// The file opened for reading, with its size; null when it cannot be opened or sized.
FileHandle openWithSize(const WideString &path, std::uint64_t &size)
{
    FileHandle file = openSharedFileForReading(path);
    if (file && !fileSize(file.get(), size))
        file.reset();
    return file;
}

// Appends exactly size bytes of the file to destination, read straight into their place.
bool appendFileBytes(std::FILE *file, std::uint64_t size, ByteString &destination)
{
    const std::size_t start = destination.size();
    if (size > destination.max_size() - start)
        return false;
    destination.resize(start + static_cast<std::size_t>(size));
    return readExactly(file, &destination[start], size);
}

UploadFailure unreadable()
{
    return UploadFailure{FailureReason::ReportUnreadable, 0,
                         "the report file cannot be opened or read whole"};
}

UploadFailure tooLarge()
{
    return UploadFailure{FailureReason::ReportTooLarge, 0, "the report does not fit in memory"};
}

WideString formatBoundary(std::uint32_t first, std::uint32_t second)
{
    char text[44];
    std::snprintf(text, sizeof text, "%s%08X%08X", "---------------------------",
                  static_cast<unsigned>(first), static_cast<unsigned>(second));
    return WideString(text, text + std::strlen(text));
}

// Seeded from the system's entropy and from the clocks, so that processes started apart draw
// apart even where the entropy is missing.
std::mt19937_64 seededGenerator()
{
    std::vector<std::uint32_t> seeds;
    try {
        std::random_device entropy;
        for (int i = 0; i < 4; ++i)
            seeds.push_back(entropy());
    } catch (const std::exception &) {
    }
    const auto now = std::chrono::high_resolution_clock::now().time_since_epoch().count();
    const auto wall = std::chrono::system_clock::now().time_since_epoch().count();
    for (const auto time : {static_cast<std::uint64_t>(now), static_cast<std::uint64_t>(wall)}) {
        seeds.push_back(static_cast<std::uint32_t>(time));
        seeds.push_back(static_cast<std::uint32_t>(time >> 32));
    }
    std::seed_seq sequence(seeds.begin(), seeds.end());
    return std::mt19937_64(sequence);
}

} // namespace

bool fieldNamesValid(const ParameterMap &parameters)
{
    for (const auto &entry : parameters) {
        const WideString &key = entry.first;
        if (key.empty())
            return false;
        for (const char16_t unit : key) {
            if (unit < 0x20 || unit == 0x22 || unit > 0x7F)
                return false;
        }
    }
    return true;
}

WideString makeBoundary()
{
    // Two statements: the draws must be taken in this order, r1's digits first.
    const int r1 = std::rand();
    const int r2 = std::rand();
    return formatBoundary(static_cast<unsigned>(r1), static_cast<unsigned>(r2));
}

WideString redrawBoundary()
{
    static std::mutex guard;
    static std::mt19937_64 generator = seededGenerator();
    std::uint64_t value = 0;
    {
        const std::lock_guard<std::mutex> lock(guard);
        value = generator();
    }
    return formatBoundary(static_cast<std::uint32_t>(value >> 32),
                          static_cast<std::uint32_t>(value));
}

std::optional<WideString> BoundaryDraws::next()
{
    if (drawn == boundaryDrawLimit)
        return std::nullopt;
    // The first draw as every process makes it; after a boundary the form held, the first
    // draws of rand() would be the same in every process, so the others come from a generator
    // seeded afresh.
    return drawn++ == 0 ? makeBoundary() : redrawBoundary();
}

Expected<WideString>
firstFreeBoundary(const std::function<std::optional<WideString>()> &next,
                  const std::function<Expected<bool>(const WideString &)> &holds)
{
    while (const std::optional<WideString> boundary = next()) {
        const Expected<bool> held = holds(*boundary);
        if (!held)
            return held.failure();
        if (!*held)
            return *boundary;
    }
    return UploadFailure{FailureReason::NoBoundary, 0,
                         "the report holds every boundary that was drawn"};
}

WideString contentTypeHeaderLine(const WideString &boundary)
{
    return u"Content-Type: multipart/form-data; boundary=" + boundary;
}

Expected<ByteString> readFileBytes(const WideString &path)
{
    std::uint64_t size = 0;
    const FileHandle file = openWithSize(path, size);
    if (!file)
        return unreadable();
    try {
        ByteString bytes;
        if (!appendFileBytes(file.get(), size, bytes))
            return unreadable();
        return bytes;
    } catch (const std::bad_alloc &) {
        return tooLarge();
    }
}

Expected<ByteString> buildFormBody(const ParameterMap &parameters, const WideString &filePath,
                                   const WideString &filePartName, const WideString &boundary)
{
    // The file is read straight into its place in the body: a dump can be hundreds of
    // megabytes, and a second copy of it would double the memory the upload needs.
    std::uint64_t fileBytes = 0;
    const FileHandle file = openWithSize(filePath, fileBytes);
    if (!file)
        return unreadable();
    try {
        Expected<MultipartFrame> frame =
            buildMultipartFrame(parameters, filePath, filePartName, boundary);
        if (!frame)
            return frame.failure();
        ByteString body = std::move(frame->head);
        const std::size_t frameSize = body.size() + frame->tail.size();
        if (fileBytes > body.max_size() - frameSize)
            return tooLarge();
        body.reserve(frameSize + static_cast<std::size_t>(fileBytes));
        if (!appendFileBytes(file.get(), fileBytes, body))
            return unreadable();
        body += frame->tail;
        return body;
    } catch (const std::bad_alloc &) {
        // Too large to hold: the upload fails instead of the program.
        return tooLarge();
    }
}
