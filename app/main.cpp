#include "arguments.h"
#include "orvelcrashreporter.h"

#include <QApplication>

namespace
{

// The build's settings name the upload URL and the body's coding; a build of the program for a
// server of its own names the URL with CRASHREPORTER_UPLOAD_URL, and sends compressed with
// CRASHREPORTER_UPLOAD_COMPRESSED (the tests' builds, for a server on loopback).
#ifdef CRASHREPORTER_UPLOAD_URL
const WideString otherUploadUrl = u"" CRASHREPORTER_UPLOAD_URL;
#else
const WideString otherUploadUrl;
#endif
#ifdef CRASHREPORTER_UPLOAD_COMPRESSED
const bool compressedAnyway = true;
#else
const bool compressedAnyway = false;
#endif

ReportDestination reportDestination()
{
    ReportDestination destination = defaultReportDestination();
    if (!otherUploadUrl.empty())
        destination.url = otherUploadUrl;
    destination.compressed = destination.compressed || compressedAnyway;
    return destination;
}

} // namespace

int main(int argc, char *argv[])
{
    // First of all: the application object takes the toolkit's options out of argc and argv.
    QApplication application(argc, argv);

    const QStringList arguments = commandLineArguments(argc, argv);
    if (arguments.size() < 7)
        return 1;

    const QString productName = arguments.value(1);
    const QString productVersion = arguments.value(2);
    const QString osName = arguments.value(3);
    const QString languageCode = arguments.value(4);
    const QString dumpDirectory = arguments.value(5);
    const QString dumpBaseName = arguments.value(6);
    const QString initialDescription = arguments.value(7);
    // Base 10 only; anything unparsable or out of range is 0.
    const bool reportActionsEnabled = arguments.value(8).toInt(nullptr, 10) != 0;

    OrvelCrashReporter dialog(productName, productVersion, osName, languageCode, dumpDirectory,
                              dumpBaseName, initialDescription, reportActionsEnabled,
                              reportDestination());
    dialog.show();
    return application.exec();
}
