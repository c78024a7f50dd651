// The compressed upload's part of the dialog: the dump compressed in the background from when
// the dialog shows it, in a build whose REPORT_UPLOAD_ENCODING is gzip.
#include "orvelcrashreporter.h"

#include "buildsettings.h"
#include "reportpreparation.h"
#include "reportupload.h"
#include "uploadprogressrow.h"

#include <string_view>

namespace
{

constexpr bool sendsCompressed = std::string_view(REPORT_UPLOAD_ENCODING) == "gzip";

WideString toWide(const QString &text)
{
    return WideString(reinterpret_cast<const char16_t *>(text.utf16()), text.size());
}

} // namespace

void OrvelCrashReporter::startPreparation()
{
    if (!sendsCompressed || dumpDirectory.isEmpty() || dumpBaseName.isEmpty())
        return;
    preparation = std::make_shared<ReportPreparation>(toWide(reportFilePath()));
    preparation->start();
}

void OrvelCrashReporter::showUploadFigures()
{
    if (upload->isPreparing())
        progressRow->showPreparing(upload->preparedBytes(), upload->preparedTotal());
    else
        progressRow->show(upload->sentBytes(), upload->totalBytes(), upload->uncompressedBytes());
}
