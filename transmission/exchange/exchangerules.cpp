#include "exchangerules.h"

#include <algorithm>
#include <limits>

namespace
{

using Milliseconds = std::chrono::milliseconds;
using Microseconds = std::chrono::microseconds;

// Decimal text as the C runtime's strtol reads it with a 32-bit long: leading white space, an
// optional sign, digits up to the first other character; 0 when there are none, and the nearest
// limit when the value does not fit.
std::int32_t parseDecimal(const ByteString &text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    const std::int64_t limit = negative ? -std::int64_t(std::numeric_limits<std::int32_t>::min())
                                        : std::numeric_limits<std::int32_t>::max();
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = std::min<std::int64_t>(value * 10 + (text[i] - '0'), limit);
    return static_cast<std::int32_t>(negative ? -value : value);
}

} // namespace

HttpResult HttpTransport::send(const HttpRequest &request, const ExchangeSettings &settings)
{
    ExchangeRules rules(*request.body, settings);
    if (request.body->size() > maximumBodySize())
        return rules.finish(UploadFailure{FailureReason::ReportTooLarge, 0,
                                          "the report is larger than can be sent"});
    const UploadFailure failure = transfer(request, rules);
    return rules.finish(failure);
}

ExchangeRules::ExchangeRules(BodySource &body, const ExchangeSettings &settings)
    : body(body), limits(settings), total(body.size())
{
}

bool ExchangeRules::fail(FailureReason reason, const char *detail)
{
    if (!stop)
        stop = UploadFailure{reason, 0, detail};
    return false;
}

bool ExchangeRules::readBody(char *buffer, std::size_t capacity, std::size_t &count)
{
    count = 0;
    if (!body.read(buffer, capacity, count)) {
        bodyFailed = true;
        return false;
    }
    given += count;
    return true;
}

void ExchangeRules::bodySent(std::uint64_t bytes)
{
    sent = std::max(sent, std::min(bytes, total));
}

bool ExchangeRules::headReceived(std::size_t bytes)
{
    received += bytes;
    headBytes += bytes;
    if (headBytes > maximumHeadSize)
        return fail(FailureReason::AnswerTooLarge, "the answer's head has no end");
    return !stop;
}

bool ExchangeRules::headWork(Microseconds spent)
{
    if (spent > Microseconds(Milliseconds(maximumHeadWorkMilliseconds)))
        return fail(FailureReason::AnswerTooLarge, "the answer's head has no end");
    return !stop;
}

void ExchangeRules::headEnded(const AnswerHead &head)
{
    // Trailer lines after a body end a head again; the answer's status stays.
    if (status != 0)
        return;
    headBytes = 0;
    if (head.status > 0 && head.status < 200)
        return;
    // A platform that takes a reply without a status line for HTTP/0.9 makes up a status line
    // for it, with no header line: a final answer from an HTTP server has at least one.
    if (!head.headerLines || head.status <= 0) {
        fail(FailureReason::ConnectionLost, "the answer has no status");
        return;
    }
    status = head.status;
    chunked = head.chunked;
    if (head.contentLength) {
        announcedLength = parseDecimal(*head.contentLength);
        if (status == 200 && *announcedLength > 0)
            answer.reserve(static_cast<std::size_t>(
                std::min<std::int64_t>(*announcedLength, maximumReservation)));
    }
}

std::size_t ExchangeRules::bodyLimit() const
{
    if (status == 0)
        return 0;
    return status == 200 ? maximumResponseSize + 1 : maximumRefusalSize;
}

bool ExchangeRules::bodyReceived(const char *data, std::size_t size)
{
    received += size;
    if (stop || !wantsBody())
        return false;
    if (status != 200) {
        // The beginning is enough: the rest is not waited for.
        answer.append(data, std::min(size, maximumRefusalSize - answer.size()));
        return answer.size() < maximumRefusalSize;
    }
    if (size > maximumResponseSize - answer.size())
        return fail(FailureReason::AnswerTooLarge, "the answer is too large to show");
    answer.append(data, size);
    return true;
}

bool ExchangeRules::keepGoing()
{
    if (stop)
        return false;
    if (limits.progress && !limits.progress(sent, total))
        return fail(FailureReason::Cancelled, "cancelled");

    const Clock::time_point now = Clock::now();
    if (sent != lastSent || received != lastReceived) {
        lastSent = sent;
        lastReceived = received;
        lastMovement = now;
    }
    if (!answerStart && !sending())
        answerStart = now;
    if (sending() && sent == 0 && now - start >= Milliseconds(connectTimeoutMilliseconds))
        return fail(FailureReason::TimedOut, "no connection in time");
    if (answerStart && now - *answerStart >= Milliseconds(limits.receiveStallMilliseconds))
        return fail(FailureReason::TimedOut, "the answer took too long");
    const Milliseconds stall(sending() ? limits.sendStallMilliseconds
                                       : limits.receiveStallMilliseconds);
    if (now - lastMovement >= stall)
        return fail(FailureReason::TimedOut,
                    sending() ? "the report stopped going out" : "the server stopped answering");
    return true;
}

Milliseconds ExchangeRules::nextCheck() const
{
    const Clock::time_point now = Clock::now();
    const auto left = [&](Clock::time_point from, std::uint32_t limit) {
        return Milliseconds(limit) - std::chrono::duration_cast<Milliseconds>(now - from);
    };
    Milliseconds wait(progressIntervalMilliseconds);
    wait = std::min(wait, left(lastMovement, sending() ? limits.sendStallMilliseconds
                                                       : limits.receiveStallMilliseconds));
    if (answerStart)
        wait = std::min(wait, left(*answerStart, limits.receiveStallMilliseconds));
    if (sending() && sent == 0)
        wait = std::min(wait, left(start, connectTimeoutMilliseconds));
    return std::max(wait, Milliseconds(1));
}

HttpResult ExchangeRules::finish(const UploadFailure &transportFailure)
{
    const bool cancelled = stop && stop->reason == FailureReason::Cancelled;
    if (limits.progress && !cancelled)
        limits.progress(sent, total);

    HttpResult result;
    result.status = status;
    result.announcedLength = announcedLength;
    const auto failed = [&](UploadFailure why) {
        // A status that arrived stays with a failure that came after it; a cancel, and a body
        // that could not go on, end the exchange as if no answer had come.
        if (why.reason == FailureReason::Cancelled || bodyFailed)
            result.status = 0;
        why.status = result.status;
        result.failure = std::move(why);
        return result;
    };
    // A refusal stays one when its body is cut short or comes too slowly: the status is the
    // server's answer, and what came of its reason is kept.
    const bool refused = status != 0 && status != 200;
    if (stop && (cancelled || !refused))
        return failed(*stop);
    if (bodyFailed)
        return failed(body.failure());
    if (status == 0)
        return failed(transportFailure.reason != FailureReason::None
                          ? transportFailure
                          : UploadFailure{FailureReason::ConnectionLost, 0, "no answer"});
    if (refused)
        return failed(UploadFailure{FailureReason::ServerStatus, 0,
                                    "the server did not accept the report", std::move(answer)});
    if (transportFailure.reason != FailureReason::None)
        return failed(transportFailure);
    // A platform may take the connection's end inside a head for the head's end: the cut head
    // then arrives as a whole one with an empty body that the close ended.
    if (status == 200 && answer.empty() && !announcedLength && !chunked)
        return failed(UploadFailure{FailureReason::ConnectionLost, 0,
                                    "the answer ended before its head did"});
    if (given < total)
        return failed(UploadFailure{FailureReason::ConnectionLost, 0,
                                    "the server answered before the whole report was sent"});
    if (announcedLength && *announcedLength != std::int64_t(answer.size()))
        return failed(UploadFailure{FailureReason::AnswerCutShort, 0,
                                    "the answer's length differs from its Content-Length"});
    result.body = std::move(answer);
    return result;
}
