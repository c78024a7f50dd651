#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Called on the thread that sends, with the bytes of the request body sent so far and the body's
// whole size: between writes, and at least every 100 ms while connecting, sending or waiting for
// and reading the answer. Returning false abandons the request within a fraction of a second; the
// upload then fails as Cancelled and nothing is counted. Sent bytes never go down; one last call,
// once the exchange is over, gives the final count, and its answer no longer matters.
using UploadProgress = std::function<bool(std::uint64_t sent, std::uint64_t total)>;

// Why an upload or a submission did not end in the server's acceptance.
enum class FailureReason {
    None,
    InvalidUrl,         // not an http or https URL the client can take apart
    InvalidField,       // a field name the form cannot carry
    HostNotFound,       // the server's name does not resolve
    ConnectionRefused,  // refused, or no route to the server
    CertificateRefused, // the server's certificate or its name was not trusted
    TimedOut,           // connecting, a stall, or the answer took too long
    ConnectionLost,     // reset or closed before the answer was whole; other network failures
    ServerStatus,       // the server answered with a status other than 200 (in `status`)
    AnswerTooLarge,     // more answer than a message box can show
    AnswerCutShort,     // the answer ended before its Content-Length, or did not match it
    ReportUnreadable,   // the report file cannot be opened or read
    ReportChanged,      // the report file changed while it was sent
    ReportTooLarge,     // larger than the platform's client can announce
    NoBoundary,         // every boundary drawn occurs in the report or the fields
    DailyLimitReached,  // the day's count of reports is used up; nothing was sent
    Cancelled,          // the progress callback asked to stop
};

struct UploadFailure {
    FailureReason reason = FailureReason::None;
    std::int32_t status = 0; // the server's status, when it sent one
    std::string detail;      // the platform's own words, UTF-8; may be empty
};
