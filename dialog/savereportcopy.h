#pragma once

#include <QString>

class QMessageBox;
class QWidget;

// Asks where to keep a copy of the report, in the save dialog of the desktop, and copies it
// there with progress and Cancel; a failed copy is reported in a box that says why. The report
// itself stays where it is.
void saveReportCopy(QWidget *parent, const QString &reportFilePath);

// Runs the box with a "Save a Copy..." button beside its own when the report file is there,
// so that a user asked to send the report by other means can keep it. After a copy, saved or
// not, the box comes back until the user leaves it by its own buttons.
void execWithReportCopy(QMessageBox &box, const QString &reportFilePath);
