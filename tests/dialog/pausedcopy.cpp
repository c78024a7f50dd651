// A copy of the report that stops once its first piece is written, so that a test can end the
// process there the hard way (kill -9) and look at what is left beside the target.
//
//     pausedcopy SOURCE TARGET
//
// Prints "copying" once the piece is written, then waits until its standard input ends; after
// that the copy goes on to its end, and the program prints "saved" or the failure.

#include "reportcopy.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 3) {
        std::fprintf(stderr, "usage: pausedcopy SOURCE TARGET\n");
        return 2;
    }
    ReportCopy copy(arguments.at(1), arguments.at(2), false);
    bool paused = false;
    QObject::connect(
        &copy, &ReportCopy::progressed, &copy,
        [&paused] {
            if (paused)
                return;
            paused = true;
            std::printf("copying\n");
            std::fflush(stdout);
            while (std::getchar() != EOF) {
            }
        },
        Qt::DirectConnection);
    QObject::connect(&copy, &ReportCopy::finished, &application, &QCoreApplication::quit);
    copy.start();
    application.exec();
    std::printf("%s\n", copy.succeeded() ? "saved" : qPrintable(copy.errorText()));
    return copy.succeeded() ? 0 : 1;
}
