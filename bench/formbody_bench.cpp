// Building the request body for a 256 MiB report file, against the cost of reading the same file
// into memory: once (the floor for a body that holds the file), and once plus one copy. And the
// streamed body that the upload sends: the file read through one reused buffer, as the client
// pulls it, with the search for the boundary in its bytes.
#include "formbodysource.h"
#include "formrequest.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

// 256u << 20 is 268435456 bytes. writeReportFile writes exactly this many, and each benchmark
// counts this many per iteration, so the file and the reported rates change together.
constexpr std::size_t fileSize = 256u << 20;
// Set by writeReportFile before a benchmark runs, then read by all of them and by main, which
// removes the file.
std::string filePath;

// Turns each byte into one code unit without decoding, so it suits ASCII paths only.
WideString widen(const std::string &text)
{
    return WideString(text.begin(), text.end());
}

bool writeReportFile()
{
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/formbody-bench-XXXXXX";
    // mkstemp replaces the six X's in place, so it needs a writable array with its own terminating
    // null, not the string's constant text.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0)
        return false;
    filePath = name.data();
    // A fixed seed gives the same bytes on each run, so the boundary search meets the same data
    // every time.
    std::mt19937_64 random(42);
    // 1 << 17 words of 8 bytes make 1 MiB, so the loop below runs 256 times and ends exactly at
    // fileSize. Another block size must still divide fileSize, or the file comes out longer than
    // the rates assume.
    std::vector<std::uint64_t> block(1 << 17);
    for (std::size_t written = 0; written < fileSize; written += block.size() * 8) {
        for (auto &word : block)
            word = random();
        if (write(fd, block.data(), block.size() * 8) != static_cast<ssize_t>(block.size() * 8)) {
            close(fd);
            return false;
        }
    }
    // close can still report a failed write, so its result counts too.
    return close(fd) == 0;
}

// Returns the file's bytes, with their number in size, or null when the file cannot be opened or
// fewer bytes arrive than its length promises.
std::unique_ptr<char[]> readWhole(std::size_t &size)
{
    std::FILE *file = std::fopen(filePath.c_str(), "rb");
    if (!file)
        return nullptr;
    std::fseek(file, 0, SEEK_END);
    size = static_cast<std::size_t>(std::ftell(file));
    std::fseek(file, 0, SEEK_SET);
    // new char[size] leaves the memory unset; a vector would zero 256 MiB first and add that to
    // the measured time.
    std::unique_ptr<char[]> buffer(new char[size]);
    const std::size_t got = std::fread(buffer.get(), 1, size, file);
    std::fclose(file);
    return got == size ? std::move(buffer) : nullptr;
}

void BM_BuildFormBody(benchmark::State &state)
{
    ParameterMap parameters{{u"comments_", u"user@example.com\nIt crashed while saving."},
                            {u"os", u"Linux 6.1 x86_64"},
                            {u"prod", u"Vistrel Studio"},
                            {u"ver", u"1.0.0.101"}};
    const WideString path = widen(filePath);
    // Made once, outside the timed loop, unlike in BM_StreamFormBody, where each iteration makes
    // its own.
    const WideString boundary = makeBoundary();
    for (auto _ : state) {
        Expected<ByteString> body =
            buildFormBody(parameters, path, u"upload_file_minidump", boundary);
        if (!body)
            state.SkipWithError("buildFormBody failed");
        else
            benchmark::DoNotOptimize(body->data());
    }
    // Counts the file's bytes alone, not the form parts around them, so the four rates compare
    // directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileSize));
}

void BM_StreamFormBody(benchmark::State &state)
{
    const ParameterMap parameters{{u"os", u"Linux 6.1 x86_64"}, {u"prod", u"Vistrel Studio"}};
    const WideString path = widen(filePath);
    std::vector<char> piece(512 * 1024);
    for (auto _ : state) {
        FormBodySource body;
        if (!body.open(parameters, path, u"upload_file_minidump", makeBoundary()))
            state.SkipWithError("the body cannot be opened");
        std::size_t count = 0;
        // A successful read with a count of 0 marks the end, so the loop makes one last empty read
        // after the final piece.
        do {
            if (!body.read(piece.data(), piece.size(), count))
                state.SkipWithError("the body cannot be read");
            benchmark::DoNotOptimize(piece.data());
        } while (count > 0);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileSize));
}

void BM_ReadFileOnce(benchmark::State &state)
{
    for (auto _ : state) {
        std::size_t size = 0;
        auto buffer = readWhole(size);
        if (!buffer)
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(buffer.get());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileSize));
}

void BM_ReadFileAndCopyOnce(benchmark::State &state)
{
    for (auto _ : state) {
        std::size_t size = 0;
        auto buffer = readWhole(size);
        if (!buffer)
            state.SkipWithError("read failed");
        std::string copy(buffer.get(), size);
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileSize));
}

} // namespace

// Wall time rather than processor time decides the rates here and below, so time spent waiting for
// the file counts as well.
BENCHMARK(BM_BuildFormBody)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StreamFormBody)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadFileOnce)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadFileAndCopyOnce)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    // The benchmarks take their path from filePath, so the file must be complete before they run.
    if (!writeReportFile()) {
        std::fprintf(stderr, "cannot write the report file\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::remove(filePath.c_str());
    return 0;
}
