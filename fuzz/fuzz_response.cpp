// The response reader against a scripted answer: any Content-Length text, any split of the body
// into available chunks, failures at any query or read, and a body that never ends. It must stop
// by itself, never reserve more than a bounded amount, and replace the text only on success.
#include "fakehttpclient.h"
#include "httpformupload.h"
#include "textconversion.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>

namespace
{

constexpr std::size_t responseLimit = 16u << 20;

bool isPlainDecimal(const WideString &text, long long &value)
{
    if (text.empty() || text.size() > 18)
        return false;
    value = 0;
    for (char16_t unit : text) {
        if (unit < u'0' || unit > u'9')
            return false;
        value = value * 10 + (unit - u'0');
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    FakeHttpClient client;
    const bool hasContentLength = input.ConsumeBool();
    WideString contentLengthText;
    for (char byte : input.ConsumeRandomLengthString(40))
        contentLengthText.push_back(static_cast<unsigned char>(byte));
    if (hasContentLength)
        client.contentLength = contentLengthText;
    client.failingQuery = input.ConsumeIntegralInRange(-1, 6);
    client.failingRead = input.ConsumeIntegralInRange(-1, 6);
    if (input.ConsumeIntegralInRange(0, 63) == 63) {
        client.endlessChunk.assign(input.ConsumeIntegralInRange<std::size_t>(64 << 10, 1 << 20),
                                   static_cast<char>(input.ConsumeIntegral<std::uint8_t>()));
        client.endlessLimit = 3 * responseLimit;
    }
    while (input.remaining_bytes() > 0) {
        const std::size_t length = input.ConsumeIntegralInRange<std::size_t>(0, 512);
        client.chunks.push_back(input.ConsumeBytesAsString(length));
    }

    const WideString untouched = u"untouched \u00e9";
    WideString text = untouched;
    const bool complete = readResponseText(*client.openRequest(), &text);

    if (client.readPastEndlessLimit)
        std::abort(); // kept reading an endless body
    if (!complete) {
        if (text != untouched)
            std::abort();
        return 0;
    }
    if (client.bytesDelivered > responseLimit || text != fromUtf8(client.delivered))
        std::abort();
    long long claimed = 0;
    if (hasContentLength && contentLengthText.size() <= 31 &&
        isPlainDecimal(contentLengthText, claimed) &&
        claimed != static_cast<long long>(client.bytesDelivered))
        std::abort(); // accepted a body whose length differs from the one announced
    return 0;
}
