#include "orvelcrashreporter.h"

void OrvelCrashReporter::on_uploadButton_clicked() {}
