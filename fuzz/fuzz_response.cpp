// The exchange's rules against a scripted answer: any status, any Content-Length text, any split
// of the body into chunks, a body that breaks off, and a body that never ends. They must stop it
// by themselves, take only the body of a 200 and never more than the limit, and call it a
// success only when the body matches the length that was announced.
#include "fakehttptransport.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <cstring>

namespace
{

constexpr std::size_t responseLimit = 16u << 20;

bool isPlainDecimal(const ByteString &text, long long &value)
{
    if (text.empty() || text.size() > 18)
        return false;
    value = 0;
    for (const char unit : text) {
        if (unit < '0' || unit > '9')
            return false;
        value = value * 10 + (unit - '0');
    }
    return true;
}

// A short body held in memory.
class TextBody final : public BodySource
{
public:
    std::uint64_t size() const override { return sizeof text - 1; }
    bool read(char *buffer, std::size_t capacity, std::size_t &count) override
    {
        count = std::min(capacity, sizeof text - 1 - position);
        std::memcpy(buffer, text + position, count);
        position += count;
        return true;
    }
    UploadFailure failure() const override { return {}; }

private:
    static constexpr char text[] = "fields and a report";
    std::size_t position = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    FakeHttpTransport transport;
    transport.status = input.ConsumeBool() ? 200 : input.ConsumeIntegralInRange(100, 999);
    if (input.ConsumeBool())
        transport.contentLength = input.ConsumeRandomLengthString(40);
    if (input.ConsumeIntegralInRange(0, 7) == 7)
        transport.failAfterHead = UploadFailure{FailureReason::ConnectionLost, 0, "broke off"};
    if (input.ConsumeIntegralInRange(0, 63) == 63) {
        transport.endlessChunk.assign(input.ConsumeIntegralInRange<std::size_t>(64 << 10, 1 << 20),
                                      static_cast<char>(input.ConsumeIntegral<std::uint8_t>()));
        transport.endlessLimit = 3 * responseLimit;
    }
    while (input.remaining_bytes() > 0) {
        const std::size_t length = input.ConsumeIntegralInRange<std::size_t>(0, 512);
        transport.chunks.push_back(input.ConsumeBytesAsString(length));
    }

    TextBody body;
    HttpRequest request;
    request.url = *parseUploadUrl(u"http://collector.test/upload.php");
    request.body = &body;
    const HttpResult result = transport.send(request);

    if (transport.readPastEndlessLimit)
        std::abort(); // kept taking an endless body
    const bool success = result.failure.reason == FailureReason::None;
    if (!success) {
        if (!result.body.empty())
            std::abort();
        // Of a refusal only the beginning is kept, as it came.
        const ByteString &answer = result.failure.answer;
        if (answer.size() > maximumRefusalSize || (!answer.empty() && transport.status == 200))
            std::abort();
        ByteString sent;
        for (const ByteString &chunk : transport.chunks)
            sent += chunk;
        if (transport.endlessChunk.empty() && sent.compare(0, answer.size(), answer) != 0)
            std::abort();
        return 0;
    }
    if (transport.status != 200 || transport.failAfterHead || result.status != 200)
        std::abort();
    if (transport.bytesDelivered > responseLimit || result.body != transport.delivered)
        std::abort();
    long long claimed = 0;
    if (transport.contentLength && isPlainDecimal(*transport.contentLength, claimed) &&
        claimed != static_cast<long long>(transport.bytesDelivered))
        std::abort(); // accepted a body whose length differs from the one announced
    return 0;
}
