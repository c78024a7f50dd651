#include "uploadfailuretext.h"

#include "orvelcrashreporter.h"

QString uploadFailureText(const UploadFailure &failure)
{
    QString text;
    switch (failure.reason) {
    case FailureReason::None:
        text = OrvelCrashReporter::tr("The upload failed for an unknown reason.");
        break;
    case FailureReason::InvalidUrl:
        text = OrvelCrashReporter::tr("The upload address is not a valid http or https address.");
        break;
    case FailureReason::InvalidField:
        text = OrvelCrashReporter::tr("A form field cannot be sent under its name.");
        break;
    case FailureReason::HostNotFound:
        text = OrvelCrashReporter::tr("The server's name could not be found.");
        break;
    case FailureReason::ConnectionRefused:
        text = OrvelCrashReporter::tr("The server refused the connection or cannot be reached.");
        break;
    case FailureReason::CertificateRefused:
        text = OrvelCrashReporter::tr("The server's certificate was not trusted.");
        break;
    case FailureReason::TimedOut:
        text = OrvelCrashReporter::tr("The server took too long to respond.");
        break;
    case FailureReason::ConnectionLost:
        text = OrvelCrashReporter::tr("The connection to the server was lost.");
        break;
    case FailureReason::ServerStatus:
        text = OrvelCrashReporter::tr("The server answered with status %1.").arg(failure.status);
        break;
    case FailureReason::AnswerTooLarge:
        text = OrvelCrashReporter::tr("The server's answer was too large.");
        break;
    case FailureReason::AnswerCutShort:
        text = OrvelCrashReporter::tr("The server's answer was cut short.");
        break;
    case FailureReason::ReportUnreadable:
        text = OrvelCrashReporter::tr("The report file could not be read.");
        break;
    case FailureReason::ReportChanged:
        text = OrvelCrashReporter::tr("The report file changed while it was sent.");
        break;
    case FailureReason::ReportTooLarge:
        text = OrvelCrashReporter::tr("The report file is too large to be sent.");
        break;
    case FailureReason::NoBoundary:
        text = OrvelCrashReporter::tr("The report could not be packed for sending.");
        break;
    case FailureReason::DailyLimitReached:
        text = OrvelCrashReporter::tr("Today's number of reports has been reached.");
        break;
    case FailureReason::Cancelled:
        text = OrvelCrashReporter::tr("The upload was cancelled.");
        break;
    }
    if (!failure.detail.empty())
        text += QLatin1Char('\n') + QString::fromStdString(failure.detail);
    return text;
}
