#pragma once

#include <cstdint>
#include <string>

// Why an upload or a submission did not end in the server's acceptance.
enum class FailureReason {
    None,
    InvalidUrl,         // not an http or https URL that can be sent to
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
    ReportTooLarge,     // larger than the platform's transport can announce
    NoBoundary,         // every boundary drawn occurs in the report or the fields
    DailyLimitReached,  // the day's count of reports is used up; nothing was sent
    Cancelled,          // the progress callback asked to stop
};

struct UploadFailure {
    FailureReason reason = FailureReason::None;
    std::int32_t status = 0; // the server's status, when it sent one
    std::string detail;      // the platform's own words, UTF-8; may be empty
    // With a status other than 200: the beginning of the server's answer, its bytes as sent
    // (at most a few KiB); may be empty.
    std::string answer{};
};
