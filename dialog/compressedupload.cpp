// The compressed upload's part of the dialog: the dump compressed in the background from when
// the dialog shows it, for a destination that takes the body compressed.
#include "orvelcrashreporter.h"

#include "reportpreparation.h"
#include "reportupload.h"
#include "uploadprogressrow.h"
#include "widetext.h"

void OrvelCrashReporter::startPreparation()
{
    if (!destination.compressed || dumpDirectory.isEmpty() || dumpBaseName.isEmpty())
        return;
    preparation = std::make_shared<ReportPreparation>(toWideString(reportFilePath()),
                                                      destination.compression);
    preparation->start();
}

void OrvelCrashReporter::showUploadFigures()
{
    if (upload->isPreparing())
        progressRow->showPreparing(upload->processedAmount(), upload->totalAmount());
    else
        progressRow->show(upload->processedAmount(), upload->totalAmount(),
                          upload->uncompressedBytes());
}
