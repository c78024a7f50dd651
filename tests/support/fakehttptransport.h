#pragma once

#include "exchangerules.h"
#include "httptransport.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A stand-in for the platform's transport, for the failures that cannot be caused for real and
// for fuzzing. It pulls the request's body in pieces of pullSize, reporting each piece as sent
// without asking the rules in between (so progress comes only from the rules' own calls), then
// hands over a scripted answer: a head with a status and an optional Content-Length text, and the
// body as the chunks given one after another. With endlessChunk set, that chunk repeats after the
// scripted ones until endlessLimit bytes have been handed over, so that rules that never stop
// show up as a fault instead of a hang.
class FakeHttpTransport : public HttpTransport
{
public:
    // The script.
    std::optional<UploadFailure> failBeforeSending; // the platform cannot even start
    std::optional<std::size_t> answerAfter;         // answer once this many body bytes are pulled
    std::int32_t status = 200;                      // 0: no head arrives
    std::optional<ByteString> contentLength;
    // Without a Content-Length the body comes in chunks, unless it ends with the connection.
    bool endsWithConnection = false;
    std::vector<ByteString> chunks;
    ByteString endlessChunk;
    std::size_t endlessLimit = 0;
    std::optional<UploadFailure> failAfterHead; // the answer's body breaks off with this
    std::size_t pullSize = 64 * 1024;
    std::uint64_t maximumBody = UINT64_MAX;

    // What happened.
    int exchanges = 0;
    HttpRequest lastRequest;
    ByteString sentBody;
    bool bodyComplete = false;
    std::size_t bytesDelivered = 0;
    ByteString delivered;
    bool readPastEndlessLimit = false;

    std::uint64_t maximumBodySize() const override { return maximumBody; }

protected:
    UploadFailure transfer(const HttpRequest &request, ExchangeRules &rules) override
    {
        ++exchanges;
        lastRequest = request;
        sentBody.clear();
        delivered.clear();
        bytesDelivered = 0;
        readPastEndlessLimit = false;
        bodyComplete = false;
        if (failBeforeSending)
            return *failBeforeSending;
        std::vector<char> piece(std::max<std::size_t>(pullSize, 1));
        while (!answerAfter || sentBody.size() < *answerAfter) {
            std::size_t count = 0;
            if (!rules.readBody(piece.data(), piece.size(), count))
                return {};
            if (count == 0)
                break;
            sentBody.append(piece.data(), count);
            rules.bodySent(sentBody.size());
        }
        bodyComplete = sentBody.size() == request.body->size();
        if (status == 0)
            return UploadFailure{FailureReason::ConnectionLost, 0, "scripted: no answer"};
        const ByteString head =
            "HTTP/1.1 " + std::to_string(status) + " Scripted\r\nServer: fake\r\n\r\n";
        if (!rules.headReceived(head.size()))
            return {};
        rules.headEnded(AnswerHead{status, contentLength, !contentLength && !endsWithConnection});
        for (std::size_t index = 0;; ++index) {
            const ByteString *chunk = nullptr;
            if (index < chunks.size())
                chunk = &chunks[index];
            else if (!endlessChunk.empty() && bytesDelivered < endlessLimit)
                chunk = &endlessChunk;
            else if (!endlessChunk.empty())
                readPastEndlessLimit = true;
            if (!chunk)
                break;
            if (!rules.wantsBody() || !rules.bodyReceived(chunk->data(), chunk->size()))
                return {};
            delivered += *chunk;
            bytesDelivered += chunk->size();
        }
        return failAfterHead ? *failAfterHead : UploadFailure{};
    }
};
