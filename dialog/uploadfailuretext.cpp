#include "uploadfailuretext.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>

namespace
{

// The context the sentences are translated in.
class UploadFailureText
{
    Q_DECLARE_TR_FUNCTIONS(UploadFailureText)
};

constexpr std::int32_t payloadTooLarge = 413;
// The server's reason is shown on one line of the details, cut to this many characters.
constexpr int reasonLength = 200;

bool isLineBreak(QChar c)
{
    switch (c.unicode()) {
    case u'\n':
    case u'\r':
    case u'\v':
    case u'\f':
    case 0x85: // next line
    case QChar::LineSeparator:
    case QChar::ParagraphSeparator:
        return true;
    default:
        return false;
    }
}

// The reason that a JSON answer gives, as error answers of web frameworks and collection
// services write it: {"detail": "..."}, {"message": "..."}, {"error": "..."} or
// {"error": {"message": "..."}}.
QString jsonReason(const QJsonDocument &answer)
{
    QJsonObject object = answer.object();
    for (int depth = 0; depth < 2; ++depth) {
        QJsonObject inner;
        for (const char *key : {"detail", "message", "error"}) {
            const QJsonValue value = object.value(QLatin1String(key));
            if (value.isString() && !value.toString().trimmed().isEmpty())
                return value.toString();
            if (value.isObject() && inner.isEmpty())
                inner = value.toObject();
        }
        object = inner;
    }
    return QString();
}

// The server's own short answer to a refusal, as one line of plain text: the reason of a JSON
// answer, or the first line of a text; nothing of markup (an error page), which says no more than
// its status. Control and format characters, which could reorder or hide what is shown, go.
QString serverReason(const std::string &answer)
{
    // Up to a zero byte, as the answer of a 200 is shown.
    QString text = QString::fromUtf8(answer.c_str()).trimmed();
    if (text.startsWith(QLatin1Char('<')))
        return QString();
    QJsonParseError parsed;
    const QJsonDocument json = QJsonDocument::fromJson(text.toUtf8(), &parsed);
    if (parsed.error == QJsonParseError::NoError)
        text = jsonReason(json).trimmed();
    else if (text.startsWith(QLatin1Char('{')))
        return QString(); // JSON cut short, or not JSON after all
    const int end = std::find_if(text.cbegin(), text.cend(), isLineBreak) - text.cbegin();
    QString line;
    for (const QChar c : text.left(end)) {
        if (c.category() == QChar::Other_Format)
            continue;
        line += c.category() == QChar::Other_Control ? QLatin1Char(' ') : c;
    }
    line = line.simplified();
    if (line.size() > reasonLength) {
        int cut = reasonLength;
        if (line.at(cut - 1).isHighSurrogate())
            --cut;
        line = line.left(cut) + QChar(0x2026);
    }
    return line;
}

} // namespace

QString uploadFailureText(const UploadFailure &failure)
{
    QString text;
    switch (failure.reason) {
    case FailureReason::None:
        text = UploadFailureText::tr("The upload failed for an unknown reason.");
        break;
    case FailureReason::InvalidUrl:
        text = UploadFailureText::tr("The upload address is not a valid http or https address.");
        break;
    case FailureReason::InvalidField:
        text = UploadFailureText::tr("A form field cannot be sent under its name.");
        break;
    case FailureReason::HostNotFound:
        text = UploadFailureText::tr("The server's name could not be found.");
        break;
    case FailureReason::ConnectionRefused:
        text = UploadFailureText::tr("The server refused the connection or cannot be reached.");
        break;
    case FailureReason::CertificateRefused:
        text = UploadFailureText::tr("The server's certificate was not trusted.");
        break;
    case FailureReason::TimedOut:
        text = UploadFailureText::tr("The server took too long to respond.");
        break;
    case FailureReason::ConnectionLost:
        text = UploadFailureText::tr("The connection to the server was lost.");
        break;
    case FailureReason::ServerStatus:
        if (failure.status == payloadTooLarge)
            text = UploadFailureText::tr("The server refused the report as too large.") +
                   QLatin1Char(' ') +
                   UploadFailureText::tr("It answered with status %1.").arg(failure.status);
        else
            text = UploadFailureText::tr("The server answered with status %1.").arg(failure.status);
        break;
    case FailureReason::AnswerTooLarge:
        text = UploadFailureText::tr("The server's answer was too large.");
        break;
    case FailureReason::AnswerCutShort:
        text = UploadFailureText::tr("The server's answer was cut short.");
        break;
    case FailureReason::ReportUnreadable:
        text = UploadFailureText::tr("The report file could not be read.");
        break;
    case FailureReason::ReportChanged:
        text = UploadFailureText::tr("The report file changed while it was sent.");
        break;
    case FailureReason::ReportTooLarge:
        text = UploadFailureText::tr("The report file is too large to be sent.");
        break;
    case FailureReason::NoBoundary:
        text = UploadFailureText::tr("The report could not be packed for sending.");
        break;
    case FailureReason::DailyLimitReached:
        text = UploadFailureText::tr("Today's number of reports has been reached.");
        break;
    case FailureReason::Cancelled:
        text = UploadFailureText::tr("The upload was cancelled.");
        break;
    }
    const QString reason = serverReason(failure.answer);
    if (!reason.isEmpty())
        text += QLatin1Char('\n') + UploadFailureText::tr("The server said: %1").arg(reason);
    if (!failure.detail.empty())
        text += QLatin1Char('\n') + QString::fromStdString(failure.detail);
    return text;
}
