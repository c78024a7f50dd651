#pragma once

#include "httptransport.h"

#include <atomic>
#include <chrono>
#include <optional>

// The rules of one exchange, written once for every transport. The transport tells them what it
// moved and asks them whether to go on; they decide when the exchange must end and, at the end,
// what it came to:
// - connecting must be done and the first body byte out within connectTimeoutMilliseconds;
// - while the body goes out nothing may stand still for the send stall limit, and from the first
//   byte of the answer (or the last body byte) nothing for the receive stall limit, within which
//   the whole answer must also have come;
// - the progress callback hears of the bytes sent at every question, and its false cancels;
// - a head may take maximumHeadSize bytes, the body of a 200 maximumResponseSize; of another
//   final status's body only the first maximumRefusalSize bytes are read, and kept with the
//   failure, so that the user can be told the server's reason;
// - a head read whole by the platform, without a count of its bytes, may take maximumHeadWork of
//   the reading thread's processor time;
// - a head without a single header line, or without a status that can be read, carries no status
//   that a server sent: it is no answer;
// - a 200 that arrives before the whole body was given is a failure: the server did not take the
//   report that was announced;
// - an empty 200 with neither a Content-Length nor chunks is no answer: it cannot be told from a
//   head that the connection's end cut off;
// - a 200 is a success when its body came whole and matches its Content-Length.
// readBody may be called on a transport's own thread while the transport's calling thread asks
// and reports; every other call comes from the thread that called HttpTransport::send.
// A whole head as the transport read it.
struct AnswerHead {
    std::int32_t status = 0;                 // 0 when the platform could read none
    std::optional<ByteString> contentLength; // as the server wrote it, if it wrote one
    bool chunked = false;                    // the body comes in chunks, with an end of its own
    bool headerLines = true;                 // a header line follows the status line
};

class ExchangeRules
{
public:
    ExchangeRules(BodySource &body, const ExchangeSettings &settings);

    const ExchangeSettings &settings() const { return limits; }
    std::uint64_t bodySize() const { return total; }

    // The request's body, pulled through here.
    bool readBody(char *buffer, std::size_t capacity, std::size_t &count);
    // Body bytes that have gone out so far (a count that never goes down).
    void bodySent(std::uint64_t bytes);
    // Bytes of the answer's head; false once the head is longer than it may be.
    bool headReceived(std::size_t bytes);
    // Processor time spent so far on reading the answer's head, where the platform reads it whole
    // without telling its bytes; false once the head has taken more than it may.
    bool headWork(std::chrono::microseconds spent);
    // A head is whole: an interim one (1xx) is passed over, the final one gives the status and
    // how its body ends.
    void headEnded(const AnswerHead &head);
    // How much of the final answer's body is worth reading: the beginning of a refusal, or the
    // whole body of a 200 and one byte more, which tells that it is too large; 0 before the final
    // head.
    std::size_t bodyLimit() const;
    // Whether the body of the final answer is to be read.
    bool wantsBody() const { return bodyLimit() > 0; }
    // Bytes of the answer's body; false when no more is to be read.
    bool bodyReceived(const char *data, std::size_t size);

    // Calls the progress callback and checks the deadlines; false when the exchange must end now.
    bool keepGoing();
    bool stopped() const { return stop.has_value(); }
    // How long the transport may wait for its bytes before it asks again.
    std::chrono::milliseconds nextCheck() const;

    // The outcome, given the transport's own failure; calls the progress callback a last time
    // unless the exchange was cancelled.
    HttpResult finish(const UploadFailure &transportFailure);

private:
    using Clock = std::chrono::steady_clock;

    bool sending() const { return sent < total && received == 0; }
    bool fail(FailureReason reason, const char *detail);

    BodySource &body;
    const ExchangeSettings limits;
    const std::uint64_t total;
    const Clock::time_point start = Clock::now();

    std::atomic<std::uint64_t> given{0};
    std::atomic<bool> bodyFailed{false};

    std::uint64_t sent = 0;
    std::uint64_t received = 0;
    std::uint64_t lastSent = 0;
    std::uint64_t lastReceived = 0;
    Clock::time_point lastMovement = start;
    std::optional<Clock::time_point> answerStart;

    std::size_t headBytes = 0;
    std::int32_t status = 0;
    std::optional<std::int64_t> announcedLength;
    bool chunked = false;
    ByteString answer;
    std::optional<UploadFailure> stop;
};
